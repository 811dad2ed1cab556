/*
 * Picks the engine the plan names and returns its outcome unchanged; anything but reference goes
 * to the fast engine, which alone receives threads.
 */
#include "run_sight.h"

#include "run_fast.h"

core::Outcome run_sight(const core::Plan &plan, core::ElevationSource &elevation,
                        core::PatternSource *pattern, core::RowSink &sink, core::Feedback &feedback,
                        int threads) {
    if (plan.options.engine == core::Engine::reference)
        return run_reference(plan, elevation, pattern, sink, feedback);
    return core::run_fast(plan, elevation, pattern, sink, feedback, threads);
}
