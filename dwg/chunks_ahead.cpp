// The scheduling of chunks worked on ahead of the thread that takes them.
#include "dwg/chunks_ahead.h"

#include <algorithm>

#include "core/parallel.h"

namespace velmox_dwg {

bool ChunksAhead::start(unsigned most, Work work) noexcept {
  const unsigned threads = std::min(
      {most, kMaxThreads, velmox_core::parallel::usable_threads() - 1});
  if (threads == 0)
    return false;
  try {
    work_ = std::move(work);
    busy_ = std::make_unique<std::atomic<bool>[]>(ring_);
    for (; started_ < threads; ++started_)
      threads_[started_] = std::thread([this] { run(); });
  } catch (...) {
    // Fewer threads, or none.
  }
  return started_ > 0;
}

void ChunksAhead::enter(std::size_t chunk, bool wake) noexcept {
  std::size_t expected = chunk;
  // Taken by the taking thread: the threads start on the next one.
  next_.compare_exchange_strong(expected, chunk + 1, std::memory_order_relaxed);
  entered_.store(chunk + 1, std::memory_order_seq_cst);
  if (wake && waiting_.load(std::memory_order_seq_cst) != 0)
    entered_.notify_all();
}

void ChunksAhead::finish() noexcept {
  if (started_ == 0)
    return;
  stop_.store(true, std::memory_order_seq_cst);
  entered_.fetch_add(ring_, std::memory_order_seq_cst);
  entered_.notify_all();
  for (unsigned i = 0; i < started_; ++i)
    threads_[i].join();
  started_ = 0;
}

void ChunksAhead::run() noexcept {
  for (;;) {
    const std::size_t chunk = next_.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= chunks_ || stop_.load(std::memory_order_relaxed))
      return;
    // A chunk the taking thread has reached is left to it; one a whole ring
    // ahead of it waits for its place.
    std::size_t entered = entered_.load(std::memory_order_seq_cst);
    if (chunk < entered)
      continue;
    while (chunk + 1 >= entered + ring_) {
      waiting_.fetch_add(1, std::memory_order_seq_cst);
      entered_.wait(entered, std::memory_order_seq_cst);
      waiting_.fetch_sub(1, std::memory_order_seq_cst);
      if (stop_.load(std::memory_order_relaxed))
        return;
      entered = entered_.load(std::memory_order_seq_cst);
    }
    const std::size_t place = chunk % ring_;
    // The thread of the chunk a ring before may still be working here.
    bool idle = false;
    while (!busy_[place].compare_exchange_weak(idle, true,
                                               std::memory_order_acquire)) {
      idle = false;
      std::this_thread::yield();
    }
    // This thread may have been held up since it took the chunk, long enough
    // for the taking thread to leave it and for the place to hold a later
    // chunk that the taking thread reads now: a chunk left is not worked on.
    // (A thread that works on a later chunk here took the place after
    // seeing the taking thread past this one, so that is seen here too.)
    if (left(chunk)) {
      busy_[place].store(false, std::memory_order_release);
      continue;
    }
    work_(chunk, place);
    busy_[place].store(false, std::memory_order_release);
  }
}

} // namespace velmox_dwg
