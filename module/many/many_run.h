/*
 * Many observers run at once: each observer's plan run by the fast engine
 * on a worker, in grids the worker keeps from one observer to the next,
 * its rows added into the sum as they come; neighbours run one after the
 * other, the elevations around them read once for all of them; so that
 * memory grows with the workers and their windows, not with the
 * observers, and an observer costs little beyond the cells in its reach.
 * And, when asked, who sees whom.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "feedback.h"
#include "observers.h"
#include "problem.h"
#include "visibility_sum.h"

namespace many {

/* Reads a window of the grid's elevations (window.cells() floats,
 * row-major, null as NaN). */
using WindowReader = std::function<void(const core::Window &, float *)>;

/* How a run's threads are shared: observers worked on at once, and the
 * fast engine's threads for each. */
struct ThreadSplit {
    int workers = 1;
    int per_observer = 1;
};

/* threads: all the run may use (0: one per core the process may use). */
ThreadSplit split_threads(int threads, size_t observers);

/* Bytes a run needs at most: the sum's cells; for each worker, the
 * largest of the views (with pairs, a copy of its elevations besides); and
 * the elevations read for neighbours, a few of the largest boxes around
 * them. */
double run_bytes(const core::Grid &grid, const std::vector<PlacedObserver> &observers,
                 const ThreadSplit &split, bool pairs);

/* Who sees whom: sees[i * n + j] is 1 when observer i sees observer j, the
 * point j's obs_elev above j's ground being the target. */
struct Intervisibility {
    size_t n = 0;
    std::vector<uint8_t> sees;
};

/* Runs every observer, adding its binary view into sum, and with pairs also
 * fills who sees whom.  reader_for(k) is the reader of worker k, made for
 * every worker on the calling thread before any starts.  The feedback hears
 * the share of observers done, on the calling thread (the engine's own
 * progress is not reported), and may cancel.  A problem of one observer's
 * run (or a cancel) stops the others and is returned; a failure on a worker
 * (an exception) is thrown here once all have stopped. */
core::Outcome run_observers(const std::vector<PlacedObserver> &observers, const ThreadSplit &split,
                            const std::function<WindowReader(int worker)> &reader_for,
                            VisibilitySum &sum, Intervisibility *pairs, core::Feedback &feedback);

}  // namespace many
