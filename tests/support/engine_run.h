// Runs one of the two engines on a grid held in memory and returns what it
// leaves in the result store, so that tests can compare engines bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fast/terrain.h"
#include "sight_run.h"

struct EngineGrid {
    int rows = 0, cols = 0;
    std::vector<float> elevation;  // row-major, row 0 north; NaN is null
    std::vector<int32_t> pattern;  // empty: no pattern map
    double ns_res = 10.0, ew_res = 10.0;
};

struct EngineRun {
    int row_viewpt = 0, col_viewpt = 0;
    double obs_elev = 1.75;
    double max_dist = 10000.0;
    int docurv = 0;
    double ellps_a = 6370997.0;
    double tgt_elev = 0.0;
    double refraction = 0.0;
    bool exact_eye = false;
};

enum class Engine { reference, fast };

// The run description the module would make for this grid and run.
SightRun sight_run(const EngineGrid &grid, const EngineRun &run, int threads = 0);

// The fast engine's terrain for the run: the window it would read, filled
// from the grid.
fast::Terrain fast_terrain(const EngineGrid &grid, const SightRun &run);

// The result store after the sweep, cell by cell; threads only for the fast
// engine (0: one per core).
std::vector<float> run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run,
                              int threads = 0);

// The height above its ground that each cell's target needs to be seen, as
// the fast engine finds it for the height mode: 0 where seen already,
// infinity where no height will do, NaN where no sector reached the cell.
std::vector<float> fast_needed_heights(const EngineGrid &grid, const EngineRun &run,
                                       int threads = 0);

// Whether two result stores hold the same bits; otherwise where they first
// differ, for the failure message.
std::string first_difference(const std::vector<float> &a, const std::vector<float> &b, int cols);
