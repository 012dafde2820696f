#include "core/jsonform/writer.h"

namespace velmox_core::json {

std::string to_json(const model::Document& doc, JsonLayout layout) {
  JsonWriter w(layout);
  serialize(doc, w);
  return w.take();
}

// The text writers used throughout the system, compiled once here.
template bool serialize(const model::Document&, JsonWriter&);
template bool serialize(const model::Entity&, JsonWriter&);
template bool serialize(const model::PropertyMap&, JsonWriter&);

}  // namespace velmox_core::json
