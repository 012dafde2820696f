// A few threads working on the chunks of a list ahead of the one thread
// that takes the chunks in order (the object loop's framing, the mapping's
// decoding), in a ring of a fixed number of places.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace velmox_dwg {

/// The scheduling of the chunks: which thread works on which chunk, and
/// when. A thread takes the next chunk that neither another thread nor the
/// taking thread has, leaves any chunk the taking thread has reached, waits
/// while its chunk would be a whole ring ahead of it, and works on the
/// chunk's place (its number modulo the ring) only once the thread of the
/// chunk a ring before has left it, and only while the taking thread has
/// not left the chunk. What a place holds, and how the taking
/// thread learns that a chunk is done, is the owner's.
class ChunksAhead {
public:
  /// Works on chunk `chunk` in ring place `place`.
  using Work = std::function<void(std::size_t chunk, std::size_t place)>;

  ChunksAhead(std::size_t chunks, std::size_t ring)
      : chunks_(chunks), ring_(ring) {}
  ChunksAhead(const ChunksAhead &) = delete;
  ChunksAhead &operator=(const ChunksAhead &) = delete;
  ~ChunksAhead() { finish(); }

  /// Starts up to `most` threads, fewer where the process may run fewer
  /// beside the taking one; false when none started. `work` runs on them
  /// until `finish`.
  bool start(unsigned most, Work work) noexcept;
  /// Whether threads are working.
  bool started() const noexcept { return started_ > 0; }
  /// The taking thread moves on to `chunk`: a chunk no thread has taken yet
  /// is its own. Threads waiting for a place may go on, woken now only when
  /// `wake` (a wake costs the taking thread several microseconds, so an
  /// owner may wake them every few chunks).
  void enter(std::size_t chunk, bool wake) noexcept;
  /// For a thread: whether to stop working on `chunk`, the threads being
  /// stopped or the taking thread having left it.
  bool left(std::size_t chunk) const noexcept {
    return stopping() || entered_.load(std::memory_order_relaxed) > chunk + 1;
  }
  /// The taking thread works on item `item` itself (a thread had not done
  /// it yet): a thread on the same chunk leaves it once it is that close.
  /// Items are numbered by the owner, ascending through the chunks.
  void take_item(std::size_t item) noexcept {
    taken_.store(item + 1, std::memory_order_relaxed);
  }
  /// For a thread: whether the taking thread has come within a few items of
  /// `item`, so that working on it would most likely repeat its work.
  bool reached(std::size_t item) const noexcept {
    const std::size_t taken = taken_.load(std::memory_order_relaxed);
    return taken != 0 && taken + kNear > item;
  }
  /// For a thread: whether the threads are being stopped.
  bool stopping() const noexcept {
    return stop_.load(std::memory_order_relaxed);
  }
  /// Stops the threads, each after the chunk it is working on, and joins
  /// them.
  void finish() noexcept;

private:
  static constexpr unsigned kMaxThreads = 3;
  static constexpr std::size_t kNear = 4;

  void run() noexcept;

  const std::size_t chunks_;
  const std::size_t ring_;
  Work work_;
  std::unique_ptr<std::atomic<bool>[]> busy_; // a thread works in this place
  std::thread threads_[kMaxThreads];
  unsigned started_ = 0;
  std::atomic<std::size_t> next_{0}; // the next chunk to take
  std::atomic<std::size_t> entered_{
      0}; // the chunk the taking thread is in, plus one; 0 before the first
  std::atomic<unsigned> waiting_{0};
  // The item the taking thread last worked on itself, plus one. Written
  // only then, so that a taking thread that finds its items done does not
  // pull the line away from the threads reading it.
  alignas(64) std::atomic<std::size_t> taken_{0};
  std::atomic<bool> stop_{false};
};

} // namespace velmox_dwg
