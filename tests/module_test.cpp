// Whole runs of the lookout program in throw-away workspaces: grids whose
// answer is known without the engine, the refusals of the command line, and
// a run on the real elevation model with the result map's metadata.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "paths.h"
#include "test_workspace.h"

using namespace lookout_test;

namespace {

// 13 x 13 cells of 10 m north-south by 20 m east-west in UTM 16N.
constexpr int kRows = 13, kCols = 13;
// The region runs from 500000 to 500260 east and from 4099870 to 4100000 north. Cells are twice as
// wide as high, so mixing up rows and columns changes the distances and the codes.
constexpr double kNorth = 4100000.0, kWest = 500000.0, kNsRes = 10.0, kEwRes = 20.0;

TestGrid test_grid() { return {kRows, kCols, kNorth, kWest, kNsRes, kEwRes}; }

// The coordinates option naming the centre of a cell.
std::string at_cell(int row, int col) {
    char text[64];
    snprintf(text, sizeof text, "coordinates=%.1f,%.1f", kWest + (col + 0.5) * kEwRes,
             kNorth - (row + 0.5) * kNsRes);
    return text;
}

// The code of a cell seen at its true distance from an eye at the integer
// elevation eye: 90 plus 57.325 per radian of the angle.
float visible_code(float ground, int eye, int dx, int dy) {
    // dx and dy count cells, so dx is first stretched by the ratio of the resolutions, here 2. One
    // cell east of an eye at 1 over ground 0, the distance is sqrt(4) * 10 = 20 m and the code is
    // 90 + atan(-1 / 20) * 57.325, about 87.136.
    double k = kEwRes / kNsRes;
    double dist = std::sqrt(double(dx) * dx * (k * k) + double(dy) * dy) * kNsRes;
    // The difference is taken in float and then widened to double. The tests compare codes with
    // EXPECT_EQ, without a tolerance, so the mix of types, the order of the operations and the
    // factor 57.325 all belong to the expected answer.
    float height = ground - static_cast<float>(eye);
    return static_cast<float>(std::atan(static_cast<double>(height) / dist) * 57.325 + 90.0);
}

// Cells as bit patterns, so that null cells (NaN) compare equal.
std::vector<std::uint32_t> bits(const std::vector<float> &cells) {
    // A NaN never equals another, so two vectors of floats with nulls in the same places would
    // still compare unequal. Copied bytes do compare equal, provided both sides hold the same NaN
    // pattern.
    std::vector<std::uint32_t> out(cells.size());
    std::memcpy(out.data(), cells.data(), cells.size() * sizeof(float));
    return out;
}

// A scratch directory that does not exist counts as empty. If it exists but cannot be listed, this
// overload of is_empty returns false instead of throwing, and the calling test fails at its own
// expectation.
bool scratch_is_empty(const TestWorkspace &ws) {
    std::error_code ignored;
    return !std::filesystem::exists(ws.scratch_dir()) ||
           std::filesystem::is_empty(ws.scratch_dir(), ignored);
}

bool map_exists(const TestWorkspace &ws, const std::string &name) {
    return std::filesystem::exists(ws.map_file(name));
}

// Runs of the program with each engine: the answers must not depend on it.
class KnownAnswers : public testing::TestWithParam<const char *> {
protected:
    KnownAnswers() : ws(crs_wkt("EPSG:32616")) {}

    void add_dem(const std::vector<float> &cells) {
        ws.add_fcell_map("dem", test_grid(), cells, true);
    }
    // The maps go in front of the test's own options, in the by-value copy of args. There is no
    // --overwrite, so a test that runs twice has to remove the map view in between.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"input=dem", "output=view"});
        return run_program(lookout_bin(), args, {{"LOOKOUT_ENGINE", GetParam()}});
    }
    // The result map, after a successful run that left no scratch file.
    std::vector<float> result(const RunResult &run) {
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void. After a failed run the function therefore goes on and still tries to read
        // the map.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(scratch_is_empty(ws));
        TestGrid grid;
        std::vector<float> cells = ws.read_map("view", &grid);
        EXPECT_EQ(grid.rows, kRows);
        EXPECT_EQ(grid.cols, kCols);
        return cells;
    }
    float cell(const std::vector<float> &cells, int row, int col) {
        return cells[static_cast<size_t>(row) * kCols + col];
    }

    TestWorkspace ws;
};

TEST_P(KnownAnswers, FlatPlaneIsVisibleWithinReach) {
    add_dem(std::vector<float>(kRows * kCols, 0.0f));
    const int row_viewpt = 4, col_viewpt = 7;
    // Must agree with max_dist in the command below. Squared distances here are 100 * (4 * dx * dx
    // + dy * dy) and 75 squared is 5625, so no cell lies exactly on the limit.
    const double reach = 75.0;
    // Without obs_elev the default height of 1.75 m applies. On ground 0 the eye is then truncated
    // to 1, the value passed to visible_code below.
    std::vector<float> view = result(run({at_cell(row_viewpt, col_viewpt), "max_dist=75"}));
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            int dx = col - col_viewpt, dy = row_viewpt - row;
            double dist = std::hypot(dx * kEwRes, dy * kNsRes);
            if (dx == 0 && dy == 0)
                EXPECT_EQ(cell(view, row, col), 180.0f);
            else if (dist <= reach)
                EXPECT_EQ(cell(view, row, col), visible_code(0.0f, 1, dx, dy));
            else
                EXPECT_TRUE(std::isnan(cell(view, row, col)));
        }
    }
}

// With a reach of 0 even the nearest neighbour, 10 m away, is too far. The observer's own cell,
// index 6 * 13 + 6 = 84, still gets its fixed code of 180.
TEST_P(KnownAnswers, NothingInReachLeavesOnlyTheObserver) {
    add_dem(std::vector<float>(kRows * kCols, 0.0f));
    std::vector<float> view = result(run({at_cell(6, 6), "max_dist=0"}));
    for (int i = 0; i < kRows * kCols; i++) {
        if (i == 6 * kCols + 6)
            EXPECT_EQ(view[i], 180.0f);
        else
            EXPECT_TRUE(std::isnan(view[i])) << "cell " << i;
    }
}

struct EyeCase {
    float ground;
    const char *obs_elev;
    int eye;  // the eye elevation as the engine works with it
};

TEST_P(KnownAnswers, EyeElevationIsTruncatedTowardZero) {
    // 100 + 2.9 = 102.9 becomes 102, and 0 - 3.7 = -3.7 becomes -3. Rounding to the nearest would
    // give 103 and -4, and rounding down would give -4 in the second case, so the pair pins down
    // truncation toward zero.
    const EyeCase cases[] = {{100.0f, "obs_elev=2.9", 102}, {0.0f, "obs_elev=-3.7", -3}};
    for (const EyeCase &c : cases) {
        SCOPED_TRACE(c.obs_elev);
        // Both cases use the same map names in one workspace, and run does not pass --overwrite.
        // On the first pass neither map exists yet.
        lookout::remove_map("dem");
        lookout::remove_map("view");
        add_dem(std::vector<float>(kRows * kCols, c.ground));
        std::vector<float> view = result(run({at_cell(6, 6), c.obs_elev}));
        // The nearest cells are last in their sector lists: never hidden.
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) {
                if (dx == 0 && dy == 0) continue;
                EXPECT_EQ(cell(view, 6 - dy, 6 + dx), visible_code(c.ground, c.eye, dx, dy));
            }
        }
    }
}

TEST_P(KnownAnswers, RingWallHidesEverythingBehindIt) {
    // A wall two cells out on every side: every ray leaves between two of
    // its cells, both in the ray's sector.
    std::vector<float> dem(kRows * kCols, 0.0f);
    // The larger of the row and column offsets is 2 on the rim of a 5 x 5 square, which makes a
    // closed wall of 16 cells.
    for (int row = 4; row <= 8; row++)
        for (int col = 4; col <= 8; col++)
            if (std::max(std::abs(row - 6), std::abs(col - 6)) == 2)
                dem[row * kCols + col] = 100.0f;
    add_dem(dem);
    // The default reach of 10000 m goes far past the corners, about 134 m away. Nulls outside the
    // wall can thus come only from the wall, not from the distance limit.
    std::vector<float> view = result(run({at_cell(6, 6)}));
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            int dx = col - 6, dy = 6 - row;
            int ring = std::max(std::abs(dx), std::abs(dy));
            if (ring == 0)
                EXPECT_EQ(cell(view, row, col), 180.0f);
            else if (ring <= 2)
                EXPECT_EQ(cell(view, row, col), visible_code(dem[row * kCols + col], 1, dx, dy));
            else
                EXPECT_TRUE(std::isnan(cell(view, row, col)));
        }
    }
}

TEST_P(KnownAnswers, PatternExcludesItsZeroAndNullCells) {
    add_dem(std::vector<float>(kRows * kCols, 0.0f));
    std::vector<int> pattern(kRows * kCols, 1);
    // A block of nine cells and one single cell. The block must stay off row 10, because the loop
    // below uses that row number to tell the null cell from the zeros.
    auto excluded = [](int row, int col) {
        return (row >= 1 && row <= 3 && col >= 8 && col <= 10) || (row == 10 && col == 2);
    };
    for (int row = 0; row < kRows; row++)
        for (int col = 0; col < kCols; col++)
            if (excluded(row, col)) pattern[row * kCols + col] = row == 10 ? INT_MIN : 0;
    ws.add_cell_map("mask", test_grid(), pattern, false);

    std::vector<float> view = result(run({at_cell(6, 6), "patt_map=mask"}));
    // An excluded cell must not cast a shadow: row 0, column 11 lies behind the block as seen from
    // the observer and is still expected to have its ordinary flat-plane code.
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            if (row == 6 && col == 6)
                EXPECT_EQ(cell(view, row, col), 180.0f);
            else if (excluded(row, col))
                EXPECT_TRUE(std::isnan(cell(view, row, col)));
            else
                EXPECT_EQ(cell(view, row, col), visible_code(0.0f, 1, col - 6, 6 - row));
        }
    }
}

struct BoundCase {
    const char *where;
    double east, north;
    int row, col;
};

TEST_P(KnownAnswers, ObserverOnTheRegionsBoundsIsInside) {
    // South is 4099870 and east is 500260. Dividing by the cell size there gives row 13 and column
    // 13, one past the last, so these bounds are expected in row 12 and column 12. Elsewhere
    // fractions are cut off: 0.999 of a cell is still column 0.
    const double south = kNorth - kRows * kNsRes, east = kWest + kCols * kEwRes;
    const BoundCase cases[] = {
        {"northern bound", kWest + 50.0, kNorth, 0, 2},
        {"western bound", kWest, kNorth - 55.0, 5, 0},
        {"southern bound", kWest + 50.0, south, kRows - 1, 2},
        {"eastern bound", east, kNorth - 55.0, 5, kCols - 1},
        {"south-eastern corner", east, south, kRows - 1, kCols - 1},
        {"0.999 cell east of the western bound", kWest + 0.999 * kEwRes, kNorth - 55.0, 5, 0},
        {"one cell east of the western bound", kWest + kEwRes, kNorth - 55.0, 5, 1},
    };
    std::vector<float> dem(kRows * kCols, 0.0f);
    add_dem(dem);
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.where);
        lookout::remove_map("view");
        char coordinates[96];
        // Three decimals, where at_cell has one: 0.999 of a 20 m cell is 19.98 m, and 500019.98
        // printed with one decimal would become 500020.0, which is already column 1.
        snprintf(coordinates, sizeof coordinates, "coordinates=%.3f,%.3f", c.east, c.north);
        std::vector<float> view = result(run({coordinates}));
        EXPECT_EQ(cell(view, c.row, c.col), 180.0f);
        EXPECT_EQ(std::count(view.begin(), view.end(), 180.0f), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, KnownAnswers, testing::Values("reference", ""),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest does not accept an empty instance name, so the empty
                             // parameter is shown as default. *info.param looks at the first
                             // character, not at the pointer.
                             return std::string(*info.param ? info.param : "default");
                         });

// Command lines that the module refuses: each prints its reason, exits 1,
// writes no map and leaves no scratch file.
class Refusals : public testing::Test {
protected:
    Refusals() : ws(crs_wkt("EPSG:32616")) {
        ws.add_fcell_map("dem", test_grid(), std::vector<float>(kRows * kCols, 5.0f), true);
    }
    // args is the whole command line, input and output included, unlike in KnownAnswers::run.
    // Cases should write to view, since that is the name checked for absence.
    void expect_refused(const std::vector<std::string> &args, const std::string &message,
                        const std::map<std::string, std::string> &env = {}) {
        RunResult run = run_program(lookout_bin(), args, env);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(map_exists(ws, "view"));
        EXPECT_TRUE(scratch_is_empty(ws));
    }
    TestWorkspace ws;
};

TEST_F(Refusals, ObserverOutsideTheRegion) {
    // Each point is 0.1 m beyond one bound: west, east, north, south. As a cell index this nearly
    // vanishes: 0.1 m west is -0.005 of a column, which truncates to column 0, so a check on the
    // index would take the point as inside.
    const char *outside[] = {"coordinates=499999.9,4099900", "coordinates=500260.1,4099900",
                             "coordinates=500100,4100000.1", "coordinates=500100,4099869.9"};
    for (const char *coordinates : outside) {
        SCOPED_TRACE(coordinates);
        expect_refused({"input=dem", "output=view", coordinates},
                       "Specified observer coordinate is outside current region bounds.");
    }
}

TEST_F(Refusals, MissingMapsNameTheElevationMapFirst) {
    expect_refused({"input=nodem", "output=view", at_cell(6, 6), "patt_map=nomask"},
                   "Raster map <nodem> not found");
    expect_refused({"input=dem", "output=view", at_cell(6, 6), "patt_map=nomask"},
                   "Raster map <nomask> not found");
}

TEST_F(Refusals, PatternMustHoldIntegerCells) {
    // The value 1.0 would be good in a pattern; the refusal comes from the map's floating-point
    // type, not from its cells.
    ws.add_fcell_map("fmask", test_grid(), std::vector<float>(kRows * kCols, 1.0f), false);
    expect_refused({"input=dem", "output=view", at_cell(6, 6), "patt_map=fmask"},
                   "Pattern map should be a binary 0/1 CELL map");
}

TEST_F(Refusals, NullElevationAtTheObserver) {
    std::vector<float> dem(kRows * kCols, 5.0f);
    dem[6 * kCols + 6] = NAN;
    ws.add_fcell_map("holed", test_grid(), dem, false);
    ws.add_cell_map("mask", test_grid(), std::vector<int>(kRows * kCols, 1), false);
    expect_refused({"input=holed", "output=view", at_cell(6, 6)},
                   "Elevation at the observer coordinate is null.");
    expect_refused({"input=holed", "output=view", at_cell(6, 6), "patt_map=mask"},
                   "Elevation at the observer coordinate is null.");
}

TEST_F(Refusals, ThreadCountMustBeAPositiveInteger) {
    for (const char *threads : {"0", "-2", "four", "4x"}) {
        SCOPED_TRACE(threads);
        expect_refused({"input=dem", "output=view", at_cell(6, 6)}, "LOOKOUT_THREADS",
                       {{"LOOKOUT_THREADS", threads}, {"LOOKOUT_ENGINE", ""}});
    }
}

TEST_F(Refusals, EngineMustBeKnown) {
    expect_refused({"input=dem", "output=view", at_cell(6, 6)},
                   "LOOKOUT_ENGINE must be \"fast\" or \"reference\", not \"bogus\"",
                   {{"LOOKOUT_ENGINE", "bogus"}});
}

// The engines hold the eye elevation in an int: an eye beyond its range
// would give a silently wrong map.  A height that cannot fit is refused
// before any work; one that fits but overflows with the ground, once the
// ground is known.
TEST_F(Refusals, EyeElevationTheEnginesCannotHold) {
    for (const char *height : {"obs_elev=3e9", "obs_elev=1e30", "obs_elev=-1e30"}) {
        SCOPED_TRACE(height);
        expect_refused({"input=dem", "output=view", at_cell(6, 6), height},
                       "is beyond the +/-2147483647 that the line of sight can work with");
    }
    // The height alone is the largest int and passes the early check. With the fixture's 5 m
    // ground the sum is 2147483652, which does not fit. The message prints six significant digits,
    // so the sum and the height look alike in it.
    for (const char *engine : {"reference", "fast"}) {
        SCOPED_TRACE(engine);
        expect_refused({"input=dem", "output=view", at_cell(6, 6), "obs_elev=2147483647"},
                       "The eye elevation 2.14748e+09 (ground 5 plus obs_elev 2.14748e+09)",
                       {{"LOOKOUT_ENGINE", engine}});
    }
}

TEST_F(Refusals, ParserFailuresExitWithStatusOne) {
    const std::vector<std::string> command_lines[] = {
        {"input=dem", "output=view"},                        // no coordinates
        {"input=dem", "output=view", "coordinates=500100"},  // one number
        {"input=dem", "output=view", at_cell(6, 6), "max_dist=5000001"},
        {"input=dem", "output=view", at_cell(6, 6), "obs_elev=1.5x"},
    };
    for (const auto &args : command_lines) {
        RunResult run = run_program(lookout_bin(), args);
        EXPECT_EQ(run.status, 1) << args.back();
        EXPECT_FALSE(map_exists(ws, "view"));
    }
}

// A run that reads and writes only the workspace's own maps, result
// metadata and all, never loads GDAL, whichever the engine (where the
// program is built to load it on demand; a build that links it, as the
// sanitized one, has nothing to show here).  The dynamic linker's own
// account says which libraries came.  The workspace keeps its system in
// WKT2, as the workspace tool makes it.
TEST(Start, RunOnTheWorkspacesOwnMapsNeverLoadsGdal) {
    // The test itself uses GDAL here; what counts is the program started below. exportToWkt
    // allocates the string and leaves it to the caller, hence the CPLFree.
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromEPSG(32616), OGRERR_NONE);
    char *wkt2 = nullptr;
    const char *const wkt2_options[] = {"FORMAT=WKT2", nullptr};
    ASSERT_EQ(srs.exportToWkt(&wkt2, wkt2_options), OGRERR_NONE);
    TestWorkspace ws(wkt2);
    CPLFree(wkt2);
    ws.add_fcell_map("dem", test_grid(), std::vector<float>(kRows * kCols, 3.0f), true);
    for (const char *engine : {"fast", "reference"}) {
        SCOPED_TRACE(engine);
        // LD_DEBUG=files makes the glibc dynamic linker report the libraries it handles on the
        // error output. --overwrite is needed because both engines write the map view.
        RunResult run =
            run_program(lookout_bin(), {"input=dem", "output=view", at_cell(6, 6), "--overwrite"},
                        {{"LD_DEBUG", "files"}, {"LOOKOUT_ENGINE", engine}});
        ASSERT_EQ(run.status, 0) << run.err;
        // On an empty report the search below would find nothing and the test would pass. The name
        // of libtiff, which the program is expected to load, shows that a report was written.
        ASSERT_NE(run.err.find("libtiff"), std::string::npos) << "no account of the libraries";
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            // The linker writes "needed by" for a linked library and "dynamically loaded by" for
            // one opened with dlopen. The first marks a build that this test cannot judge, and
            // GTEST_SKIP leaves the whole test; the second is the failure looked for.
            if (line.find("file=libgdal") == std::string::npos) continue;
            if (line.find("needed by") != std::string::npos)
                GTEST_SKIP() << "GDAL linked: " << line;
            if (line.find("loaded by") != std::string::npos) ADD_FAILURE() << line;
        }
        EXPECT_EQ(ws.read_map("view")[6 * kCols + 6], 180.0f);
    }
}

TEST(LatitudeLongitude, RefusedBeforeTheBoundsTest) {
    TestWorkspace ws(crs_wkt("EPSG:4326"));
    // The grid spans longitudes -84 to -83.96 and latitudes 35.96 to 36, so an observer at 10,10
    // is also out of bounds. The message expected below therefore fixes which check comes first.
    const TestGrid grid = {4, 4, 36.0, -84.0, 0.01, 0.01};
    ws.add_fcell_map("dem", grid, std::vector<float>(16, 5.0f), true);
    RunResult run = run_program(lookout_bin(), {"input=dem", "output=view", "coordinates=10,10"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Lat/Long support is not (yet) implemented for this module."),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(map_exists(ws, "view"));
}

TEST(Messages, CurvatureWithoutAnEllipsoidFallsBackToTheSphere) {
    TestWorkspace ws("");
    ws.add_fcell_map("dem", test_grid(), std::vector<float>(kRows * kCols, 0.0f), true);
    RunResult run = run_program(lookout_bin(), {"input=dem", "output=view", at_cell(6, 6), "-c"},
                                {{"LOOKOUT_DEBUG", "3"}});
    EXPECT_EQ(run.status, 0) << run.err;
    const char *lines[] = {
        "Problem to obtain current ellipsoid parameters, using sphere (6370997.0)",
        "radius: 6370997.000000",
        "Using maximum distance from the viewing point (meters): 10000.000000",
    };
    // Each search starts where the last line was found, which enforces the order. A missing line
    // leaves the position alone, so the lines after it are still looked for.
    size_t at = 0;
    for (const char *line : lines) {  // in this order
        size_t found = run.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in\n" << run.err;
        at = found == std::string::npos ? at : found;
    }
}

TEST(Title, KeepsTheWholeCoordinatesText) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.add_fcell_map("dem", test_grid(), std::vector<float>(kRows * kCols, 0.0f), true);
    // The zeros keep the observer at the centre of cell 6,6 but make the text 316 characters long.
    // The title must repeat it as typed, while the height 2 appears as 2.00m.
    std::string zeros(150, '0');
    std::string coordinates = "500130." + zeros + "," + "4099935." + zeros;
    RunResult run = run_program(
        lookout_bin(), {"input=dem", "output=view", "coordinates=" + coordinates, "obs_elev=2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lookout::map_info("view").title, "Line of sight 2.00m above " + coordinates);
}

// The real elevation model, from its summit observer.
// The summit given as longitude and latitude, in decimal degrees and in
// degrees, minutes and seconds, is the same observer as its UTM position
// (the cell's centre, 743895,4050225, is -84.27457,36.56635).
TEST(RealDem, ObserverInLongitudeAndLatitude) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "dem", true);
    auto view = [&](const std::vector<std::string> &where) {
        std::vector<std::string> args = {"input=dem", "output=view", "--overwrite", "--quiet"};
        args.insert(args.end(), where.begin(), where.end());
        RunResult run = run_program(lookout_bin(), args);
        EXPECT_EQ(run.status, 0) << run.err;
        return ws.read_map("view");
    };
    const std::vector<float> utm = view({"coordinates=743895,4050225"});
    const std::vector<float> decimal = view({"-l", "coordinates=-84.27457,36.56635"});
    // 84:16:28.5 is 84 + 16 / 60 + 28.5 / 3600 = 84.27458, and 36:33:58.8 is 36.56633. That is a
    // metre or two from the decimal position, but cells are 90 m wide, so the three observers
    // share one cell and the maps must be equal.
    const std::vector<float> dms = view({"-l", "coordinates=84:16:28.5W,36:33:58.8N"});
    // Two nulls count as equal, and a null never equals a value. Given both ends of each vector,
    // std::equal also rejects different lengths.
    auto same = [](const std::vector<float> &a, const std::vector<float> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](float x, float y) { return std::isnan(x) ? std::isnan(y) : x == y; });
    };
    EXPECT_TRUE(same(utm, decimal));
    EXPECT_TRUE(same(utm, dms));

    RunResult outside =
        run_program(lookout_bin(), {"input=dem", "output=far", "-l", "coordinates=-80.0,36.5"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("Specified observer coordinate is outside current region bounds. "
                               "The observer is at"),
              std::string::npos)
        << outside.err;
    EXPECT_NE(outside.err.find("730890.000 to 761940.000 east"), std::string::npos) << outside.err;
    EXPECT_NE(outside.err.find("WGS 84 / UTM zone 16N"), std::string::npos) << outside.err;
    RunResult bad =
        run_program(lookout_bin(), {"input=dem", "output=far", "-l", "coordinates=-84.3x,36.5"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a longitude and a latitude"), std::string::npos) << bad.err;
}

TEST(RealDem, ResultMapAndItsMetadata) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "dem", true);
    RunResult run =
        run_program(lookout_bin(), {"input=dem", "output=view", "coordinates=743895,4050225", "-c"},
                    {{"LOOKOUT_DEBUG", "3"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Using maximum distance from the viewing point (meters): 10000.000000"),
              std::string::npos);
    // 6378137 m is the semi-major axis of WGS 84, so the radius came from the workspace's
    // coordinate system and not from the fallback sphere.
    EXPECT_NE(run.err.find("radius: 6378137.000000"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Problem to obtain"), std::string::npos);
    EXPECT_TRUE(scratch_is_empty(ws));

    lookout::MapInfo info = lookout::map_info("view");
    EXPECT_EQ(info.type, FCELL_TYPE);
    EXPECT_EQ(info.grid.rows, 363);
    EXPECT_EQ(info.grid.cols, 345);
    EXPECT_EQ(info.title, "Line of sight 1.75m above 743895,4050225");
    EXPECT_EQ(info.units, "degrees");
    EXPECT_TRUE(info.has_cats);
    EXPECT_EQ(info.cats.fmt, "$1 degree$?s");
    EXPECT_EQ(info.cats.m1, 1.0f);
    EXPECT_EQ(info.cats.a1, 0.0f);
    EXPECT_EQ(info.cats.m2, 0.0f);
    EXPECT_EQ(info.cats.a2, 0.0f);
    ASSERT_TRUE(info.has_history);
    // Joining the lines first keeps the test independent of how the command is split over them.
    // Each part is searched on its own, so their order is left open.
    std::string history;
    for (const std::string &line : info.history.lines) history += line + "\n";
    for (const char *part :
         {"lookout", "-c", "input=dem", "output=view", "coordinates=743895,4050225"})
        EXPECT_NE(history.find(part), std::string::npos) << part << " in\n" << history;

    // The summit's own cell, and a share of the grid seen from it.
    TestGrid grid;
    std::vector<float> view = ws.read_map("view", &grid);
    int row = static_cast<int>((grid.north - 4050225) / grid.ns_res);
    int col = static_cast<int>((743895 - grid.west) / grid.ew_res);
    EXPECT_EQ(view[static_cast<size_t>(row) * grid.cols + col], 180.0f);
    size_t visible =
        std::count_if(view.begin(), view.end(), [](float v) { return !std::isnan(v); });
    // The grid has 363 * 345 = 125235 cells, so between 2505 and 31307 must be visible: rough
    // limits against a map nearly all null or nearly all visible.
    EXPECT_GT(visible, view.size() / 50);
    EXPECT_LT(visible, view.size() / 4);
}

// Runs writing one map at the same time: each map holds one run's cells and
// that run's metadata, never a mix; without --overwrite the run that comes
// second fails and leaves the first one's map.
TEST(ConcurrentRuns, OneMapIsOneRunsWhole) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "dem", true);
    const std::string heights[] = {"1.75", "40.00"};
    auto args = [&](const std::string &height, const std::string &out, bool overwrite) {
        std::vector<std::string> a = {
            "input=dem",          "output=" + out,   "coordinates=743895,4050225",
            "obs_elev=" + height, "max_dist=100000", "--quiet"};
        if (overwrite) a.push_back("--overwrite");
        return ProgramRun{lookout_bin(), a};
    };
    struct Alone {
        std::string height;
        std::vector<std::uint32_t> cells;
    };
    // The title contains the observer's height and so tells which run made a map. The cells of a
    // run made alone are kept under it as the expected cells for later maps with that title.
    std::map<std::string, Alone> alone;  // by title
    for (const std::string &height : heights) {
        ASSERT_EQ(StartedProgram(args(height, "alone", true)).wait().status, 0);
        alone[lookout::map_info("alone").title] = {height, bits(ws.read_map("alone"))};
    }
    // If both heights gave the same cells, a mixed map could not be told from a whole one. If the
    // titles were the same, there would be one entry, compared with itself, and this would fail
    // too.
    ASSERT_NE(alone.begin()->second.cells, alone.rbegin()->second.cells);

    // Even pairs overwrite view again and again. Odd pairs need a new name each time, since a map
    // left by an earlier pair would make both runs fail.
    for (int pair = 0; pair < 8; pair++) {
        const bool overwrite = pair % 2 == 0;
        const std::string out = overwrite ? "view" : "view" + std::to_string(pair);
        SCOPED_TRACE(out);
        StartedProgram first(args(heights[0], out, overwrite));
        StartedProgram second(args(heights[1], out, overwrite));
        // Both programs have been started before the first wait, so their writes can overlap.
        // Either may finish last, and the checks below allow for both outcomes.
        RunResult a = first.wait(), b = second.wait();
        if (overwrite) {
            EXPECT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(b.status, 0) << b.err;
        } else {
            // A sum of 1 means that one run succeeded and the other exited with 1. The nonzero
            // status then picks the run whose message is checked.
            EXPECT_EQ(a.status + b.status, 1) << a.err << b.err;
            const RunResult &failed = a.status ? a : b;
            EXPECT_NE(failed.err.find("ERROR: Raster map <" + out + "> a"), std::string::npos)
                << failed.err;
        }
        lookout::MapInfo info = lookout::map_info(out);
        // The title decides whose map this is; cells and history must then belong to the same run.
        // An unknown title stops the test before operator[] would insert an empty entry.
        ASSERT_EQ(alone.count(info.title), 1u) << info.title;
        const Alone &run = alone[info.title];
        EXPECT_EQ(bits(ws.read_map(out)), run.cells) << info.title;
        ASSERT_EQ(info.history.lines.size(), 1u);
        EXPECT_NE(info.history.lines[0].find("obs_elev=" + run.height), std::string::npos)
            << info.history.lines[0] << " with title " << info.title;
        EXPECT_TRUE(scratch_is_empty(ws));
    }
}

}  // namespace
