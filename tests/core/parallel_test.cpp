/*
 * Checks the thread-count choice and the parallel index loop. workers_for must return between 1
 * and kMaxWorkers and stay at 1 for the small or unsplittable jobs listed. for_each_index calls
 * the callback once per index with a worker number, and results are read only after it returns.
 * When callbacks throw, the error of the lowest throwing index must come out, whatever order the
 * workers ran in.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velmox_core::parallel::for_each_index;
using velmox_core::parallel::workers_for;

// Threaded rows bound w only by the piece count, not to one exact value; one piece of 1 GiB and
// 2^40 one-byte pieces must both stay on one worker.
TEST(ParallelWorkers, SmallJobsStayOnTheCallingThread) {
  struct Case {
    std::size_t pieces, piece_bytes;
    bool threaded;
  };
  const Case cases[] = {
      {0, 1 << 20, false},  {1, 1 << 30, false},      {2, 1000, false},
      {4, 256 << 10, true}, {1000, 256 << 10, true}, {std::size_t{1} << 40, 1, false},
  };
  for (const auto& c : cases) {
    const unsigned w = workers_for(c.pieces, c.piece_bytes);
    EXPECT_GE(w, 1u);
    EXPECT_LE(w, velmox_core::parallel::kMaxWorkers);
    if (c.threaded) {
      EXPECT_LE(w, c.pieces);
    } else {
      EXPECT_EQ(w, 1u) << c.pieces << " x " << c.piece_bytes;
    }
  }
}

TEST(ParallelForEach, EveryPieceRunsOnceOnAKnownWorker) {
  for (unsigned workers : {1u, 2u, 8u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{10000}}) {
      // The counters are atomic because indices run on several threads; by starts at 99, above
      // every worker count tried, and each slot is written only by the call for its own index.
      std::vector<std::atomic<int>> runs(count);
      std::vector<unsigned> by(count, 99);
      for_each_index(count, workers, [&](unsigned worker, std::size_t i) {
        runs[i].fetch_add(1);
        by[i] = worker;
      });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << workers << "/" << count << " at " << i;
        EXPECT_LT(by[i], workers);
      }
    }
  }
}

TEST(ParallelForEach, TheLowestThrowingPieceIsRethrown) {
  // Pieces 700 and 300 throw; whichever runs first, 300's error comes out,
  // and every piece below it has run.
  for (unsigned workers : {1u, 4u, 8u}) {
    std::vector<std::atomic<int>> runs(1000);
    try {
      for_each_index(1000, workers, [&](unsigned, std::size_t i) {
        runs[i].fetch_add(1);
        if (i == 300 || i == 700) throw std::runtime_error("piece " + std::to_string(i));
      });
      ADD_FAILURE() << "no exception with " << workers << " workers";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "piece 300");
    }
    // Pieces above 300 may or may not have run, so only 0 through 300 are checked.
    for (std::size_t i = 0; i <= 300; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

}  // namespace
