#include "gml/import/own_heap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMOX_OWN_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMOX_ASAN)
#define VELMOX_OWN_HEAP_SANITIZED 1
#endif

#if defined(__linux__) && defined(__GLIBC__) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu && \
    !defined(VELMOX_OWN_HEAP_SANITIZED)
#include <fcntl.h>     // open
#include <sys/mman.h>  // madvise, mprotect
#include <unistd.h>    // read, close
#if defined(MADV_HUGEPAGE)
#define VELMOX_OWN_HEAP 1
#endif
#endif

namespace velmox_gml::own_heap {

#if defined(VELMOX_OWN_HEAP)
namespace {

// glibc's arena heaps on 64-bit systems: reservations of this size at this
// alignment, so that a block's heap is its address rounded down.
constexpr std::uintptr_t kArenaHeapBytes = std::uintptr_t{64} << 20;
// Just below glibc's largest dynamic mmap threshold, 32 MiB on 64-bit
// systems (the block's size word counts a header and rounds up to a page).
constexpr std::size_t kLargeBlockBytes = (std::size_t{32} << 20) - 8192;
// The flags in the size word before a block: taken by mmap of its own, and
// taken from an arena other than the main one.
constexpr std::size_t kBlockMapped = 0x2;
constexpr std::size_t kBlockNonMain = 0x4;

// The heaps a thread under `run` has looked at, prepared or not.
struct Heaps {
  std::array<std::uintptr_t, 16> seen{};
  std::size_t count = 0;
  std::uintptr_t last = 0;
};
thread_local Heaps* t_heaps = nullptr;

// The start of glibc's header at the front of each arena heap: its arena,
// the previous heap, the bytes in use and the bytes made writable.
struct ArenaHeapHead {
  void* arena;
  void* previous;
  std::size_t size;
  std::size_t writable;
};

// One line of /proc/self/maps: "start-end perms offset dev inode path".
struct MapLine {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string_view perms;
  bool anonymous = false;  // inode 0 and no path
};

bool parse_hex(std::string_view& s, char stop, std::uintptr_t& out) {
  out = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != stop; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0 || out >> 60 != 0) return false;
    out = out * 16 + static_cast<std::uintptr_t>(d);
  }
  if (i == 0 || i == s.size()) return false;
  s.remove_prefix(i + 1);
  return true;
}

// The next space-separated field of `s`, taken off its front.
std::string_view field(std::string_view& s) {
  const auto begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(begin);
  const auto end = s.find(' ');
  const std::string_view f = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return f;
}

bool parse_line(std::string_view s, MapLine& out) {
  if (!parse_hex(s, '-', out.start) || !parse_hex(s, ' ', out.end)) return false;
  out.perms = field(s);
  field(s);  // offset
  field(s);  // device
  const std::string_view inode = field(s);
  out.anonymous = inode == "0" && s.find_first_not_of(' ') == std::string_view::npos;
  return out.perms.size() == 4;
}

// Checks that [base, base + kArenaHeapBytes) is one arena heap as glibc maps
// it (private anonymous memory, writable at the front, inaccessible behind),
// then marks it for huge pages and makes the inaccessible part writable so
// that the heap grows into huge pages. Anything unexpected leaves it as it is.
void prepare(std::uintptr_t base) noexcept {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::uintptr_t limit = base + kArenaHeapBytes;
  struct Span {
    std::uintptr_t from, to;
  };
  std::array<Span, 4> closed{};
  std::size_t closed_count = 0;
  std::uintptr_t covered = base;
  std::uintptr_t front_end = 0;  // the end of the writable front
  bool ok = true;
  bool done = false;
  char buffer[8192];
  std::size_t held = 0;
  while (ok && !done) {
    const ssize_t got = ::read(fd, buffer + held, sizeof buffer - held);
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    std::string_view text(buffer, held);
    while (ok && !done) {
      const auto newline = text.find('\n');
      if (newline == std::string_view::npos) break;
      MapLine line;
      if (!parse_line(text.substr(0, newline), line)) {
        ok = false;
        break;
      }
      text.remove_prefix(newline + 1);
      if (line.end <= base) continue;
      if (line.start >= limit) {
        done = true;
        break;
      }
      const bool writable = line.perms == "rw-p";
      if (line.start > covered || !line.anonymous || (!writable && line.perms != "---p")) {
        ok = false;
        break;
      }
      if (writable && covered == base) front_end = line.end;
      if (!writable) {
        if (closed_count == closed.size()) {
          ok = false;
          break;
        }
        closed[closed_count++] = {std::max(line.start, base), std::min(line.end, limit)};
      }
      covered = line.end;
      if (covered >= limit) done = true;
    }
    // Keep the unfinished line; a line longer than the buffer is not expected.
    if (text.size() == sizeof buffer) ok = false;
    std::memmove(buffer, text.data(), text.size());
    held = text.size();
  }
  ::close(fd);
  if (!ok || covered < limit) return;
  (void)::madvise(reinterpret_cast<void*>(base), kArenaHeapBytes, MADV_HUGEPAGE);
  bool opened = true;
  for (std::size_t i = 0; i < closed_count; ++i) {
    const std::size_t bytes = closed[i].to - closed[i].from;
    opened = ::mprotect(reinterpret_cast<void*>(closed[i].from), bytes, PROT_READ | PROT_WRITE) == 0 && opened;
  }
  // The heap's header records how far it is writable, and the heap makes
  // more of it writable (a system call) each time it grows a few pages past
  // that. Once the whole heap is writable, the header says so, when it reads
  // as the mapping shows: writable front, inaccessible rest.
  if (!opened || closed_count != 1 || closed[0].from != front_end || closed[0].to != limit) return;
  auto* head = reinterpret_cast<ArenaHeapHead*>(base);
  const std::size_t front = front_end - base;
  if (head->arena == nullptr || head->size > front || head->writable != front) return;
  std::atomic_ref<std::size_t>(head->writable).store(kArenaHeapBytes, std::memory_order_relaxed);
}

// The size word that the allocator keeps just before a block. Kept out of
// line: the compiler must not reason about bytes outside the block.
[[gnu::noinline]] std::size_t size_word(const void* block) noexcept {
  std::size_t head = 0;
  std::memcpy(&head, static_cast<const char*>(block) - sizeof head, sizeof head);
  return head;
}

}  // namespace

void note(const void* block) noexcept {
  Heaps* heaps = t_heaps;
  if (heaps == nullptr || block == nullptr) return;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block) & ~(kArenaHeapBytes - 1);
  if (base == heaps->last) return;
  heaps->last = base;
  for (std::size_t i = 0; i < heaps->count; ++i) {
    if (heaps->seen[i] == base) return;
  }
  if (heaps->count == heaps->seen.size()) return;
  heaps->seen[heaps->count++] = base;
  const std::size_t head = size_word(block);
  if ((head & kBlockMapped) != 0 || (head & kBlockNonMain) == 0) return;
  prepare(base);
}

void run(std::size_t input_bytes, velmox_core::FunctionRef<void()> job) {
  // A megabyte of CityGML makes a few megabytes of tree: a few huge pages.
  constexpr std::size_t kWorthBytes = std::size_t{1} << 20;
  if (input_bytes < kWorthBytes) {
    job();
    return;
  }
  std::exception_ptr error;
  const auto body = [&]() noexcept {
    Heaps heaps;
    t_heaps = &heaps;
    // Blocks past the allocator's mmap threshold (128 KiB until a larger
    // mapped block is freed) come straight from the system in 4 KiB pages:
    // the read's long lists, grown by doubling. Freeing a mapped block
    // raises the threshold to its size, up to 32 MiB, as any program that
    // frees a large block does; then they come from the prepared heap.
    if (void* large = std::malloc(kLargeBlockBytes)) std::free(large);
    // The thread's first block shows the heap that its arena fills.
    if (void* probe = std::malloc(64)) {
      std::memset(probe, 0, 64);
      note(probe);
      std::free(probe);
    }
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    t_heaps = nullptr;
  };
  bool started = false;
  try {
    std::thread worker(body);
    started = true;
    worker.join();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (!started) body();
  if (error) std::rethrow_exception(error);
}

#else

void note(const void*) noexcept {}
void run(std::size_t, velmox_core::FunctionRef<void()> job) { job(); }

#endif

}  // namespace velmox_gml::own_heap
