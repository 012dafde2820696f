/*
 * Prints a SharedName in double quotes, or the bare word nullopt when it holds no name.
 */
#include "core/shared_name.h"

#include <ostream>

namespace velmox_core::model {

std::ostream& operator<<(std::ostream& out, const SharedName& name) {
  if (!name) return out << "nullopt";
  return out << '"' << *name << '"';
}

}  // namespace velmox_core::model
