// Memory placement helpers shared by the readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmox_core::memory {

/// Faults in the whole pages inside [data, data + bytes) for writing, by one
/// call instead of one fault per page. For a large buffer that is about to
/// be filled front to back: measured on this project's virtual machines,
/// page faults took a sixth of the time of writing a 227 MB JSON text.
/// Where the system has no such call, or it fails, nothing changes.
void prefault(void* data, std::size_t bytes) noexcept;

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
/// the top of its heap while it is below its trim threshold, which it raises
/// itself once a large mapped block is freed, as the constructor does (so
/// that blocks up to 31 MiB are taken from the heap from then on). Growing
/// writes a block header at the new end, which takes that huge page as
/// small pages, so it is done once every few dozen megabytes, when the
/// newest block comes near the end of the room made last. Only glibc's main
/// heap grows this way; where a block comes from elsewhere (another
/// allocator, a thread's own heap), `keep` does nothing and says so.
/// Growing changes nothing that any block holds. Once the heap has grown
/// so, a thread of its own faults in the room up to a few megabytes past
/// the newest block shown to it, so that the system clears those pages
/// while the read goes on; pages further ahead are never touched and take
/// no memory. Without that thread (it could not be started) the pages are
/// faulted in as they are first touched.
class HeapAhead {
 public:
  HeapAhead() noexcept;
  ~HeapAhead();
  HeapAhead(const HeapAhead&) = delete;
  HeapAhead& operator=(const HeapAhead&) = delete;

  /// Grows the heap when `newest`, a block just taken from it, is near the
  /// end of the room made last, and shows it to the faulting thread. False
  /// (now and from then on) where the heap does not grow this way.
  bool keep(const void* newest) noexcept;

 private:
  struct Faulter;
  std::unique_ptr<Faulter> faulter_;
  std::uintptr_t end_ = 0;    // where the room made last ends
  std::uintptr_t shown_ = 0;  // the newest block last shown to the faulter
  bool off_ = false;
};

/// How a read keeps the heap ahead of the entities it builds: for an input
/// of 8 MiB or more, `HeapAhead`; for a smaller one, or where the heap does
/// not grow that way, `HeapGrowth`. The reader calls `step` every few dozen
/// entities with a block it has just taken from the heap, or null when it
/// has none at hand (the step is then left out while the heap is kept
/// ahead, as only a block tells how far the heap is used). A reader whose
/// blocks may be shared with earlier records calls `step_shared`: a block no
/// newer than the one before (a property map shared with earlier entities)
/// tells nothing either, so that step takes a block from the heap's top
/// itself, and holds it until the next such step.
class ReadHeap {
 public:
  static constexpr std::uint64_t kAheadFrom = std::uint64_t{8} << 20;

  explicit ReadHeap(std::uint64_t input_bytes) noexcept;
  ~ReadHeap();
  ReadHeap(const ReadHeap&) = delete;
  ReadHeap& operator=(const ReadHeap&) = delete;
  void step(const void* newest) noexcept;
  void step_shared(const void* newest) noexcept;

 private:
  std::unique_ptr<HeapAhead> ahead_;
  HeapGrowth growth_;
  std::uintptr_t last_ = 0;  // the newest block a step was given
  void* probe_ = nullptr;    // the block a step took from the top itself
};

/// Faults in a large room that is filled front to back, on a thread of its
/// own a few megabytes ahead of where it is used, so that the system
/// clears those pages while the owner writes the ones before: on a first
/// read in a fresh process, clearing fresh pages costs more than what is
/// written there. The room is asked for as huge pages first. Pages further
/// ahead than the lead are never touched and take no memory. Faulting in
/// changes nothing a page holds. The room must stay allocated until the
/// object is destroyed, which stops the thread. Without the thread (it
/// could not be started) `use` faults in what it is shown itself.
class RoomAhead {
 public:
  static constexpr std::size_t kLead = std::size_t{8} << 20;

  RoomAhead(void* data, std::size_t bytes) noexcept;
  ~RoomAhead();
  RoomAhead(const RoomAhead&) = delete;
  RoomAhead& operator=(const RoomAhead&) = delete;

  /// The room is about to be written up to `end`.
  void use(const void* end) noexcept;

 private:
  struct Faulter;
  std::unique_ptr<Faulter> faulter_;
  std::uintptr_t faulted_ = 0;  // without the thread: where faulting in ends
};

/// Gives the whole pages inside [data, data + bytes) back to the system; they
/// read as zeros if touched again. For the front of an owned input buffer
/// that a reader has passed for good: the pages it no longer needs stop
/// counting towards the peak memory of the read. Where the system has no
/// such call, or it fails, nothing changes.
void discard(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_core::memory
