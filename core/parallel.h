// Independent pieces of one job spread over a few threads.
//
// Used where every piece writes only its own result, so that the outcome is
// the sequential one whatever the order in which the pieces run: the caller
// merges the results (and their errors) in index order afterwards.
#pragma once

#include <cstddef>

#include "core/function_ref.h"

namespace velmox_core::parallel {

/// Most threads a job uses, the calling one included.
inline constexpr unsigned kMaxWorkers = 8;

/// The threads this process may run on at once (its CPU affinity where the
/// system tells it), at most kMaxWorkers.
unsigned usable_threads() noexcept;

/// Threads worth using for `pieces` pieces of about `piece_bytes` bytes of
/// work each: one (the caller's) for small jobs, else up to
/// usable_threads(), never more than there are pieces.
unsigned workers_for(std::size_t pieces, std::size_t piece_bytes) noexcept;

/// Calls `fn(worker, i)` once for every i in [0, count), on `workers`
/// threads numbered 0 (the calling thread) to workers - 1; `worker` lets a
/// piece use scratch space of its own thread. Pieces are taken in
/// ascending order. If a piece throws, no piece above it is started, and
/// once all threads have stopped the exception of the lowest throwing piece
/// is rethrown. A thread that cannot be started leaves its share to the
/// others.
void for_each_index(std::size_t count, unsigned workers, FunctionRef<void(unsigned, std::size_t)> fn);

}  // namespace velmox_core::parallel
