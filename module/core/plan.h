/*
 * plan(): a line of sight made ready, once, from the grid, the observer's
 * cell and the options, every check done: a plan, or the problem that
 * stops it.  A plan is run by run_sight() (the module's runner) or, for the
 * fast engine alone, by core::run_fast().
 *
 * Entry contract: grid of at least one cell with positive resolutions;
 * observer a cell of it; options as option_table.h describes them.  What
 * plan() cannot know, the ground under the observer (null, or an eye
 * beyond the engines' reach), is the run's problem.
 */
#pragma once

#include "grid.h"
#include "options.h"
#include "problem.h"
#include "sight_run.h"

namespace core {

struct Plan {
    Options options;
    Grid grid;
    Cell observer;
    /* The run in the engines' terms; its eye is set when the ground under
     * the observer is read. */
    SightRun run;
    /* The cells the fast engine reads (the reference engine reads every
     * cell of the grid). */
    Window window;
    /* Bytes the fast engine needs for the window's grids. */
    double bytes = 0.0;
};

Expected<Plan> plan(const Grid &grid, Cell observer, const Options &options);

/* The problem of a plan the system has not the memory for (available
 * memory, within the address-space limit), or none. */
Outcome memory_problem(const Plan &plan);

/* Why that obs_elev (as typed: text) cannot make a run, or the empty text:
 * the engines hold the eye elevation in an int. */
std::string obs_elev_problem(double obs_elev, const std::string &text);

}  // namespace core
