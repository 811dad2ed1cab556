/*
 * A plan run by the fast engine: only the window of rows and columns that
 * can matter is read, straight into memory; the sectors are decided on all
 * threads; result rows are made a band at a time on worker threads and put
 * into the sink in order, the rows outside the window as nulls, those north
 * of the observer while the southern sectors are still being decided.
 */
#pragma once

#include <memory>

#include "feedback.h"
#include "plan.h"
#include "run_io.h"

namespace core {

/* The grids of a run, kept for the next by a caller that runs plan after
 * plan (many observers on one worker): each run works in the last one's
 * memory, grown where its window is larger, instead of asking the system
 * for every grid and faulting it in again.  Used by one run at a time. */
class RunMemory {
public:
    RunMemory();
    ~RunMemory();
    RunMemory(const RunMemory &) = delete;
    RunMemory &operator=(const RunMemory &) = delete;

    /* The elevations of a box of the region (row-major, row 0 north),
     * which the caller holds until use_box({}, nullptr): the runs whose
     * windows lie in it read them there and not from their source, in
     * place where the window has the box's columns. */
    void use_box(const Window &box, const float *cells);

    struct Grids;
    Grids &grids() { return *grids_; }

private:
    std::unique_ptr<Grids> grids_;
};

/* Runs the plan: pattern is null without a pattern; threads 0 for one per
 * core this process may use.  Problems: the memory the plan needs, a null
 * ground or an eye beyond reach under the observer, threads that cannot be
 * started, a cancel.  What the sources and the sink throw goes through.
 * With kept, the run works in its grids and leaves them there; without, in
 * grids of its own, whose rows go back to the system as they are written. */
Outcome run_fast(const Plan &plan, ElevationSource &elevation, PatternSource *pattern,
                 RowSink &sink, Feedback &feedback, int threads, RunMemory *kept = nullptr);

/* The messages every run gives before it reads a cell, and the eye's once
 * the ground under the observer is known; both engines say them. */
std::string distance_message(const Plan &plan);

/* The problem of a run the feedback stopped. */
Problem cancelled_problem();

}  // namespace core
