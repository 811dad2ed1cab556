// What plan() refuses before anything is read, and the grid's cells and
// windows that a plan stands on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plan.h"

namespace {

// Tests core::plan(), core::memory_problem(), core::cell_of() and core::window_around() on small
// made-up grids, without reading any elevation. The plan tests walk tables of cases: each one
// starts from default options, lets the case's function change them, and then checks either the
// exact refusal or the viewpoint and mode of the accepted run. The cell test compares positions
// with rows and columns worked out by hand, while the window test scans the whole grid by brute
// force. All the grids come from this helper, which fixes the south-west corner at (500, 2000) and
// makes the cells square.
core::Grid grid(int rows, int cols, double res = 10.0) {
    core::Grid g;
    g.rows = rows;
    g.cols = cols;
    g.ns_res = g.ew_res = res;
    g.west = 500.0;
    // East and north are computed once from the counts and res, so a test that overwrites ns_res
    // or ew_res afterwards leaves the bounds as they were.
    g.east = g.west + cols * res;
    g.south = 2000.0;
    g.north = g.south + rows * res;
    return g;
}

TEST(Plan, RefusesWhatCannotMakeARun) {
    struct Case {
        const char *what;
        core::Grid grid;
        core::Cell observer;
        // A plain function pointer takes only lambdas without captures. The loop calls it
        // unchecked, so a case with nothing to change passes a function that does nothing rather
        // than null.
        void (*ask)(core::Options &);
        const char *message;
    };
    const auto none = [](core::Options &) {};
    const Case cases[] = {
        {"no rows", grid(0, 5), {0, 0}, none, "The grid of 0 x 5 cells holds no cell"},
        {"no resolution",
         [] {
             // The helper gives both resolutions the same value, so a lambda called on the spot
             // spoils just one of them. The message then shows which comes first: ns_res 0, then
             // ew_res 10.
             core::Grid g = grid(5, 5);
             g.ns_res = 0.0;
             return g;
         }(),
         {2, 2},
         none,
         "The grid's resolutions 0 and 10 are not positive numbers"},
        {"resolution no number",
         [] {
             core::Grid g = grid(5, 5);
             // Comparisons with NaN are false, so a check for "zero or less" would let this one
             // through; it needs a case of its own.
             g.ew_res = std::nan("");
             return g;
         }(),
         {2, 2},
         none,
         "The grid's resolutions 10 and nan are not positive numbers"},
        {"observer north",
         grid(5, 6),
         {-1, 2},
         none,
         "Specified observer coordinate is outside current region bounds."},
        {"observer south",
         grid(5, 6),
         {5, 2},
         none,
         "Specified observer coordinate is outside current region bounds."},
        {"observer east",
         grid(5, 6),
         {2, 6},
         none,
         "Specified observer coordinate is outside current region bounds."},
        {"distance out of range",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) { o.max_dist = -1.0; },
         "Option <max_dist>: <-1> is outside the range 0-5000000"},
        {"eye height no number",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) { o.obs_elev = std::nan(""); },
         "Option <obs_elev>: <nan> is not a number"},
        {"eye beyond an int",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) { o.obs_elev = 3e9; },
         "obs_elev=3e+09 is beyond the +/-2147483647 that the line of sight can work with"},
        {"refraction without curvature",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) { o.refraction = 0.13; },
         "refraction= only lessens the earth's curvature: give -c with it"},
        {"curvature on no earth",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             o.curvature = true;
             o.earth_radius = 0.0;
         },
         "The earth radius 0 for the curvature is not a positive number"},
        {"viewing angles upside down",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             // The lower angle comes first, so 95 before 85 is the reversed order. Equal angles
             // are accepted, as the next test shows with 90 and 90.
             o.vertical = {true, 95.0, 85.0};
         },
         "vertical=95,85: the lower viewing angle comes first"},
        {"heights on the reference engine",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             // The reference engine is refused here because of the mode; the next test has the
             // same engine accepted with the binary mode.
             o.mode = core::Mode::height;
             o.engine = core::Engine::reference;
         },
         "mode=height needs the fast engine, which keeps the horizon; unset "
         "LOOKOUT_ENGINE=reference"},
        {"dem on the reference engine",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             o.mode = core::Mode::dem;
             o.engine = core::Engine::reference;
         },
         "mode=dem needs the fast engine, which keeps the horizon; unset "
         "LOOKOUT_ENGINE=reference"},
        {"target height in height mode",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             o.mode = core::Mode::height;
             o.tgt_elev = 2.0;
         },
         "tgt_elev= and mode=height cannot go together: the height mode finds the height a "
         "target needs"},
        {"target height in dem mode",
         grid(5, 5),
         {2, 2},
         [](core::Options &o) {
             o.mode = core::Mode::dem;
             // A negative height is refused as well, so a check for heights above zero would not
             // be enough.
             o.tgt_elev = -1.0;
         },
         "tgt_elev= and mode=dem cannot go together: the dem mode finds the height a target "
         "needs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::Options options;
        c.ask(options);
        const core::Expected<core::Plan> plan = core::plan(c.grid, c.observer, options);
        // A failed ASSERT leaves the whole test, not just this case, so problem() is not asked of
        // a plan that was accepted and the later cases are not run.
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.problem().kind, core::Problem::Kind::invalid);
        // The whole text is compared, including how numbers are printed (3e9 as 3e+09), so
        // rewording a message in plan() means changing its case here.
        EXPECT_EQ(plan.problem().message, c.message);
    }
}

TEST(Plan, TakesWhatEachEngineGives) {
    struct Case {
        const char *what;
        void (*ask)(core::Options &);
    };
    // Several cases are the accepted neighbours of refusals above. The last one puts the eye at
    // exactly -2147483647, the bound that the refusal of 3e9 names, so the limit itself has to be
    // allowed.
    const Case cases[] = {
        {"defaults", [](core::Options &) {}},
        {"binary on the reference engine",
         [](core::Options &o) {
             o.mode = core::Mode::binary;
             o.engine = core::Engine::reference;
         }},
        {"target height in angle mode", [](core::Options &o) { o.tgt_elev = 2.0; }},
        {"dem on the fast engine", [](core::Options &o) { o.mode = core::Mode::dem; }},
        {"refraction with curvature",
         [](core::Options &o) {
             o.curvature = true;
             o.refraction = 0.13;
         }},
        {"level viewing angles only",
         [](core::Options &o) {
             o.vertical = {true, 90.0, 90.0};
         }},
        {"eye below the ground", [](core::Options &o) { o.obs_elev = -2147483647.0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core::Options options;
        c.ask(options);
        // In a grid of 5 x 7 cells, row 4 and column 6 are the last ones, so a bounds check that
        // is off by one would refuse this observer.
        const core::Expected<core::Plan> plan = core::plan(grid(5, 7), {4, 6}, options);
        ASSERT_TRUE(plan.ok()) << plan.problem().message;
        EXPECT_EQ(plan->run.row_viewpt, 4);
        EXPECT_EQ(plan->run.col_viewpt, 6);
        EXPECT_EQ(plan->run.mode, options.mode);
        EXPECT_EQ(core::memory_problem(*plan), std::nullopt);
    }
}

TEST(Plan, MoreMemoryThanTheSystemHasIsAProblem) {
    core::Expected<core::Plan> plan = core::plan(grid(5, 5), {2, 2}, core::Options());
    ASSERT_TRUE(plan.ok());
    core::Plan huge = *plan;
    // memory_problem() goes by the plan's own figure, so raising it in a copy stands in for a huge
    // grid without allocating anything.
    huge.bytes = 1e300;
    const core::Outcome problem = core::memory_problem(huge);
    // An Outcome holds a value when something went wrong and is empty on success, the reverse of
    // Expected's ok().
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, core::Problem::Kind::memory);
}

// A position on the grid's bounds is inside it; one on the southern or
// eastern edge lies in the last row or column.
TEST(CellOf, WholeCellsFromTheNorthWestEdgesBoundsInside) {
    struct Case {
        double x, y;
        bool inside;
        int row, col;
    };
    const core::Grid g = grid(4, 6);  // x 500..560, y 2000..2040
    // Columns count from the west and rows from the north. For (559.99, 2000.01) that gives 59.99
    // / 10 and 39.99 / 10, so column 5 and row 3. At (560, 2000) the divisions give 6 and 4, one
    // past the end, and the result must be drawn back to 5 and 3. A point on an inner line, such
    // as (510, 2030), belongs to the cell south-east of it.
    const Case cases[] = {
        {500.0, 2040.0, true, 0, 0},        {559.99, 2000.01, true, 3, 5},
        {560.0, 2000.0, true, 3, 5},        {509.999, 2030.001, true, 0, 0},
        {510.0, 2030.0, true, 1, 1},        {499.999, 2020.0, false, 0, 0},
        {530.0, 2040.001, false, 0, 0},     {std::nan(""), 2020.0, false, 0, 0},
        {530.0, std::nan(""), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // No case expects -7, so a cell that cell_of() reports as inside but does not fill in
        // fails the checks below.
        core::Cell cell{-7, -7};
        ASSERT_EQ(core::cell_of(g, c.x, c.y, cell), c.inside);
        // For positions outside, the row and column in the table are mere fillers and are not
        // compared.
        if (!c.inside) continue;
        EXPECT_EQ(cell.row, c.row);
        EXPECT_EQ(cell.col, c.col);
    }
}

// The window holds every cell within reach and its neighbours, which the
// rules read, wherever the observer stands and whatever the cells' shape.
TEST(WindowAround, HoldsEveryCellInReachAndItsNeighbours) {
    struct Case {
        int rows, cols;
        double ns_res, ew_res, max_dist;
        core::Cell at;
    };
    // The cases vary one difficulty at a time: a reach between whole cells (95), a reach of
    // exactly ten cells from a corner, cells wider than high (200 reaches 20 rows but only 6
    // columns), a reach of zero, one far beyond the grid, and a grid of a single cell.
    const Case cases[] = {
        {40, 50, 10.0, 10.0, 95.0, {20, 25}}, {40, 50, 10.0, 10.0, 100.0, {0, 49}},
        {40, 50, 10.0, 30.0, 200.0, {39, 3}}, {40, 50, 25.0, 10.0, 0.0, {12, 12}},
        {40, 50, 10.0, 10.0, 1e6, {17, 31}},  {1, 1, 10.0, 10.0, 10000.0, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " within " << c.max_dist
                                        << " of " << c.at.row << "," << c.at.col);
        core::Grid g = grid(c.rows, c.cols);
        g.ns_res = c.ns_res;
        g.ew_res = c.ew_res;
        const core::Window w = core::window_around(g, c.at, c.max_dist);
        // The window must be clipped to the grid, even where the reach or the extra ring of
        // neighbours would go past an edge.
        EXPECT_GE(w.first_row, 0);
        EXPECT_GE(w.first_col, 0);
        EXPECT_LE(w.first_row + w.rows, c.rows);
        EXPECT_LE(w.first_col + w.cols, c.cols);
        for (int row = 0; row < c.rows; ++row)
            for (int col = 0; col < c.cols; ++col) {
                // The distance runs between cell centres in map units, with each axis scaled by
                // its own resolution, and does not depend on how window_around() finds its bounds.
                const double dist =
                    std::hypot((row - c.at.row) * c.ns_res, (col - c.at.col) * c.ew_res);
                // A cell at exactly max_dist counts as within reach, for example ten rows of 10
                // with a reach of 100.
                if (dist > c.max_dist) continue;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int r = row + dr, k = col + dc;
                        if (r < 0 || r >= c.rows || k < 0 || k >= c.cols) continue;
                        // Only a missing cell fails; a window larger than necessary would pass.
                        ASSERT_TRUE(w.holds(r, k)) << r << "," << k;
                    }
            }
    }
}

}  // namespace
