// The page helpers change where memory is, never what it holds: faulting in
// keeps every byte, and discarding zeroes only the whole pages inside the
// range it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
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

#if defined(__linux__)
// The flags of the mapping that holds `at` in /proc/self/smaps, or "", with
// its bounds.
std::string mapping_flags(std::uintptr_t at, std::uintptr_t& start, std::uintptr_t& end) {
  std::ifstream smaps("/proc/self/smaps");
  bool found = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t a = 0, b = 0;
    char dash = 0;
    if (std::istringstream head(line); head >> std::hex >> a >> dash >> b && dash == '-') {
      found = a <= at && at < b;
      if (found) start = a, end = b;
    } else if (found && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}
#endif

TEST(Memory, HugePagesAskedForTheWholeHugePagesInsideTheRangeOnly) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr std::size_t kSize = 4 * kHuge;
#if defined(__linux__)
  void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mapped);
#else
  auto owned = std::make_unique<std::uint8_t[]>(kSize);
  auto* base = owned.get();
#endif
  for (std::size_t i = 0; i < kSize; i += 997) base[i] = static_cast<std::uint8_t>(i % 251 + 1);
  // From 100 bytes in to 100 bytes before the end: the huge pages whose
  // bounds lie inside that range, and no others.
  memory::prefer_huge_pages(base + 100, kSize - 200);
  for (std::size_t i = 0; i < kSize; i += 997) ASSERT_EQ(base[i], i % 251 + 1) << i;
#if defined(__linux__)
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t first = (begin + 100 + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t last = (begin + kSize - 100) & ~std::uintptr_t{kHuge - 1};
  ASSERT_GT(last, first);
  // A kernel without huge pages refuses the advice and leaves one mapping.
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good()) {
    std::uintptr_t start = 0, end = 0;
    const std::string flags = mapping_flags(first, start, end);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    EXPECT_EQ(start, first);
    EXPECT_EQ(end, last);
    EXPECT_EQ(mapping_flags(begin + 100, start, end).find(" hg"), std::string::npos);
    EXPECT_EQ(end, first);
    EXPECT_EQ(mapping_flags(last, start, end).find(" hg"), std::string::npos);
    EXPECT_EQ(start, last);
  }
  ::munmap(mapped, kSize);
#endif
}

// Once the room for small reads is asked for, blocks of up to 32 MiB come
// from glibc's main heap rather than from mappings of their own, and such a
// block freed at the heap's top stays there for the next ones. A second
// call asks for nothing more.
TEST(Memory, HugePageRoomKeepsLargeBlocksInTheHeap) {
  memory::heap_on_huge_pages_once();
  memory::heap_on_huge_pages_once();
#if defined(__linux__) && defined(__GLIBC__) && !defined(VELMOX_ASAN)
  for (const std::size_t mib : {1, 8, 24, 31}) {
    void* volatile block = std::malloc(mib << 20);
    ASSERT_NE(block, nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
    const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    EXPECT_LE(at + (mib << 20), brk) << mib << " MiB";
    std::free(block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(::sbrk(0)), brk) << mib << " MiB";
  }
#endif
}

TEST(Memory, HeapAheadGrowsTheHeapOnHugePagesAndKeepsWhatItHolds) {
  memory::HeapAhead ahead;
  std::vector<std::unique_ptr<std::string>> texts;
  bool grown = false;
  const char* newest = nullptr;
  for (int i = 0; i < 100000; ++i) {
    texts.push_back(std::make_unique<std::string>(std::string(40 + i % 50, static_cast<char>('a' + i % 26))));
    if (i % 32 == 0) {
      newest = texts.back()->data();
      grown = ahead.keep(newest);
    }
  }
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(*texts[static_cast<std::size_t>(i)], std::string(40 + i % 50, static_cast<char>('a' + i % 26)));
  }
#if defined(__linux__) && defined(__GLIBC__)
  // With glibc's own allocator (not under the sanitizers) the room after the
  // newest block reaches the next whole huge pages, asked for as such, and
  // lies inside the heap.
  if (grown && std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good()) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const std::uintptr_t next = (reinterpret_cast<std::uintptr_t>(newest) + 2 * kHuge) & ~(kHuge - 1);
    std::uintptr_t start = 0, end = 0;
    const std::string flags = mapping_flags(next, start, end);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    EXPECT_LE(end, reinterpret_cast<std::uintptr_t>(::sbrk(0)));
  }
#else
  EXPECT_FALSE(grown);
#endif
}

// The faulting threads are told to stop wherever the read ends: before
// any room was made, right after the first one, and after several rooms
// (blocks of 64 KiB move the heap on by 30 MiB every ~500 blocks) while the
// threads may still be faulting in. What the blocks hold stays as written.
TEST(Memory, HeapAheadEndsItsThreadsWhereverTheReadEnds) {
  struct HeapAheadEndCase {
    int blocks;
    int keep_every;
  };
  constexpr HeapAheadEndCase kHeapAheadEnds[] = {{0, 1}, {1, 1}, {3, 1}, {40, 7}, {1600, 1}, {1600, 32}};
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  for (const HeapAheadEndCase& c : kHeapAheadEnds) {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    {
      memory::HeapAhead ahead;
      for (int i = 0; i < c.blocks; ++i) {
        blocks.push_back(std::make_unique<unsigned char[]>(kBlock));
        std::memset(blocks.back().get(), i & 0xff, kBlock);
        if (i % c.keep_every == 0) (void)ahead.keep(blocks.back().get());
      }
    }
    for (int i = 0; i < c.blocks; ++i) {
      const unsigned char* b = blocks[static_cast<std::size_t>(i)].get();
      for (std::size_t at = 0; at < kBlock; at += 1021) {
        ASSERT_EQ(b[at], static_cast<unsigned char>(i & 0xff)) << "blocks " << c.blocks << ", block " << i << " at " << at;
      }
    }
  }
}

// A room faulted in on a thread of its own while it is filled (or at once,
// when small), a second room started before the first one's faulting ended,
// and the page touch of a filled input, at once or beside its reader: every
// byte written stays as written, and a room faulted in at once is resident.
TEST(Memory, RoomFaulterAndPageTouchKeepWhatTheRoomsHold) {
  struct RoomCase {
    const char* name;
    std::size_t bytes;
    bool faulted_at_once;
  };
  const RoomCase cases[] = {
      {"one page short of two huge pages", (std::size_t{4} << 20) - kPage, true},
      {"two huge pages", std::size_t{4} << 20, false},
      {"twelve megabytes and a bit", (std::size_t{12} << 20) + 123, false},
  };
  auto value_at = [](std::size_t i, unsigned salt) { return static_cast<std::uint8_t>((i * 7 + salt) % 251 + 1); };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> first(c.bytes + kPage), second(c.bytes);
    // The first room holds data before its faulting starts; the second is
    // started while the first may still be faulted in, which ends that.
    for (std::size_t i = 0; i < c.bytes / 2; ++i) first[i] = value_at(i, 1);
    memory::RoomFaulter faulter;
    faulter.start(first.data(), c.bytes);
    for (std::size_t i = c.bytes / 2; i < c.bytes; ++i) first[i] = value_at(i, 1);
    faulter.start(second.data(), second.size());
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = value_at(i, 2);
    faulter.stop();
    faulter.stop();  // a second stop does nothing
    memory::touch_pages(first);
    {
      const memory::PageToucher beside(first);  // touches while the rooms are read below, or is stopped
      for (std::size_t i = 0; i < c.bytes; i += kPage) ASSERT_EQ(first[i], value_at(i, 1)) << i;
    }
    for (std::size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(first[i], value_at(i, 1)) << i;
    for (std::size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], value_at(i, 2)) << i;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (c.faulted_at_once) {
      // A fresh mapping, untouched: faulted in by the start alone.
      void* mapped = ::mmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(mapped, MAP_FAILED);
      memory::RoomFaulter at_once;
      at_once.start(mapped, c.bytes);
      std::vector<unsigned char> resident((c.bytes + kPage - 1) / kPage);
      ASSERT_EQ(::mincore(mapped, c.bytes, resident.data()), 0);
      for (std::size_t i = 0; i < resident.size(); ++i) EXPECT_NE(resident[i] & 1, 0) << "page " << i;
      ::munmap(mapped, c.bytes);
    }
#endif
  }
}

}  // namespace
