/*
 * The one runner every front door calls: a plan run by the engine it names,
 * its cells read from the sources and its rows put into the sink.  Both
 * engines leave the same rows, bit for bit, and say the same things on the
 * way.
 */
#pragma once

#include "feedback.h"
#include "plan.h"
#include "run_io.h"

/* pattern: null without a pattern; threads (the fast engine's): 0 for one
 * per core. */
core::Outcome run_sight(const core::Plan &plan, core::ElevationSource &elevation,
                        core::PatternSource *pattern, core::RowSink &sink, core::Feedback &feedback,
                        int threads = 0);

/* The reference engine's run: the grids copied into scratch segment stores
 * a row at a time, the sector sweep, and the result store's rows. */
core::Outcome run_reference(const core::Plan &plan, core::ElevationSource &elevation,
                            core::PatternSource *pattern, core::RowSink &sink,
                            core::Feedback &feedback);
