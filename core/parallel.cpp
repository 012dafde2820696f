/*
 * Spreads the pieces of one job over a few threads. usable_threads bounds the count by the process
 * affinity or the hardware count, and workers_for keeps small jobs on the calling thread.
 * for_each_index hands out indices from a shared atomic counter. Threads share that counter, a
 * failure flag and, under a mutex, the lowest failing index with its exception, which is rethrown
 * after every thread is joined.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>  // sched_getaffinity
#endif

namespace velmox_core::parallel {
namespace {

// Below this much work in all, starting threads costs more than it saves.
constexpr std::size_t kThreadedBytes = std::size_t{1} << 20;

}  // namespace

unsigned usable_threads() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    // CPU_COUNT counts the CPUs in the affinity mask; the clamp keeps at least the caller's
    // thread, and 16 allowed CPUs give 8.
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&set), 1, static_cast<int>(kMaxWorkers)));
  }
#endif
  // hardware_concurrency returns 0 when it cannot tell; the clamp turns that into 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

unsigned workers_for(std::size_t pieces, std::size_t piece_bytes) noexcept {
  // Two or more pieces and at least 1 MiB in all are needed: 4 pieces of 256 KiB qualify, 4 of 200
  // KB do not; more than kThreadedBytes pieces also stay on one thread.
  if (pieces < 2 || piece_bytes == 0 || pieces > kThreadedBytes || pieces * piece_bytes < kThreadedBytes) return 1;
  return static_cast<unsigned>(std::min<std::size_t>(pieces, usable_threads()));
}

void for_each_index(std::size_t count, unsigned workers, FunctionRef<void(unsigned, std::size_t)> fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex guard;
  std::size_t failed_at = count;
  std::exception_ptr error;

  auto run = [&](unsigned worker) noexcept {
    // Once any piece fails, no thread takes another index; pieces already running finish.
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        fn(worker, i);
      } catch (...) {
        const std::lock_guard lock(guard);
        // Every index below i was taken earlier and runs to the end, so keeping the lowest failing
        // index rethrows what a sequential loop would meet first.
        if (i < failed_at) {
          failed_at = i;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };

  std::vector<std::jthread> threads;
  if (workers > 1) {
    try {
      threads.reserve(workers - 1);
      for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      // Fewer threads: the ones started and this one share the pieces.
    } catch (const std::bad_alloc&) {
    }
  }
  // The caller runs as worker 0, so even with no extra thread started every piece still runs.
  run(0);
  // Destroying the jthreads joins them, so no thread still writes error or failed_at when it is
  // read below.
  threads.clear();  // joins
  if (error) std::rethrow_exception(error);
}

}  // namespace velmox_core::parallel
