// Memory placement helpers shared by the readers and writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

namespace velmox_core::memory {

/// Faults in the whole pages inside [data, data + bytes) for writing, by one
/// call instead of one fault per page. For a large buffer that is about to
/// be filled front to back: measured on this project's virtual machines,
/// page faults took a sixth of the time of writing a 227 MB JSON text.
/// Where the system has no such call, or it fails, nothing changes.
void prefault(void* data, std::size_t bytes) noexcept;

/// Faults in a large new room on a thread of its own, front to back, while
/// its owner fills it from the front: the system clears those pages beside
/// the filling rather than before it (on this project's virtual machines
/// clearing fresh pages costs about as much as filling them). A room below
/// two huge pages is faulted in at once by `prefault`, as is one whose
/// thread cannot be started. Faulting in changes nothing a page holds. The
/// room must stay where it is until `stop` (called by the destructor too).
class RoomFaulter {
 public:
  RoomFaulter() = default;
  RoomFaulter(const RoomFaulter&) = delete;
  RoomFaulter& operator=(const RoomFaulter&) = delete;
  ~RoomFaulter() { stop(); }

  /// Stops any earlier room's faulting, then starts on [data, data + bytes).
  void start(void* data, std::size_t bytes) noexcept;
  /// Ends the faulting; what is left is faulted in as it is first written.
  void stop() noexcept;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// Asks for huge pages (2 MiB) for the whole huge pages inside [data, data +
/// bytes), before they are first touched: a large buffer about to be filled
/// then takes one fault per huge page instead of one per page. Where the
/// system has no such call, does not give huge pages on request, or the
/// call fails, nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

/// Faults in the pages by which the C library's main heap has grown since
/// the last call, by one call instead of one fault per page. The heap grows
/// by moving the program break some way past what the last allocation
/// needed; called every few dozen entities of a long list, this faults in
/// the room that their texts and vertex lists are about to take. Only
/// glibc's main heap grows this way; elsewhere, and where the system has no
/// such call, nothing happens. Faulting in a page changes nothing it holds;
/// what other threads take from the heap meanwhile is faulted in as well.
class HeapGrowth {
 public:
  void fault_in() noexcept;

 private:
  char* seen_ = nullptr;  // the break at the last call
};

/// Keeps the C library's main heap grown well ahead of what a long read
/// takes, that room asked for as huge pages before anything touches it: the
/// small blocks of many entities (property lists, vertices, texts) then take
/// one fault per huge page instead of one per page, which on a first read
/// in a fresh process costs more than building them. The heap is grown by
/// taking one large block and giving it back: glibc keeps a freed block at
/// the top of its heap while it is below its trim threshold, which the
/// constructor raises to what glibc itself would set once a 32 MiB mapped
/// block is freed (so that blocks up to 32 MiB are taken from the heap from
/// then on). Growing
/// writes a block header at the new end, which takes that huge page as
/// small pages, so it is done once every few dozen megabytes, when the
/// newest block comes near the end of the room made last. Only glibc's main
/// heap grows this way; where a block comes from elsewhere (another
/// allocator, a thread's own heap), `keep` does nothing and says so.
/// Growing changes nothing that any block holds. Once the heap has grown
/// so, two threads of its own fault in the room, a huge page each at a
/// time, up to 8 MiB past the newest block shown to them, so that the
/// system clears those pages while the read goes on (one thread clearing
/// fresh huge pages is no faster than a read fills them); pages further
/// ahead are never touched and take no memory. Without those threads (they
/// could not be started) the pages are faulted in as they are first
/// touched. The threads are not waited for once the read is done: each
/// ends after the huge page it is faulting in, if any. A smaller lead
/// (whole huge pages, at least one) keeps what is faulted in ahead within
/// the memory allowed to a small read.
class HeapAhead {
 public:
  static constexpr std::size_t kLead = std::size_t{8} << 20;

  explicit HeapAhead(std::size_t lead = kLead) noexcept;
  ~HeapAhead();
  HeapAhead(const HeapAhead&) = delete;
  HeapAhead& operator=(const HeapAhead&) = delete;

  /// Grows the heap when `newest`, a block just taken from it, is near the
  /// end of the room made last, and shows it to the faulting thread. False
  /// (now and from then on) where the heap does not grow this way.
  bool keep(const void* newest) noexcept;

 private:
  struct Faulter;
  std::shared_ptr<Faulter> faulter_;  // shared with its threads
  std::uintptr_t end_ = 0;    // where the room made last ends
  std::uintptr_t shown_ = 0;  // the newest block last shown to the faulter
  std::uintptr_t lead_;       // how far past it the faulter goes
  bool off_ = false;
};

/// How a read keeps the heap ahead of the entities it builds: for an input
/// of 8 MiB or more (or of `ahead_from`, for a reader that asks for it on
/// smaller inputs), `HeapAhead`, its lead no larger than the input, so that
/// a small read stays within its memory; for a smaller one, or where the
/// heap does not grow that way, `HeapGrowth`. The reader calls `step` every
/// few dozen entities with a block it has just taken from the heap, or null when it
/// has none at hand (the step is then left out while the heap is kept
/// ahead, as only a block tells how far the heap is used). A reader whose
/// blocks may be shared with earlier records calls `step_shared`: a block no
/// newer than the one before (a property map shared with earlier entities)
/// tells nothing either, so that step takes a block from the heap's top
/// itself, and holds it until the next such step.
class ReadHeap {
 public:
  static constexpr std::uint64_t kAheadFrom = std::uint64_t{8} << 20;

  explicit ReadHeap(std::uint64_t input_bytes, std::uint64_t ahead_from = kAheadFrom) noexcept;
  ~ReadHeap();
  ReadHeap(const ReadHeap&) = delete;
  ReadHeap& operator=(const ReadHeap&) = delete;
  void step(const void* newest) noexcept;
  void step_shared(const void* newest) noexcept;
  /// A step for a reader with no block at hand, such as one that has just
  /// made a large room it is about to fill: takes a block from the heap's
  /// top itself, as `step_shared` does.
  void step_top() noexcept;

 private:
  std::unique_ptr<HeapAhead> ahead_;
  HeapGrowth growth_;
  std::uintptr_t last_ = 0;  // the newest block a step was given
  void* probe_ = nullptr;    // the block a step took from the top itself
};

/// Asks, once per process, for the next few megabytes of glibc's main heap
/// as huge pages, before anything touches them, for a small read that would
/// otherwise take a few hundred fresh small pages (each costs 15 to 35
/// microseconds at its first touch on the virtual machines this project is
/// measured on; a fresh huge page about as much as ten of them). Raises
/// glibc's thresholds as `HeapAhead` does, so that blocks up to 32 MiB come
/// from the heap, and holds the small pages before the room's first huge
/// page as `HeapAhead` holds those of its first room. Pages of the room never
/// touched take no memory. Elsewhere, nothing is done.
void heap_on_huge_pages_once() noexcept;

/// Reads one byte of every page of `bytes`, on a few threads, for an input
/// its caller has just filled: on the virtual machines this project is
/// measured on, the first read of each such page costs several
/// microseconds though the system counts no fault for it (0.1 to 0.2 s for
/// a 73 MB file), and asking the system to map the pages in beforehand
/// does not remove it. Threads take that cost side by side (0.05 s with
/// eight) and the reader's own pass then runs at memory speed. Reading
/// changes nothing; a small input, or one thread, is left alone.
void touch_pages(std::span<const std::uint8_t> bytes) noexcept;

/// The same page touch, side by side with its owner: threads of its own read
/// one byte of every page, front to back, from construction until they are
/// done or the toucher is destroyed, while the owner goes on with its pass
/// (and takes the first read of any page it reaches first). Where a thread
/// cannot be started, or the machine is busy, nothing waits for it. The
/// bytes must outlive the toucher.
class PageToucher {
 public:
  explicit PageToucher(std::span<const std::uint8_t> bytes) noexcept;
  ~PageToucher();
  PageToucher(const PageToucher&) = delete;
  PageToucher& operator=(const PageToucher&) = delete;

 private:
  void run() noexcept;

  std::span<const std::uint8_t> bytes_;
  std::atomic<std::size_t> next_{0};  // the next piece to touch
  std::atomic<bool> stop_{false};
  std::unique_ptr<std::thread[]> threads_;
  unsigned started_ = 0;
};

/// Gives the whole pages inside [data, data + bytes) back to the system; they
/// read as zeros if touched again. For the front of an owned input buffer
/// that a reader has passed for good: the pages it no longer needs stop
/// counting towards the peak memory of the read. Where the system has no
/// such call, or it fails, nothing changes.
void discard(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_core::memory
