// The counting heap of the hostile tests: the global allocation functions
// of this test program are replaced by counting ones (heap_watch.cpp), so a
// test sees the peak of live heap bytes during the call it watches. An
// allocation sized by a claim rather than by the input shows up there even
// when the allocator would have granted it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/model.h"

namespace velmox_hostile {

/// Live heap bytes now, and the peak since the last `reset_peak`.
std::int64_t live_bytes();
std::int64_t peak_bytes();
void reset_peak();

/// Peak live heap bytes above those live when the watch started.
class HeapWatch {
 public:
  HeapWatch() : base_(live_bytes()) { reset_peak(); }
  std::int64_t peak_bytes() const { return velmox_hostile::peak_bytes() - base_; }

 private:
  std::int64_t base_;
};

/// Far below any claim of the inputs here, far above what reading them needs.
constexpr std::int64_t kLittleMemory = 16 << 20;

/// A read that must succeed (`read`), or stop at the model budget of an
/// input of `size` bytes.
inline void expect_read_or_over_budget(const velmox_core::Result<velmox_core::model::Document>& doc, bool read,
                                       std::size_t size) {
  if (read) {
    EXPECT_TRUE(doc.has_value()) << doc.error().display();
    return;
  }
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().display(),
            "limit exceeded: more objects than " + std::to_string(size) + " bytes of input can hold");
}

}  // namespace velmox_hostile
