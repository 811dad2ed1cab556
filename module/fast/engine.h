/*
 * The fast engine: every cell of the window around the observer decided on
 * its own, on all threads, leaving the result the reference engine leaves.
 *
 * Entry contract: the caller describes the run (SightRun), makes a Terrain
 * for window_of(run), and fills its elevations (and, with a pattern, its
 * exclusions); decide() then returns the states of every window cell, and
 * result_code() turns a cell's state into the code the reference engine
 * leaves in its result store.  Progress goes to the feedback after each of
 * the sixteen sectors, as the reference engine reports it, and every tick
 * between; when the feedback asks to stop, decide() throws Cancelled.  No
 * host is called: memory the system cannot give is std::bad_alloc, threads
 * it cannot start a ThreadShortage.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include "feedback.h"
#include "parallel_for.h"
#include "sight_run.h"
#include "state_grid.h"
#include "terrain.h"

namespace fast {

/* The feedback asked the decision to stop. */
struct Cancelled {};

/* Threads the run asks for: run.threads, or one per core when that is 0. */
int engine_threads(const SightRun &run);

/* Allocates and clears the state grid (keeping its memory where that
 * holds the window) and decides the sixteen sectors into it.  With needed,
 * also the height above its ground that a target at each hidden cell needs
 * to be seen (float bits; infinity where none will do, 0 for visible
 * cells), for the height mode.  north_decided, unless empty, is called on
 * the calling thread with the state grid as soon as every cell north of
 * the observer's row is decided (and its needed height set), while the
 * sectors south of it are still being decided. */
void decide(const Terrain &terrain, StateGrid &state, core::Feedback &feedback,
            GridBuffer<uint32_t> *needed = nullptr,
            const std::function<void(const StateGrid &)> &north_decided = {});
/* The same into a state grid of its own. */
StateGrid decide(const Terrain &terrain, core::Feedback &feedback,
                 GridBuffer<uint32_t> *needed = nullptr,
                 const std::function<void(const StateGrid &)> &north_decided = {});

/* The result code of the window cell (row, col), row and col counted in
 * the region, from its states: 0.0 never reached, 1.0 hidden, else the
 * viewing angle (the observer's own cell is never reached: the driver marks
 * it).  Where no angle is read (t.angles_read false), a visible cell's code
 * only has to be told from those two, and it is one of them only looking
 * down more steeply than a tangent of -50 (atan(-50) * 57.325 + 90 > 1.1):
 * any other visible cell gets the level's code, 90, without the arc
 * tangent that is most of what a visible cell's code costs. */
inline float result_code(const Terrain &t, uint8_t s, int row, int col) {
    if (s & reached_hidden) return sight::hidden_code;
    if (s & reached_visible) {
        const int x = col - t.run.col_viewpt, y = t.run.row_viewpt - row;
        const double tangent = t.target_tangent(x, y);
        if (!t.angles_read && tangent > -50.0) return sight::visible_code(0.0);
        return sight::visible_code(std::atan(tangent));
    }
    return sight::unreached_code;
}
inline float result_code(const Terrain &t, const StateGrid &state, int row, int col) {
    return result_code(t,
                       state.at(static_cast<size_t>(row - t.window.first_row) * t.window.cols +
                                static_cast<size_t>(col - t.window.first_col)),
                       row, col);
}

}  // namespace fast
