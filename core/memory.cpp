#include "core/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif
#include <thread>

#include "core/parallel.h"

#if defined(__linux__)
#include <sys/mman.h>  // madvise
#include <unistd.h>    // sbrk
#endif

namespace velmox_core::memory {
namespace {

#if defined(__linux__)
// Gives `advice` for the whole pages of `kPage` bytes inside [data, data + bytes).
template <std::uintptr_t kPage = 4096>
void advise_whole_pages(void* data, std::size_t bytes, int advice) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

}  // namespace

void prefault(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  advise_whole_pages(data, bytes, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

void RoomFaulter::start(void* data, std::size_t bytes) noexcept {
  stop();
  static constexpr std::size_t kStep = std::size_t{2} << 20;
  if (bytes < 2 * kStep) return prefault(data, bytes);
  stop_.store(false, std::memory_order_relaxed);
  try {
    thread_ = std::thread([this, data, bytes] {
      auto* p = static_cast<char*>(data);
      for (std::size_t at = 0; at < bytes && !stop_.load(std::memory_order_relaxed); at += kStep) {
        prefault(p + at, std::min(kStep, bytes - at));
      }
    });
  } catch (...) {
    prefault(data, bytes);
  }
}

void RoomFaulter::stop() noexcept {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  advise_whole_pages<std::uintptr_t{2} << 20>(data, bytes, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void HeapGrowth::fault_in() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // sbrk(0) reads the break without moving it.
  char* const brk = static_cast<char*>(::sbrk(0));
  if (brk == reinterpret_cast<char*>(-1)) return;
  if (seen_ != nullptr && brk > seen_) advise_whole_pages(seen_, static_cast<std::size_t>(brk - seen_), MADV_POPULATE_WRITE);
  seen_ = brk;
#endif
}

namespace {
// The room made at once, below the 32 MiB from which blocks are mapped; a new room
// is made once the newest block comes within the margin of the end.
constexpr std::size_t kAheadBytes = std::size_t{30} << 20;
constexpr std::uintptr_t kAheadMargin = std::uintptr_t{8} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// The small pages before the room's first huge page are faulted in this
// much at a time, so that both threads take them, in the order of use.
constexpr std::uintptr_t kSmallPiece = std::uintptr_t{128} << 10;
constexpr std::uintptr_t kSmallPage = 4096;

// A block over [begin, from) of the heap's top, just freed, whose next block
// then starts at `from`; null where it does not land there (the request
// was met elsewhere), or the stretch is too short to hold one. On a small
// page its first touch costs several microseconds on the virtual machines
// this project is measured on, even when the page was faulted in before; a
// huge page faulted in costs nothing more. The sizes are glibc's on 64-bit
// systems: a request of n bytes takes a chunk of n + 8 bytes rounded up to
// 16, which starts 16 bytes before the block, as the freed one did.
void* hold_small_pages(std::uintptr_t begin, std::uintptr_t from) noexcept {
  if (from < begin + 64) return nullptr;
  void* pad = std::malloc(from - begin - 8);
  if (pad != reinterpret_cast<void*>(begin)) {
    std::free(pad);
    return nullptr;
  }
  return pad;
}

// Has glibc take blocks up to 32 MiB from its main heap, and keep up to
// twice that free at the heap's top before giving it back: the thresholds
// it sets itself once a mapped block that large is freed (and never raises
// further), set directly rather than by mapping and unmapping such a block,
// which on a first read costs a fresh page for its header and a flush of
// the mapping on every processor the process has run on.
void raise_heap_thresholds() noexcept {
#if defined(__GLIBC__)
  static const bool raised = [] {
    constexpr int kMapFrom = 32 << 20;
    return ::mallopt(M_MMAP_THRESHOLD, kMapFrom) == 1 && ::mallopt(M_TRIM_THRESHOLD, 2 * kMapFrom) == 1;
  }();
  (void)raised;
#endif
}

// The block over the small pages of the first room, held for the life of
// the process: given back, its pages (never touched) would be taken by the
// small blocks of the next reads, each again at that cost, where those reads
// otherwise take the pages the first read touched. Only the first room of a
// process is held so; it takes no memory but its address space.
std::atomic<void*> g_held_small_pages{nullptr};
}  // namespace

// Faults in the room, a huge page at a time, from where it was left to a
// few megabytes past the newest block shown to it and never past the
// room's end, and then waits for the next block. A fresh huge page can take
// the system milliseconds to clear (on this project's virtual machines
// about 500 MB/s, no faster than a read fills the heap), so two threads
// take the next huge pages side by side and the lead leaves them room to
// finish before the reader gets there. Faulting in changes nothing a page
// holds, so it may run while the heap's owner writes there, or after the
// owner is done (the threads are left to end on their own rather than
// waited for: a read would otherwise wait for a huge page it never uses).
struct HeapAhead::Faulter {
  static constexpr unsigned kThreads = 2;

  std::uintptr_t lead = HeapAhead::kLead;
  std::atomic<std::uintptr_t> newest{0};
  std::atomic<bool> stop{false};
  std::mutex guard;          // over the room
  std::uintptr_t begin = 0;  // where the room not yet taken to fault in starts
  std::uintptr_t end = 0;    // where the room ends

  void run() noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    for (;;) {
      const std::uintptr_t seen = newest.load(std::memory_order_acquire);
      if (stop.load(std::memory_order_acquire)) return;
      std::uintptr_t from = 0, to = 0;
      {
        const std::lock_guard lock(guard);
        from = begin;
        const std::uintptr_t ahead = (seen + lead + kHugePage - 1) & ~(kHugePage - 1);
        to = std::min({end, ahead, (from + kHugePage) & ~(kHugePage - 1)});
        if ((from & (kHugePage - 1)) != 0) to = std::min(to, from + kSmallPiece);
        if (to > from) begin = to;
      }
      if (to > from) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        continue;
      }
      newest.wait(seen, std::memory_order_acquire);
    }
#endif
  }
};

void heap_on_huge_pages_once() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::size_t kRoom = std::size_t{6} << 20;
    raise_heap_thresholds();
    // Volatile, so that the pair is not left out.
    void* volatile block = std::malloc(kRoom);
    const auto begin = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
    // sbrk(0) reads the break without moving it: a block from the main heap
    // lies below it.
    const bool main_heap = begin != 0 && begin + kRoom <= reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (begin + kRoom) & ~(kHugePage - 1);
    if (main_heap && end > from) prefer_huge_pages(reinterpret_cast<void*>(from), end - from);
    std::free(block);
    if (!main_heap || g_held_small_pages.load(std::memory_order_acquire) != nullptr) return;
    if (void* pad = hold_small_pages(begin, from)) {
      void* none = nullptr;
      if (!g_held_small_pages.compare_exchange_strong(none, pad, std::memory_order_acq_rel)) std::free(pad);
    }
  });
#endif
}

HeapAhead::HeapAhead(std::size_t lead) noexcept
    : lead_(std::max<std::uintptr_t>(kHugePage, lead & ~(kHugePage - 1))) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  raise_heap_thresholds();
#else
  off_ = true;
#endif
}

HeapAhead::~HeapAhead() {
  if (faulter_ == nullptr) return;
  faulter_->stop.store(true, std::memory_order_release);
  // A new value wakes the threads wherever they wait; they end on their own.
  faulter_->newest.fetch_add(1, std::memory_order_release);
  faulter_->newest.notify_all();
}

bool HeapAhead::keep(const void* newest) noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (off_) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(newest);
  if (at + kAheadMargin >= end_) {
    void* volatile block = std::malloc(kAheadBytes);
    const auto begin = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
    // sbrk(0) reads the break without moving it: a block from the main heap
    // lies below it.
    std::uintptr_t from = 0, end = 0;
    if (begin == 0 || begin + kAheadBytes > reinterpret_cast<std::uintptr_t>(::sbrk(0))) {
      off_ = true;
    } else {
      // The huge page the free room starts in may hold small pages already.
      from = std::max(end_, (begin + kHugePage - 1) & ~(kHugePage - 1));
      end = (begin + kAheadBytes) & ~(kHugePage - 1);
      // Asked for as huge pages before the thread may fault it in.
      if (end > from) prefer_huge_pages(reinterpret_cast<void*>(from), end - from);
    }
    std::free(block);
    if (off_) return false;
    if (end > from) {
      // The small pages before the first huge page of the process's first
      // room are held by a block, so that the next blocks start on huge
      // pages; where that block cannot be placed there, or another room's,
      // the threads fault in those small pages too, ahead of the rest.
      bool held = false;
      if (end_ == 0 && g_held_small_pages.load(std::memory_order_acquire) == nullptr) {
        if (void* pad = hold_small_pages(begin, from)) {
          void* none = nullptr;
          held = g_held_small_pages.compare_exchange_strong(none, pad, std::memory_order_acq_rel);
          if (!held) std::free(pad);
        }
      }
      const std::uintptr_t fault_from =
          held ? from : std::max(end_, (begin + kSmallPage - 1) & ~(kSmallPage - 1));
      end_ = end;
      if (faulter_ != nullptr) {
        const std::lock_guard lock(faulter_->guard);
        faulter_->begin = std::max(faulter_->begin, fault_from);
        faulter_->end = end;
      } else {
        std::shared_ptr<Faulter> faulter;
        unsigned started = 0;
        try {
          faulter = std::make_shared<Faulter>();
          faulter->lead = lead_;
          faulter->begin = fault_from;
          faulter->end = end;
          for (; started < Faulter::kThreads; ++started) std::thread([faulter] { faulter->run(); }).detach();
        } catch (...) {
          // Fewer threads, or none: the pages left are faulted in as they
          // are first touched.
        }
        if (started > 0) faulter_ = std::move(faulter);
      }
    }
  }
  // The threads are woken once the newest block has moved on by a huge page.
  if (faulter_ != nullptr && (at >> 21) != (shown_ >> 21)) {
    shown_ = at;
    faulter_->newest.store(at, std::memory_order_release);
    faulter_->newest.notify_all();
  }
  return true;
#else
  (void)newest;
  return false;
#endif
}

ReadHeap::ReadHeap(std::uint64_t input_bytes, std::uint64_t ahead_from) noexcept {
  if (input_bytes < ahead_from) return;
  try {
    ahead_ = std::make_unique<HeapAhead>(std::min<std::uint64_t>(HeapAhead::kLead, input_bytes));
  } catch (...) {
    // Without it the heap's growth is faulted in step by step.
  }
}

namespace {
// The room at the top of the heap that a step holds to see how far the heap
// is used: too large for the lists of small freed blocks, so it is split off
// the top unless a free block as large lies lower.
constexpr std::size_t kProbeBytes = std::size_t{32} << 10;
}  // namespace

ReadHeap::~ReadHeap() { std::free(probe_); }

void ReadHeap::step(const void* newest) noexcept {
  if (ahead_ != nullptr) {
    if (newest == nullptr || ahead_->keep(newest)) return;
    ahead_.reset();  // the heap does not grow that way here
  }
  growth_.fault_in();
}

void ReadHeap::step_shared(const void* newest) noexcept {
  if (ahead_ != nullptr && newest != nullptr) {
    // A block that has not moved on since the last step is shared with
    // earlier records (a property map held once, core/property_maps.h), so
    // it tells nothing of how far the heap is used: the heap is asked.
    const auto at = reinterpret_cast<std::uintptr_t>(newest);
    if (at <= last_) return step_top();
    last_ = at;
  }
  step(newest);
}

void ReadHeap::step_top() noexcept {
  if (ahead_ == nullptr) return growth_.fault_in();
  // The block taken before is given back only once the new one is taken,
  // so that it does not join the top of the heap again: that would have the
  // heap trimmed at once and grown again by the next blocks.
  void* probe = std::malloc(kProbeBytes);
  std::free(probe_);
  probe_ = probe;
  step(probe);
}

void discard(void* data, std::size_t bytes) noexcept {
#if defined(__linux__)
  advise_whole_pages(data, bytes, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

namespace {
constexpr std::size_t kTouchPage = 4096;
constexpr std::size_t kTouchPiece = std::size_t{1} << 20;
constexpr unsigned kMaxTouchers = 3;

// Reads one byte of every page of piece `i` of `bytes`; false past the end.
bool touch_piece(std::span<const std::uint8_t> bytes, std::size_t i) noexcept {
  const std::size_t from = i * kTouchPiece;
  if (from >= bytes.size()) return false;
  const std::size_t to = std::min(bytes.size(), from + kTouchPiece);
  const volatile std::uint8_t* p = bytes.data();
  for (std::size_t at = from; at < to; at += kTouchPage) (void)p[at];
  return true;
}
}  // namespace

PageToucher::PageToucher(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {
  const std::size_t pieces = (bytes.size() + kTouchPiece - 1) / kTouchPiece;
  const unsigned workers = parallel::workers_for(pieces, kTouchPiece);
  // The owner is busy with its own pass: a few others touch, well ahead of
  // it (a pass over the data does much more than touch it).
  if (workers < 2) return;
  const unsigned helpers = std::min(workers - 1, kMaxTouchers);
  try {
    threads_ = std::make_unique<std::thread[]>(helpers);
    for (; started_ < helpers; ++started_) threads_[started_] = std::thread([this] { run(); });
  } catch (...) {
    // Fewer threads, or none: the owner reads the pages as it reaches them.
  }
}

PageToucher::~PageToucher() {
  stop_.store(true, std::memory_order_relaxed);
  for (unsigned i = 0; i < started_; ++i) threads_[i].join();
}

void PageToucher::run() noexcept {
  while (!stop_.load(std::memory_order_relaxed)) {
    if (!touch_piece(bytes_, next_.fetch_add(1, std::memory_order_relaxed))) return;
  }
}

void touch_pages(std::span<const std::uint8_t> bytes) noexcept {
  const std::size_t pieces = (bytes.size() + kTouchPiece - 1) / kTouchPiece;
  const unsigned workers = parallel::workers_for(pieces, kTouchPiece);
  if (workers < 2) return;
  try {
    parallel::for_each_index(pieces, workers, [&](unsigned, std::size_t i) { touch_piece(bytes, i); });
  } catch (...) {
    // Nothing is lost: the pages are read as the reader reaches them.
  }
}

}  // namespace velmox_core::memory
