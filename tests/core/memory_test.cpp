// The page advice changes where memory is, never what it holds (but for the
// pages a block gives back), and reaches no page outside the block it is
// given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/memory.h"

namespace {

namespace memory = velmox_core::memory;

#if defined(__linux__)
// A mapping of its own, so that the pages around the block are known.
struct Mapping {
  explicit Mapping(std::size_t n) : size(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
#if defined(MADV_NOHUGEPAGE)
    // A touch maps in one 4 KiB page, whatever the system's transparent
    // huge page settings (which may fault in up to 2 MiB at once).
    if (data != nullptr) (void)::madvise(data, n, MADV_NOHUGEPAGE);
#endif
  }
  ~Mapping() {
    if (data != nullptr) ::munmap(data, size);
  }
  // Pages of the mapping the process holds.
  std::size_t resident() const {
    const std::size_t pages = (size + 4095) / 4096;
    std::vector<unsigned char> in(pages);
    if (::mincore(data, size, in.data()) != 0) return 0;
    std::size_t n = 0;
    for (const unsigned char c : in) n += c & 1;
    return n;
  }
  std::uint8_t* data = nullptr;
  std::size_t size;
};

TEST(Memory, PopulateMapsInTheWholePagesOfTheBlockOnlyAndKeepsWhatTheyHold) {
  constexpr std::size_t kPage = 4096;
  Mapping map(16 * kPage);
  ASSERT_NE(map.data, nullptr);
  map.data[3 * kPage + 7] = 42;  // page 3 is resident and holds a byte
  ASSERT_EQ(map.resident(), 1u);
  // From inside page 2 to inside page 9: pages 3 to 8 are whole.
  memory::populate(map.data + 2 * kPage + 100, 7 * kPage);
#if defined(MADV_POPULATE_WRITE)
  // Kernels before 5.14 refuse the advice; then nothing is mapped in.
  EXPECT_TRUE(map.resident() == 6u || map.resident() == 1u) << map.resident();
#endif
  EXPECT_EQ(map.data[3 * kPage + 7], 42);
  for (std::size_t i = 0; i < map.size; ++i) {
    if (i != 3 * kPage + 7) {
      ASSERT_EQ(map.data[i], 0) << i;
    }
  }
}

TEST(Memory, DiscardZeroesTheWholePagesOfTheBlockOnly) {
  const std::size_t page = memory::page_size();
  Mapping map(8 * page);
  ASSERT_NE(map.data, nullptr);
  for (std::size_t i = 0; i < map.size; ++i) map.data[i] = static_cast<std::uint8_t>(i % 251 + 1);
  // From inside page 1 to inside page 6: pages 2 to 5 are whole.
  memory::discard(map.data + page + 10, 5 * page);
  for (std::size_t i = 0; i < map.size; ++i) {
    const bool whole = i >= 2 * page && i < 6 * page;
    ASSERT_EQ(map.data[i], whole ? 0 : i % 251 + 1) << i;
  }
}

TEST(Memory, HugePageAdviceOnlyForLargeBlocksAndNothingChanges) {
  // Below the size, a block's pages stay as they are: nothing is mapped in.
  Mapping small(memory::kHugePagesFrom - 4096);
  ASSERT_NE(small.data, nullptr);
  memory::prefer_huge_pages(small.data, small.size);
  EXPECT_EQ(small.resident(), 0u);

  Mapping large(memory::kHugePagesFrom + (std::size_t{4} << 20));
  ASSERT_NE(large.data, nullptr);
  memory::prefer_huge_pages(large.data + 4096, large.size - 8192);
  for (std::size_t i = 0; i < large.size; i += 4096) large.data[i] = static_cast<std::uint8_t>(i / 4096 % 251);
  for (std::size_t i = 0; i < large.size; i += 4096) ASSERT_EQ(large.data[i], i / 4096 % 251) << i;
}
#endif

TEST(Memory, EmptyAndNullBlocksAreLeftAlone) {
  memory::populate(nullptr, 0);
  memory::prefer_huge_pages(nullptr, memory::kHugePagesFrom);
  std::uint8_t byte = 7;
  memory::populate(&byte, 1);
  memory::prefer_huge_pages(&byte, 1);
  memory::discard(&byte, 1);
  EXPECT_EQ(byte, 7);
}

}  // namespace
