// Larger growth steps of the C library's main heap while a CityGML tree or
// document is built. Internal to gml/.
#pragma once

#include <atomic>
#include <cstdlib>  // std::getenv
#include <cstring>  // std::strstr

#if defined(__GLIBC__)
#include <malloc.h>  // mallopt, M_TOP_PAD
#endif

namespace velmox_gml::heap {

/// While one of these lives, glibc's main heap grows by at least 4 MiB
/// past what an allocation needs instead of 128 KiB, so that the XML
/// reader's periodic fault-in (core/memory.h HeapGrowth) faults in that room
/// by one call per few megabytes rather than a fault per page. Measured on
/// this project's virtual machines: a first read of a 23 MB CityGML file
/// spent a third of its time in page faults taken inside malloc. The heap
/// keeps at most those 4 MiB more until the step ends. Where the C library
/// is not glibc, or the program set the heap's padding itself
/// (MALLOC_TOP_PAD_, GLIBC_TUNABLES), nothing changes. Nested and concurrent
/// steps share one setting; the last to end restores it.
class LargeSteps {
 public:
  LargeSteps() noexcept {
#if defined(__GLIBC__)
    static const bool left_alone = padding_set_by_program();
    if (left_alone) return;
    active_ = true;
    if (open_.fetch_add(1, std::memory_order_acq_rel) == 0) (void)::mallopt(M_TOP_PAD, kLargePad);
#endif
  }
  ~LargeSteps() {
#if defined(__GLIBC__)
    if (active_ && open_.fetch_sub(1, std::memory_order_acq_rel) == 1) (void)::mallopt(M_TOP_PAD, kDefaultPad);
#endif
  }
  LargeSteps(const LargeSteps&) = delete;
  LargeSteps& operator=(const LargeSteps&) = delete;

 private:
  static constexpr int kLargePad = 4 << 20;
  static constexpr int kDefaultPad = 128 << 10;  ///< glibc's own when the program sets none
  static bool padding_set_by_program() noexcept {
    if (std::getenv("MALLOC_TOP_PAD_") != nullptr) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "top_pad") != nullptr;
  }
  static inline std::atomic<unsigned> open_{0};
  bool active_ = false;
};

}  // namespace velmox_gml::heap
