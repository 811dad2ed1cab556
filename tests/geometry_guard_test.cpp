// The differential tests are only as strong as their power to tell the
// engines apart.  This program's sight core (the fast engine, its runner and
// the result values) is built against a copy of the sight geometry whose
// result code uses 180/pi degrees per radian instead of the module's 57.325,
// the kind of well-meant fix that would change every answer; the reference
// engine keeps the real one.  Run side by side through the one runner, the
// comparison must catch it.
#include <gtest/gtest.h>

#include <vector>

#include "engine_run.h"
#include "fractal_terrain.h"

TEST(GeometryGuard, AFastEngineOnAnAlteredGeometryDisagrees) {
    EngineGrid grid;
    grid.rows = 31;
    grid.cols = 37;
    grid.elevation = lookout::fractal_terrain(grid.rows, grid.cols, 5, 0.6, 60.0);
    EngineRun run;
    run.row_viewpt = 15;
    run.col_viewpt = 18;
    run.obs_elev = 20.0;

    const std::vector<float> reference = run_engine(Engine::reference, grid, run).codes;
    const std::vector<float> fast = run_engine(Engine::fast, grid, run, 2).codes;
    EXPECT_NE(first_difference(reference, fast, grid.cols), "");

    // Only the angles moved: the same cells are visible, hidden, unreached.
    for (size_t i = 0; i < reference.size(); ++i) {
        const bool angle = reference[i] != 0.0f && reference[i] != 1.0f;
        ASSERT_EQ(angle, fast[i] != 0.0f && fast[i] != 1.0f) << "cell " << i;
        if (!angle) {
            EXPECT_EQ(reference[i], fast[i]) << "cell " << i;
        }
    }
}
