/*
 * A plan run by the fast engine: only the window of rows and columns that
 * can matter is read, straight into memory; the sectors are decided on all
 * threads; result rows are made a band at a time on worker threads and put
 * into the sink in order, the rows outside the window as nulls, those north
 * of the observer while the southern sectors are still being decided.
 */
#pragma once

#include "feedback.h"
#include "plan.h"
#include "run_io.h"

namespace core {

/* Runs the plan: pattern is null without a pattern; threads 0 for one per
 * core this process may use.  Problems: the memory the plan needs, a null
 * ground or an eye beyond reach under the observer, threads that cannot be
 * started, a cancel.  What the sources and the sink throw goes through. */
Outcome run_fast(const Plan &plan, ElevationSource &elevation, PatternSource *pattern,
                 RowSink &sink, Feedback &feedback, int threads);

/* The messages every run gives before it reads a cell, and the eye's once
 * the ground under the observer is known; both engines say them. */
std::string distance_message(const Plan &plan);

/* The problem of a run the feedback stopped. */
Problem cancelled_problem();

}  // namespace core
