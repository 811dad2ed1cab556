// The analysis options as users meet them, in whole runs of the program on
// a generated terrain: what each option and mode means against the plain
// angle map (and the dem against the height mode), and the combinations
// that are refused before anything is written.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lookout/map_io.h>
#include <lookout/raster.h>

#include "fractal_terrain.h"
#include "paths.h"
#include "test_workspace.h"

using namespace lookout_test;

namespace {

// An odd count each way puts the observer in the middle cell: 20 rows lie on either side of row 20
// and 23 columns on either side of column 23. The tests below write 20 and 23 out as numbers, so a
// change of size or origin has to reach them as well.
constexpr int kRows = 41, kCols = 47;
constexpr double kNorth = 4100000.0, kWest = 500000.0, kRes = 10.0;
// East is (500235 - 500000) / 10 = 23.5 cells and south is (4100000 - 4099795) / 10 = 20.5, so the
// halves put the point at the centre of its cell, not on an edge.
const std::string kObserver = "coordinates=500235,4099795";  // row 20, col 23

// The test parameter is an engine's name, which view() hands to the program; the terrain is made
// anew for every test and engine.
class AnalysisOptions : public testing::TestWithParam<const char *> {
protected:
    AnalysisOptions() : ws(crs_wkt("EPSG:32616")) {
        std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 17, 0.6, 40.0);
        for (float &z : dem) z += 200.0f;
        ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes}, dem, true);
    }

    // The map a run makes with these options (and environment); an empty
    // map when it fails.
    std::vector<float> view(std::vector<std::string> options,
                            std::map<std::string, std::string> env = {}) {
        // The common options go in front of the test's own. Each run writes the same map, so
        // --overwrite is what lets one test call view() several times.
        options.insert(options.begin(), {"input=dem", "output=view", kObserver, "--overwrite"});
        // Set after the caller's environment is taken, so the engine under test wins over a
        // LOOKOUT_ENGINE passed in.
        env["LOOKOUT_ENGINE"] = GetParam();
        RunResult run = run_program(lookout_bin(), options, env);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The test is already marked failed when the empty map goes back.
        EXPECT_EQ(run.status, 0) << run.err;
        if (run.status != 0) return {};
        return ws.read_map("view");
    }

    TestWorkspace ws;
};

bool null(float v) { return std::isnan(v); }

// The raw pattern of a float, for comparing maps cell by cell: a null is a NaN, which never equals
// itself as a float but does as bits.
uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST_P(AnalysisOptions, ATallerTargetNeverSeesLess) {
    const std::vector<float> ground = view({"obs_elev=3"});
    const std::vector<float> mast = view({"obs_elev=3", "tgt_elev=12"});
    ASSERT_EQ(ground.size(), mast.size());
    size_t more = 0;
    for (size_t i = 0; i < ground.size(); ++i) {
        // A cell may go from null to shown as the target rises, never from shown to null.
        EXPECT_FALSE(!null(ground[i]) && null(mast[i])) << "cell " << i;
        more += null(ground[i]) && !null(mast[i]);
    }
    // Without one gained cell the loop would also pass if tgt_elev were ignored.
    EXPECT_GT(more, 0u) << "the mast sees cells the ground does not";
}

TEST_P(AnalysisOptions, ExactEyeIsTheDefaultOnAWholeEye) {
    // The observer's ground is not a whole number: a height that makes the
    // eye whole changes nothing with -e; one that does not, does.
    std::vector<float> dem = ws.read_map("dem");
    // Cells run row by row from the north, so the observer's is 20 * 47 + 23 = 963.
    const float ground = dem[20 * kCols + 23];
    char whole[64];
    // With ground at 231.25 this gives 232 + 5 - 231.25 = 5.75, and the eye stands at 237.
    std::snprintf(whole, sizeof whole, "obs_elev=%.9g", std::ceil(ground) + 5.0 - ground);
    EXPECT_EQ(std::floor(ground + (std::ceil(ground) + 5.0 - ground)), std::ceil(ground) + 5.0);
    const std::vector<float> cut = view({whole});
    const std::vector<float> exact = view({whole, "-e"});
    ASSERT_EQ(cut.size(), exact.size());
    for (size_t i = 0; i < cut.size(); ++i)
        EXPECT_TRUE(null(cut[i]) ? null(exact[i]) : cut[i] == exact[i]) << "cell " << i;
    EXPECT_NE(view({"obs_elev=5.9"}), view({"obs_elev=5.9", "-e"}));
}

TEST_P(AnalysisOptions, BinaryIsOneExactlyWhereTheAngleIsShown) {
    const std::vector<float> angle = view({"max_dist=150"});
    const std::vector<float> binary = view({"max_dist=150", "mode=binary"});
    ASSERT_EQ(angle.size(), binary.size());
    size_t hidden = 0, beyond = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const size_t i = static_cast<size_t>(r) * kCols + c;
            // A null binary cell compares unequal to 1, so this one line covers hidden cells and
            // those out of reach alike.
            EXPECT_EQ(!null(angle[i]), binary[i] == 1.0f) << r << "," << c;
            // Measured between cell centres. A cell 15 rows due north is at exactly 150, which
            // still counts as within reach.
            const double dist = std::hypot(r - 20, c - 23) * kRes;
            if (dist > 150.0) {
                EXPECT_TRUE(null(binary[i])) << "beyond reach " << r << "," << c;
                ++beyond;
            } else if (binary[i] == 0.0f) {
                ++hidden;
            } else {
                // A null inside the reach also lands here and fails, since it is neither 0 nor 1.
                EXPECT_EQ(binary[i], 1.0f) << r << "," << c;
            }
        }
    EXPECT_GT(hidden, 0u);
    EXPECT_GT(beyond, 0u);
}

TEST_P(AnalysisOptions, LimitsOnlyEverTurnCellsNull) {
    const std::vector<float> all = view({});
    struct Limit {
        std::vector<std::string> options;
        // Tells whether a cell shown without the limit must stay shown with it; the angle is the
        // one from the unlimited map.
        bool (*keeps)(int dr, int dc, float angle);  // dr south, dc east of the observer
    };
    // Azimuths turn clockwise from north, so 0,90 is the north-east quarter and 270,90 wraps
    // through north to give the northern half. The ends belong to each range: a cell 6 rows away,
    // at exactly 60, survives min_dist=60.
    const Limit limits[] = {
        {{"min_dist=60"}, [](int dr, int dc, float) { return std::hypot(dr, dc) * kRes >= 60.0; }},
        {{"azimuth=0,90"}, [](int dr, int dc, float) { return dr <= 0 && dc >= 0; }},
        {{"azimuth=270,90"}, [](int dr, int, float) { return dr <= 0; }},
        {{"vertical=89,91"}, [](int, int, float a) { return a >= 89.0f && a <= 91.0f; }},
    };
    for (const Limit &limit : limits) {
        SCOPED_TRACE(limit.options.front());
        const std::vector<float> some = view(limit.options);
        ASSERT_EQ(all.size(), some.size());
        size_t kept = 0, dropped = 0;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const size_t i = static_cast<size_t>(r) * kCols + c;
                if (null(all[i])) {
                    EXPECT_TRUE(null(some[i])) << r << "," << c;
                    continue;
                }
                // The observer's own cell is exempt from every limit: at distance 0 it would
                // otherwise fall to min_dist=60.
                const bool observer = r == 20 && c == 23;
                if (observer || limit.keeps(r - 20, c - 23, all[i])) {
                    EXPECT_EQ(all[i], some[i]) << r << "," << c;
                    ++kept;
                } else {
                    EXPECT_TRUE(null(some[i])) << r << "," << c;
                    ++dropped;
                }
            }
        // The observer's cell can account for one, so a second is needed to show that the limit
        // keeps anything else.
        EXPECT_GT(kept, 1u);
        EXPECT_GT(dropped, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AnalysisOptions, testing::Values("reference", "fast"));

// The height mode on the fast engine: 0 exactly where the cell is seen,
// more where it is hidden, null where binary is null.
class HeightMode : public AnalysisOptions {};

TEST_P(HeightMode, ZeroWhereSeenMoreWhereHidden) {
    const std::vector<float> binary = view({"max_dist=180", "mode=binary"});
    const std::vector<float> height = view({"max_dist=180", "mode=height"});
    ASSERT_EQ(binary.size(), height.size());
    size_t hidden = 0;
    for (size_t i = 0; i < binary.size(); ++i) {
        if (null(binary[i])) {
            EXPECT_TRUE(null(height[i])) << "cell " << i;
        } else if (binary[i] == 1.0f) {
            EXPECT_EQ(height[i], 0.0f) << "cell " << i;
        } else {
            // A null height fails this too, because a NaN is not greater than 0.
            EXPECT_GT(height[i], 0.0f) << "cell " << i;
            ++hidden;
        }
    }
    EXPECT_GT(hidden, 0u);
}

// The dem mode: the ground plus the height the height mode finds, added in
// double and rounded once to float, null where the height is; the same on
// any number of threads.
TEST_P(HeightMode, DemIsTheGroundPlusTheHeightOnAnyThreads) {
    const std::vector<float> ground = ws.read_map("dem");
    const std::vector<float> height = view({"max_dist=180", "mode=height", "obs_elev=4"});
    ASSERT_EQ(ground.size(), height.size());
    std::vector<uint32_t> expected(height.size());
    size_t hidden = 0;
    for (size_t i = 0; i < height.size(); ++i) {
        hidden += height[i] > 0.0f;
        // Where the height is null its own bits are expected, so the dem has to carry the same
        // null pattern and not just some NaN.
        expected[i] = null(height[i])
                          ? bits(height[i])
                          : bits(static_cast<float>(static_cast<double>(ground[i]) + height[i]));
    }
    EXPECT_GT(hidden, 0u);
    for (const char *threads : {"1", "5"}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::vector<float> dem =
            view({"max_dist=180", "mode=dem", "obs_elev=4"}, {{"LOOKOUT_THREADS", threads}});
        ASSERT_EQ(dem.size(), height.size());
        std::vector<uint32_t> got(dem.size());
        for (size_t i = 0; i < dem.size(); ++i) got[i] = bits(dem[i]);
        EXPECT_EQ(got, expected);
    }
    // This reads the map left by the last dem run, so it has to come after the loop. rfind from
    // position 0 can match only at the start, which makes it a test of the title's beginning.
    EXPECT_EQ(lookout::map_info("view").type, FCELL_TYPE);
    EXPECT_EQ(lookout::map_info("view").title.rfind("Elevation a target must reach to be seen", 0),
              0u);
}

// The derived fixture is a suite of its own, so its tests run on this engine alone; the reference
// engine refuses both modes, as the cases below check.
INSTANTIATE_TEST_SUITE_P(FastEngine, HeightMode, testing::Values("fast"));

TEST(AnalysisOptionsRefused, BadCombinationsWriteNothing) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes},
                     std::vector<float>(kRows * kCols, 100.0f), true);
    // The message need only occur somewhere in the error output; an empty env sets no engine.
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        std::string message;
    };
    const Case cases[] = {
        {{"vertical=95,85"}, {}, "vertical=95,85: the lower viewing angle comes first"},
        {{"azimuth=10,400"}, {}, "Option <azimuth>: <400> is outside the range 0-360"},
        {{"azimuth=10"}, {}, "Option <azimuth> needs exactly 2 values"},
        {{"refraction=0.13"}, {}, "refraction= only lessens the earth's curvature: give -c"},
        {{"refraction=1.5", "-c"}, {}, "Option <refraction>: <1.5> is outside the range 0-1"},
        {{"mode=height"}, {{"LOOKOUT_ENGINE", "reference"}}, "mode=height needs the fast engine"},
        {{"mode=dem"}, {{"LOOKOUT_ENGINE", "reference"}}, "mode=dem needs the fast engine"},
        {{"mode=height", "tgt_elev=2"}, {}, "tgt_elev= and mode=height cannot go together"},
        {{"mode=dem", "tgt_elev=-1"}, {}, "tgt_elev= and mode=dem cannot go together"},
        {{"mode=shade"}, {}, "Option <mode>: <shade> is not one of angle,binary,height,dem"},
        {{"tgt_elev=2e6"}, {}, "Option <tgt_elev>: <2e6> is outside the range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // No --overwrite here: no map named view exists beforehand, so finding its file afterwards
        // means a run wrote it.
        std::vector<std::string> args = {"input=dem", "output=view", kObserver};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = run_program(lookout_bin(), args, c.env);
        // Exactly 1, the status of a fatal error; a sanitizer's finding ends with 86 to 88 and
        // would not pass for a refusal.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(ws.map_file("view")));
    }
}

}  // namespace
