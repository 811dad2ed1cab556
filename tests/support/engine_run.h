// Runs either engine on a grid held in memory through the one runner,
// run_sight(), with the plan the core makes, and returns what it leaves over
// the whole grid, so that tests can compare engines bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fast/terrain.h"
#include "options.h"
#include "sight_run.h"

struct EngineGrid {
    int rows = 0, cols = 0;
    std::vector<float> elevation;  // row-major, row 0 north; NaN is null
    std::vector<int32_t> pattern;  // empty: no pattern; INT32_MIN is null
    double ns_res = 10.0, ew_res = 10.0;
};

// A run: the observer's cell and the options (their engine and pattern are
// the runner's to set: the engine asked for, a pattern when the grid has one).
struct EngineRun : core::Options {
    int row_viewpt = 0, col_viewpt = 0;
};

using core::Engine;

// What a run leaves over the whole grid, row-major: the result codes (0
// never reached, 1 hidden, 180 the observer, else the viewing angle) and the
// cells of the run's mode (binary cells as the floats 0 and 1; null NaN);
// and the messages it gave on the way.
struct EngineResult {
    std::vector<float> codes, cells;
    std::vector<std::string> messages;
};

// A run through run_sight(); threads only for the fast engine (0: one per
// core).  A run the core refuses or that fails is a test failure, and empty.
EngineResult run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run,
                        int threads = 0);

// The height mode on the fast engine: the height above its ground that each
// cell's target needs to be seen, 0 where it is seen; NaN where no sector
// reached the cell or no height will do.
std::vector<float> fast_needed_heights(const EngineGrid &grid, const EngineRun &run,
                                       int threads = 0);

// The run description the core plans for this grid and run, its eye set
// from the ground under the observer, for tests that drive the fast engine
// directly.
SightRun sight_run(const EngineGrid &grid, const EngineRun &run, int threads = 0);

// The fast engine's terrain for the run: the window it would read, filled
// from the grid.
fast::Terrain fast_terrain(const EngineGrid &grid, const SightRun &run);

// The empty text when two grids hold the same bits; otherwise where they
// first differ, for the failure message.
std::string first_difference(const std::vector<float> &a, const std::vector<float> &b, int cols);
