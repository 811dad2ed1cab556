/*
 * Many observers run at once: each on a worker thread of its own reading
 * only its own window, its view added into the sum as it finishes, so that
 * memory grows with the workers and their windows, not with the observers;
 * and, when asked, who sees whom.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fast/terrain.h"
#include "observers.h"
#include "visibility_sum.h"

namespace many {

/* Reads a window of the grid's elevations (window.cells() floats,
 * row-major, null as NaN). */
using WindowReader = std::function<void(const fast::Window &, float *)>;

/* How a run's threads are shared: observers worked on at once, and the
 * fast engine's threads for each. */
struct ThreadSplit {
    int workers = 1;
    int per_observer = 1;
};

/* threads: all the run may use (0: one per core the process may use). */
ThreadSplit split_threads(int threads, size_t observers);

/* Bytes a run needs at most: the sum's cells and, for each worker, the
 * largest of the views. */
double run_bytes(const SightGrid &grid, const std::vector<PlacedObserver> &observers,
                 const ThreadSplit &split);

/* Who sees whom: sees[i * n + j] is 1 when observer i sees observer j, the
 * point j's obs_elev above j's ground being the target. */
struct Intervisibility {
    size_t n = 0;
    std::vector<uint8_t> sees;
};

/* Runs every observer, adding its binary view into sum, and with pairs also
 * fills who sees whom.  reader_for(k) is the reader of worker k, made for
 * every worker on the calling thread before any starts; progress(done,
 * total) is called on the calling thread as observers finish (the engine
 * reports nothing of its own).  A failure on a worker (an exception) stops
 * the others and is thrown here once all have stopped. */
void run_observers(const std::vector<PlacedObserver> &observers, const ThreadSplit &split,
                   const std::function<WindowReader(int worker)> &reader_for, VisibilitySum &sum,
                   Intervisibility *pairs, const std::function<void(int, int)> &progress);

}  // namespace many
