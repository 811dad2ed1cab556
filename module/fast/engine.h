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

/* Clears the state grid and decides the sixteen sectors into it.  With
 * needed, also the height above its ground that a target at each hidden
 * cell needs to be seen (float bits; infinity where none will do, 0 for
 * visible cells), for the height mode.  north_decided, unless empty, is
 * called on the calling thread with the state grid as soon as every cell
 * north of the observer's row is decided (and its needed height set),
 * while the sectors south of it are still being decided. */
StateGrid decide(const Terrain &terrain, core::Feedback &feedback,
                 GridBuffer<uint32_t> *needed = nullptr,
                 const std::function<void(const StateGrid &)> &north_decided = {});

/* The result code of the window cell (row, col), row and col counted in
 * the region, from its states: 0.0 never reached, 1.0 hidden, else the
 * viewing angle (the observer's own cell is never reached: the driver marks
 * it). */
inline float result_code(const Terrain &t, uint8_t s, int row, int col) {
    if (s & reached_hidden) return sight::hidden_code;
    if (s & reached_visible)
        return sight::visible_code(
            t.target_inclination(col - t.run.col_viewpt, t.run.row_viewpt - row));
    return sight::unreached_code;
}
inline float result_code(const Terrain &t, const StateGrid &state, int row, int col) {
    return result_code(t,
                       state.at(static_cast<size_t>(row - t.window.first_row) * t.window.cols +
                                static_cast<size_t>(col - t.window.first_col)),
                       row, col);
}

}  // namespace fast
