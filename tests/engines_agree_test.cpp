// The fast engine against the reference engine, bit for bit, on many small
// generated grids: every kind of terrain the rules treat specially, crossed
// with observers in the centre, on the edges and in the corners, and with
// the run options that change the arithmetic or the result's cells; and the
// modes only the fast engine gives (height, dem) against the rules and
// against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine_run.h"
#include "fast/engine.h"
#include "fractal_terrain.h"
#include "mode_table.h"

namespace {

const float null_elevation = std::numeric_limits<float>::quiet_NaN();
const int32_t null_pattern = std::numeric_limits<int32_t>::min();

struct Terrain {
    std::string name;
    std::function<EngineGrid(int rows, int cols)> make;
};

EngineGrid fractal(int rows, int cols, uint64_t seed, double roughness) {
    EngineGrid g;
    g.rows = rows;
    g.cols = cols;
    g.elevation = lookout::fractal_terrain(rows, cols, seed, roughness, 60.0);
    for (float &z : g.elevation) z += 100.0f;
    return g;
}

// Terraces of whole metres: many cells exactly at the eye's height and many
// exactly equal inclinations along rays and across columns.
EngineGrid plateaus(int rows, int cols, uint64_t seed) {
    EngineGrid g = fractal(rows, cols, seed, 0.5);
    for (float &z : g.elevation) z = std::floor(z / 8.0f) * 8.0f;
    return g;
}

// Towers far higher than their distance from one another: pieces and points
// steeper than 45 degrees, where tangents are not compared without dividing.
EngineGrid towers(int rows, int cols, uint64_t seed) {
    EngineGrid g = fractal(rows, cols, seed, 0.6);
    for (size_t i = 0; i < g.elevation.size(); i += 37) g.elevation[i] += 400.0f;
    return g;
}

EngineGrid flat(int rows, int cols) {
    EngineGrid g;
    g.rows = rows;
    g.cols = cols;
    g.elevation.assign(static_cast<size_t>(rows) * cols, 100.0f);
    return g;
}

// A tiny generator for the scatter of nulls and pattern values.
uint64_t mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ull;
    return v ^ (v >> 33);
}

EngineGrid scattered_nulls(int rows, int cols, uint64_t seed) {
    EngineGrid g = fractal(rows, cols, seed, 0.6);
    for (size_t i = 0; i < g.elevation.size(); ++i)
        if (mix(seed * 1000003 + i) % 9 == 0) g.elevation[i] = null_elevation;
    return g;
}

EngineGrid clustered_nulls(int rows, int cols, uint64_t seed) {
    EngineGrid g = fractal(rows, cols, seed, 0.5);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if ((r / 5 + c / 7 + static_cast<int>(seed)) % 4 == 0)
                g.elevation[static_cast<size_t>(r) * cols + c] = null_elevation;
    return g;
}

// Nulls only where reprojection leaves them, in two corners: the nearer
// cells of most rays hold none, the farther ones of a few do.
EngineGrid null_corners(int rows, int cols, uint64_t seed) {
    EngineGrid g = fractal(rows, cols, seed, 0.55);
    const int cut = (rows + cols) / 5;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (r + c < cut || (rows - 1 - r) + (cols - 1 - c) < cut / 2)
                g.elevation[static_cast<size_t>(r) * cols + c] = null_elevation;
    return g;
}

const std::vector<Terrain> &terrains() {
    static const std::vector<Terrain> all = {
        {"smooth fractal", [](int r, int c) { return fractal(r, c, 1, 0.45); }},
        {"rough fractal", [](int r, int c) { return fractal(r, c, 2, 0.75); }},
        {"fractal seed 3", [](int r, int c) { return fractal(r, c, 3, 0.6); }},
        {"fractal seed 4", [](int r, int c) { return fractal(r, c, 4, 0.55); }},
        {"plateaus", [](int r, int c) { return plateaus(r, c, 5); }},
        {"plateaus seed 6", [](int r, int c) { return plateaus(r, c, 6); }},
        {"flat", [](int r, int c) { return flat(r, c); }},
        {"towers", [](int r, int c) { return towers(r, c, 8); }},
        {"scattered nulls", [](int r, int c) { return scattered_nulls(r, c, 7); }},
        {"clustered nulls", [](int r, int c) { return clustered_nulls(r, c, 1); }},
        {"null corners", [](int r, int c) { return null_corners(r, c, 9); }},
    };
    return all;
}

struct OptionSet {
    std::string name;
    std::function<void(EngineGrid &, EngineRun &)> apply;
};

void pattern_of(EngineGrid &g, uint64_t seed) {
    g.pattern.resize(g.elevation.size());
    for (size_t i = 0; i < g.pattern.size(); ++i) {
        const uint64_t v = mix(seed * 7919 + i) % 10;
        g.pattern[i] = v == 0 ? 0 : v == 1 ? null_pattern : static_cast<int32_t>(v % 3);
    }
}

const std::vector<OptionSet> &option_sets() {
    static const std::vector<OptionSet> all = {
        {"defaults", [](EngineGrid &, EngineRun &) {}},
        {"tall observer", [](EngineGrid &, EngineRun &r) { r.obs_elev = 30.0; }},
        {"below ground", [](EngineGrid &, EngineRun &r) { r.obs_elev = -25.0; }},
        {"huge height", [](EngineGrid &, EngineRun &r) { r.obs_elev = 1.0e6; }},
        {"distance cut", [](EngineGrid &, EngineRun &r) { r.max_dist = 140.0; }},
        {"distance on a cell", [](EngineGrid &, EngineRun &r) { r.max_dist = 100.0; }},
        {"curvature",
         [](EngineGrid &g, EngineRun &r) {
             g.ns_res = g.ew_res = 900.0;
             r.max_dist = 5000000.0;
             r.curvature = true;
         }},
        {"wide cells", [](EngineGrid &g, EngineRun &) { g.ew_res = 30.0; }},
        {"tall cells",
         [](EngineGrid &g, EngineRun &r) {
             g.ns_res = 25.0;
             r.max_dist = 400.0;
         }},
        {"pattern", [](EngineGrid &g, EngineRun &) { pattern_of(g, 11); }},
        {"target above ground", [](EngineGrid &, EngineRun &r) { r.tgt_elev = 10.0; }},
        {"target below ground", [](EngineGrid &, EngineRun &r) { r.tgt_elev = -3.5; }},
        {"exact eye",
         [](EngineGrid &, EngineRun &r) {
             r.obs_elev = 1.6;
             r.exact_eye = true;
         }},
        {"refraction",
         [](EngineGrid &g, EngineRun &r) {
             g.ns_res = g.ew_res = 900.0;
             r.max_dist = 5000000.0;
             r.curvature = true;
             r.refraction = 0.13;
         }},
        {"target, exact eye and pattern",
         [](EngineGrid &g, EngineRun &r) {
             pattern_of(g, 13);
             r.tgt_elev = 2.0;
             r.obs_elev = 7.3;
             r.exact_eye = true;
             r.max_dist = 180.0;
         }},
        {"pattern and cut",
         [](EngineGrid &g, EngineRun &r) {
             pattern_of(g, 12);
             r.max_dist = 120.0;
         }},
        {"binary", [](EngineGrid &, EngineRun &r) { r.mode = core::Mode::binary; }},
        {"nearest cells left out", [](EngineGrid &, EngineRun &r) { r.min_dist = 55.0; }},
        {"azimuths through north",
         [](EngineGrid &, EngineRun &r) {
             r.azimuth = {true, 300.0, 45.0};
         }},
        {"viewing angles",
         [](EngineGrid &, EngineRun &r) {
             r.obs_elev = 20.0;
             r.vertical = {true, 85.0, 89.5};
         }},
        {"binary within limits, pattern and target",
         [](EngineGrid &g, EngineRun &r) {
             pattern_of(g, 14);
             r.mode = core::Mode::binary;
             r.tgt_elev = 4.0;
             r.min_dist = 30.0;
             r.azimuth = {true, 20.0, 250.0};
             r.vertical = {true, 80.0, 95.0};
         }},
    };
    return all;
}

struct Observer {
    std::string name;
    double row_at, col_at;  // fractions of the grid, 1.0 the last row or column
};

const std::vector<Observer> &observers() {
    static const std::vector<Observer> all = {
        {"centre", 0.5, 0.5},
        {"off centre", 0.3, 0.62},
        {"north edge", 0.0, 0.4},
        {"south edge", 1.0, 0.55},
        {"west edge", 0.45, 0.0},
        {"east edge", 0.6, 1.0},
        {"north-west corner", 0.0, 0.0},
        {"south-east corner", 1.0, 1.0},
        {"north-east corner", 0.0, 1.0},
        {"south-west corner", 1.0, 0.0},
    };
    return all;
}

// The dem a run's heights make: the ground plus the height, added in double
// and rounded once to float, null where the height is.
std::vector<float> ground_plus(const EngineGrid &grid, const std::vector<float> &heights) {
    std::vector<float> dem(heights.size(), null_elevation);
    for (size_t i = 0; i < heights.size(); ++i)
        if (!std::isnan(heights[i]))
            dem[i] = static_cast<float>(static_cast<double>(grid.elevation[i]) + heights[i]);
    return dem;
}

// The fast engine leaves the reference engine's codes and cells, bit for
// bit, and says what it says, on every thread count.  The modes that find
// the height a target needs (all but those with a target height) take their
// own way through it, settling no run of hidden cells at once: their codes
// too are the reference engine's, and the dem is the ground plus the height.
void expect_same(const EngineGrid &grid, const EngineRun &run, const std::string &what,
                 std::initializer_list<int> thread_counts = {1, 4}) {
    const EngineResult reference = run_engine(Engine::reference, grid, run);
    for (int threads : thread_counts) {
        SCOPED_TRACE(testing::Message() << what << ", " << threads << " threads");
        const EngineResult fast = run_engine(Engine::fast, grid, run, threads);
        EXPECT_EQ(first_difference(reference.codes, fast.codes, grid.cols), "") << "codes";
        EXPECT_EQ(first_difference(reference.cells, fast.cells, grid.cols), "") << "cells";
        EXPECT_EQ(reference.messages, fast.messages);
        if (run.tgt_elev != 0.0) continue;
        EngineRun heights = run;
        heights.mode = core::Mode::height;
        const EngineResult height = run_engine(Engine::fast, grid, heights, threads);
        heights.mode = core::Mode::dem;
        const EngineResult dem = run_engine(Engine::fast, grid, heights, threads);
        EXPECT_EQ(first_difference(reference.codes, height.codes, grid.cols), "") << "height codes";
        EXPECT_EQ(first_difference(reference.codes, dem.codes, grid.cols), "") << "dem codes";
        EXPECT_EQ(first_difference(ground_plus(grid, height.cells), dem.cells, grid.cols), "")
            << "dem cells";
    }
}

EngineRun observer_at(const EngineGrid &grid, const Observer &o) {
    EngineRun run;
    run.row_viewpt = static_cast<int>(o.row_at * (grid.rows - 1) + 0.5);
    run.col_viewpt = static_cast<int>(o.col_at * (grid.cols - 1) + 0.5);
    return run;
}

TEST(EnginesAgree, AcrossTerrainsObserversAndOptions) {
    for (const Terrain &terrain : terrains())
        for (const OptionSet &options : option_sets())
            for (const Observer &observer : observers()) {
                EngineGrid grid = terrain.make(23, 31);
                EngineRun run = observer_at(grid, observer);
                options.apply(grid, run);
                const size_t at = static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt;
                if (std::isnan(grid.elevation[at])) grid.elevation[at] = 120.0f;
                expect_same(grid, run, terrain.name + ", " + options.name + ", " + observer.name);
            }
}

TEST(EnginesAgree, LargerGrids) {
    for (uint64_t seed : {21u, 22u, 23u}) {
        EngineGrid grid = fractal(97, 83, seed, 0.55 + 0.05 * static_cast<double>(seed % 3));
        EngineRun run;
        run.row_viewpt = 40 + static_cast<int>(seed);
        run.col_viewpt = 37;
        run.obs_elev = 10.0;
        expect_same(grid, run, "fractal 97 x 83 seed " + std::to_string(seed));
    }
}

// Far from the observer the sweep follows orientations along a column by a
// series, started again from an exact one every 256 cells (which
// column_orientations_test checks on its own): grids with columns beyond 64
// cells away and columns more than 256 cells long.
TEST(EnginesAgree, FarAndLongColumns) {
    struct Case {
        std::string name;
        EngineGrid grid;
        int row, col;
    };
    const std::vector<Case> cases = {
        {"fractal 270 x 560 from the south-west corner", fractal(270, 560, 51, 0.6), 269, 0},
        {"scattered nulls 120 x 330 off centre", scattered_nulls(120, 330, 2), 80, 110},
        {"terraced 40 x 700 from the west edge", plateaus(40, 700, 52), 20, 0},
    };
    for (Case c : cases) {
        EngineRun run;
        run.row_viewpt = c.row;
        run.col_viewpt = c.col;
        c.grid.elevation[static_cast<size_t>(c.row) * c.grid.cols + c.col] = 120.0f;
        run.obs_elev = 12.0;
        run.max_dist = 1.0e6;
        expect_same(c.grid, run, c.name, {1, 5});
    }
}

// A local question on a larger region: only the window within reach of the
// observer is read and decided, wherever the observer stands.
TEST(EnginesAgree, WindowWithinReach) {
    EngineGrid grid = fractal(151, 139, 41, 0.6);
    for (const Observer &observer : observers()) {
        EngineRun run = observer_at(grid, observer);
        run.obs_elev = 15.0;
        run.max_dist = 230.0;
        expect_same(grid, run, "fractal 151 x 139 within 230, " + observer.name, {3});
    }
}

// The height mode: the height a hidden cell's target needs, checked with
// the reference engine's own rules: a target 1 mm higher is seen, 1 mm
// lower is not.  Visible cells need nothing.
TEST(EnginesAgree, NeededHeightsAgreeWithTheRules) {
    struct Case {
        std::string what;
        EngineGrid grid;
        EngineRun run;
    };
    std::vector<Case> cases;
    cases.push_back({"rough fractal", fractal(29, 33, 2, 0.75), {}});
    cases.back().run.row_viewpt = 14;
    cases.back().run.col_viewpt = 16;
    cases.push_back({"plateaus, off centre, curvature", plateaus(27, 31, 6), {}});
    cases.back().run.row_viewpt = 7;
    cases.back().run.col_viewpt = 22;
    cases.back().run.obs_elev = 4.0;
    cases.back().grid.ns_res = cases.back().grid.ew_res = 900.0;
    cases.back().run.max_dist = 5000000.0;
    cases.back().run.curvature = true;
    cases.back().run.refraction = 0.13;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> needed = fast_needed_heights(c.grid, c.run, 3);
        const std::vector<float> seen = run_engine(Engine::reference, c.grid, c.run).codes;
        size_t checked = 0;
        for (size_t i = 0; i < needed.size(); i += 7) {
            if (std::isnan(needed[i])) continue;  // never reached, or no height will do
            if (needed[i] == 0.0f) {
                EXPECT_NE(seen[i], 1.0f) << "cell " << i << " needs nothing but is hidden";
                continue;
            }
            if (needed[i] < 0.01f) continue;
            for (double mm : {0.001, -0.001}) {
                EngineRun target = c.run;
                target.tgt_elev = needed[i] + mm;
                const float code = run_engine(Engine::reference, c.grid, target).codes[i];
                EXPECT_EQ(mm > 0, code != 1.0f) << "cell " << i << " needing " << needed[i]
                                                << " m, with a target " << mm * 1000 << " mm off";
            }
            ++checked;
        }
        EXPECT_GT(checked, 10u);
    }
}

// The heights a target needs are the horizon's thresholds, which slices of
// other widths would round otherwise: they, and the dem made of them, are
// the same, bit for bit, whatever the number of threads.
TEST(EnginesAgree, NeededHeightsWhateverTheThreads) {
    EngineGrid nulls = scattered_nulls(203, 187, 4);
    pattern_of(nulls, 3);
    nulls.elevation[140 * 187 + 151] = 120.0f;
    for (const EngineGrid &grid : {fractal(301, 287, 5, 0.7), nulls})
        for (core::Mode mode : {core::Mode::height, core::Mode::dem}) {
            EngineRun run;
            run.row_viewpt = 140;
            run.col_viewpt = 151;
            run.mode = mode;
            const EngineResult one = run_engine(Engine::fast, grid, run, 1);
            for (int threads : {2, 5, 16}) {
                SCOPED_TRACE(testing::Message()
                             << grid.rows << " x " << grid.cols << ", mode "
                             << core::mode_info(mode).name << ", " << threads << " threads");
                const EngineResult many = run_engine(Engine::fast, grid, run, threads);
                EXPECT_EQ(first_difference(one.codes, many.codes, grid.cols), "");
                EXPECT_EQ(first_difference(one.cells, many.cells, grid.cols), "");
            }
        }
}

// Many threads cut every sector into several slices, each swept with a
// margin of blockers around it: a grid big enough for slices of some width.
TEST(EnginesAgree, SectorsInSlices) {
    EngineGrid grid = plateaus(161, 173, 31);
    for (size_t i = 0; i < grid.elevation.size(); i += 97) grid.elevation[i] = null_elevation;
    EngineRun run;
    run.row_viewpt = 70;
    run.col_viewpt = 90;
    run.obs_elev = 4.0;
    grid.elevation[static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt] = 120.0f;
    expect_same(grid, run, "terraced 161 x 173 with nulls", {2, 7, 16});
}

// The rows north of the observer are written while the southern sectors
// are still being decided: when they are handed over, their states (and
// needed heights) must already be final.
TEST(EnginesAgree, NorthIsDecidedWhenHandedOver) {
    struct Case {
        int rows, cols, row, col, threads;
    };
    for (const Case c : {Case{90, 70, 45, 35, 16}, Case{90, 70, 45, 35, 3}, Case{90, 70, 1, 60, 7},
                         Case{90, 70, 88, 3, 5}, Case{40, 50, 0, 20, 4}, Case{30, 30, 29, 29, 1}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", observer " << c.row
                                        << "," << c.col << ", " << c.threads << " threads");
        const EngineGrid grid = fractal(c.rows, c.cols, 23, 0.7);
        EngineRun run;
        run.row_viewpt = c.row;
        run.col_viewpt = c.col;
        const fast::Terrain t = fast_terrain(grid, sight_run(grid, run, c.threads));
        const size_t north = static_cast<size_t>(c.row - t.window.first_row) * t.window.cols;
        std::vector<uint8_t> states;
        std::vector<uint32_t> heights;
        int handed = 0;
        fast::GridBuffer<uint32_t> needed;
        core::Feedback quiet;
        const fast::StateGrid state =
            fast::decide(t, quiet, &needed, [&](const fast::StateGrid &decided) {
                ++handed;
                for (size_t i = 0; i < north; ++i) states.push_back(decided.at(i));
                heights.assign(needed.data(), needed.data() + north);
            });
        EXPECT_EQ(1, handed);
        std::vector<uint8_t> final_states;
        for (size_t i = 0; i < north; ++i) final_states.push_back(state.at(i));
        EXPECT_EQ(states, final_states);
        EXPECT_TRUE(std::equal(heights.begin(), heights.end(), needed.data()));
    }
}

TEST(EnginesAgree, DegenerateRegions) {
    struct Shape {
        int rows, cols, row, col;
    };
    for (const Shape &s :
         {Shape{1, 1, 0, 0}, Shape{1, 17, 0, 5}, Shape{1, 17, 0, 16}, Shape{19, 1, 7, 0},
          Shape{19, 1, 0, 0}, Shape{2, 2, 1, 0}, Shape{3, 40, 1, 20}, Shape{40, 3, 20, 2}}) {
        EngineGrid grid = fractal(s.rows, s.cols, 9, 0.6);
        EngineRun run;
        run.row_viewpt = s.row;
        run.col_viewpt = s.col;
        expect_same(grid, run, std::to_string(s.rows) + " x " + std::to_string(s.cols));
    }
}

}  // namespace
