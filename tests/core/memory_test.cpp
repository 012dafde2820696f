// The page helpers change where memory is, never what it holds: faulting in
// keeps every byte, and discarding zeroes only the whole pages inside the
// range it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/memory.h"

namespace {

namespace memory = velmox_core::memory;
constexpr std::size_t kPage = 4096;

TEST(Memory, PrefaultKeepsAndDiscardZeroesWholePagesOnly) {
  constexpr std::size_t kSize = 8 * kPage;
  auto raw = std::make_unique<std::uint8_t[]>(kSize + kPage);
  // Page aligned, so that the range below starts and ends inside pages.
  auto* page = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw.get()) + kPage - 1) & ~(kPage - 1));
  for (std::size_t i = 0; i < kSize; ++i) page[i] = static_cast<std::uint8_t>(i % 251 + 1);

  memory::prefault(page + 100, kSize - 200);
  for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(page[i], i % 251 + 1) << i;

  // From inside page 1 to inside page 6: pages 2 to 5 are whole.
  memory::discard(page + kPage + 10, 5 * kPage);
  for (std::size_t i = 0; i < kSize; ++i) {
    const bool whole = i >= 2 * kPage && i < 6 * kPage;
#if defined(__linux__)
    ASSERT_EQ(page[i], whole ? 0 : i % 251 + 1) << i;
#else
    ASSERT_EQ(page[i], i % 251 + 1) << i;
#endif
  }
}

TEST(Memory, HeapGrowthFaultsInTheNewRoomAndKeepsWhatItHolds) {
  memory::HeapGrowth growth;
  growth.fault_in();
#if defined(__linux__)
  const auto* start = static_cast<const char*>(::sbrk(0));
#endif
  std::vector<std::unique_ptr<std::string>> texts;
  for (int i = 0; i < 20000; ++i) {
    if (i % 64 == 0) growth.fault_in();
    texts.push_back(std::make_unique<std::string>(std::string(40 + i % 50, static_cast<char>('a' + i % 26))));
  }
  growth.fault_in();
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(*texts[static_cast<std::size_t>(i)], std::string(40 + i % 50, static_cast<char>('a' + i % 26)));
  }
#if defined(__linux__) && defined(__GLIBC__)
  // Where these allocations moved the break (glibc's own allocator; not
  // under the sanitizers), every whole page up to it is in memory.
  const auto* end = static_cast<const char*>(::sbrk(0));
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
  if (last > first) {
    std::vector<unsigned char> resident((last - first) / kPage);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
    for (std::size_t i = 0; i < resident.size(); ++i) EXPECT_NE(resident[i] & 1, 0) << "page " << i;
  }
#endif
}

}  // namespace
