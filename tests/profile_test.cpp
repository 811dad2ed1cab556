// lookout-ws profile as users meet it: its verdict against lookout's own
// binary result at TO on random pairs of a rough terrain, the clearance and
// the first Fresnel zone over a hand-made ridge (in the report and the
// samples file), a DEM file read as its imported map is, the chart, the
// clearance lookout-many adds to its pairs table, and the command lines it
// refuses before it reads a cell.
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fractal_terrain.h"
#include "paths.h"
#include "raster_files.h"
#include "temp_dir.h"
#include "test_workspace.h"
#include "tool_output.h"

using namespace lookout_test;

namespace {

// Checks the tools from outside: the tests run them through run_program and compare their status,
// their printed report and the files they write. A test first makes a TestWorkspace and puts maps
// in it, because the command lines name those maps. centre() turns a cell into the coordinates a
// command takes, profile() runs it, and line_of() or read_csv() picks the values to compare.
// Expected values come from another tool's result, from geometry worked out by hand, or from a
// second profile run. The grid constants are shared, so changing them moves the coordinates in
// several tests.
constexpr int kRows = 41, kCols = 47;
constexpr double kNorth = 4100000.0, kWest = 500000.0, kRes = 10.0;
// The tests match report text word for word and parse its numbers with std::stod, so the programs
// run under a fixed locale whatever the user's own is.
const std::map<std::string, std::string> kEnglish = {{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}};

// Gives the middle of a cell as "x,y", rows counted southward from kNorth: cell (0, 0) is
// 500005,4099995.
std::string centre(int row, int col) {
    std::ostringstream text;
    // The default six significant digits would print 4099995 as 4.1e+06, which is another place.
    text.precision(12);
    text << kWest + (col + 0.5) * kRes << "," << kNorth - (row + 0.5) * kRes;
    return text.str();
}

RunResult profile(std::vector<std::string> args) {
    args.insert(args.begin(), "profile");
    return run_program(lookout_ws_bin(), args, kEnglish);
}

// The report's line that starts with the label, without the label.
std::string line_of(const std::string &report, const std::string &label) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(label, 0) == 0) return line.substr(label.size());
    // A missing label comes back as text that equals no expected value, so the failed comparison
    // names the label. Passed to std::stod, it throws instead.
    return "(no line " + label + ")";
}

// Puts the first line in *header and parses the others as numbers. An empty or non-numeric field
// makes std::stod throw; a file that cannot be opened gives no rows and leaves *header as it was.
std::vector<std::vector<double>> read_csv(const std::string &path, std::string *header) {
    std::ifstream in(path);
    std::getline(in, *header);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::istringstream items(line);
        for (std::string item; std::getline(items, item, ',');) row.push_back(std::stod(item));
        rows.push_back(row);
    }
    return rows;
}

TEST(Profile, VerdictIsLookoutsOnRandomPairs) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 31, 0.6, 20.0);
    for (float &z : dem) z += 300.0f;
    ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes}, dem, true);
    // The seed is fixed, so a failing trial comes back on the next run with the same standard
    // library.
    std::mt19937 random(2025);
    std::uniform_int_distribution<int> row(0, kRows - 1), col(0, kCols - 1);
    const std::vector<std::vector<std::string>> option_sets = {
        {},
        {"obs_elev=12", "tgt_elev=4"},
        {"obs_elev=3.3", "-e"},
        {"obs_elev=8", "-c", "refraction=0.13", "tgt_elev=2"},
    };
    // Counted so that the end of the test can tell whether both verdicts really came up.
    int seen = 0, hidden = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // Each of the four initialisers is complete before the next one starts, so the draws come
        // in a defined order.
        const int r0 = row(random), c0 = col(random), r1 = row(random), c1 = col(random);
        // A profile needs two different ends; equal ones are refused. The trial number still moves
        // on, so the option set depends on the trial alone.
        if (r0 == r1 && c0 == c1) continue;
        const std::vector<std::string> &options = option_sets[trial % option_sets.size()];
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ": " << centre(r0, c0) << " -> " << centre(r1, c1));
        std::vector<std::string> args = {"dem", centre(r0, c0), centre(r1, c1)};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult p = profile(args);
        ASSERT_EQ(p.status, 0) << p.err;

        // The farthest cell centres are 400 m by 460 m apart, about 610 m, so max_dist=1000 leaves
        // no target out of reach, where it would count as hidden.
        std::vector<std::string> view = {
            "input=dem",   "output=view",   "coordinates=" + centre(r0, c0),
            "mode=binary", "max_dist=1000", "--overwrite",
            "--quiet"};
        // Both programs get the same option strings, so heights, curvature and refraction cannot
        // differ between the two verdicts.
        view.insert(view.end(), options.begin(), options.end());
        const RunResult v = run_program(lookout_bin(), view, kEnglish);
        ASSERT_EQ(v.status, 0) << v.err;
        // The map is stored row after row, so TO is at r1 * kCols + c1. Any value other than 1
        // counts as hidden.
        const bool visible = ws.read_map("view")[static_cast<size_t>(r1) * kCols + c1] == 1.0f;
        EXPECT_EQ(line_of(p.out, "Verdict:  "),
                  visible ? "TO is visible from FROM" : "TO is hidden from FROM");
        (visible ? seen : hidden)++;
    }
    // Without pairs of both kinds, a profile that gave one fixed verdict could pass.
    EXPECT_GT(seen, 2);
    EXPECT_GT(hidden, 2);
}

// A ridge 5 m under a 2 km sight line: seen, the line cleared by 5 m; at
// 2400 MHz the zone (7.9 m at the middle) passes the 60 % rule, at 900 MHz
// (12.9 m) it fails.  A ridge 6 m above the line hides the target.
TEST(Profile, RidgeUnderTheLineInTheFresnelZone) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    TempDir tmp;
    const int cols = 201;
    std::vector<float> dem(3 * cols, 0.0f);
    // Row 1, column 100 of the three rows: the middle of the line, 1000 m from either end. With
    // both ends 30 m above ground at 0, a 25 m ridge leaves 5 m.
    dem[cols + 100] = 25.0f;
    ws.add_fcell_map("ridge", {3, cols, kNorth, kWest, kRes, kRes}, dem, true);
    dem[cols + 100] = 36.0f;
    ws.add_fcell_map("high", {3, cols, kNorth, kWest, kRes, kRes}, dem, false);
    const std::string from = centre(1, 0), to = centre(1, 200), csv = tmp.path() + "/ridge.csv";
    struct Case {
        std::string map, freq, verdict, clearance, rule;
    };
    // Sixty per cent of the zone's radius is about 7.7 m at 900 MHz and 4.7 m at 2400 MHz, so the
    // same 5 m of clearance fails the first and passes the second.
    for (const Case &c : {Case{"ridge", "900", "visible", "5.00", "fails"},
                          Case{"ridge", "2400", "visible", "5.00", "passes"},
                          Case{"high", "2400", "hidden", "-6.00", "fails"}}) {
        SCOPED_TRACE(c.map + " at " + c.freq + " MHz");
        const RunResult p = profile(
            {c.map, from, to, "obs_elev=30", "tgt_elev=30", "freq=" + c.freq, "csv=" + csv});
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(line_of(p.out, "Verdict:  "), "TO is " + c.verdict + " from FROM");
        EXPECT_EQ(line_of(p.out, "Least clearance: "), c.clearance + " m");
        // Only the start of the line is compared. The ridge is named as the highest obstruction
        // even where it stays below the sight line.
        EXPECT_EQ(line_of(p.out, "Highest obstruction: ").rfind("1000.00 m from FROM at ", 0), 0u);
        EXPECT_NE(line_of(p.out, c.freq + " MHz: ").find(c.rule + " the 60 % rule"),
                  std::string::npos)
            << p.out;

        std::string header;
        const auto rows = read_csv(csv, &header);
        EXPECT_EQ(header, "distance,x,y,ground,curved_ground,sight_line,fresnel_radius,clearance");
        // One sample for each cell on the line, both ends included, which makes rows[100] the
        // ridge.
        ASSERT_EQ(rows.size(), static_cast<size_t>(cols));
        const std::vector<double> &middle = rows[100];
        ASSERT_EQ(middle.size(), 8u);
        const double lambda = 299792458.0 / (std::stod(c.freq) * 1e6);
        EXPECT_EQ(middle[0], 1000.0);
        // The centre of column 100 is 100.5 cells of 10 m from the west edge; that of row 1 is 1.5
        // cells from the north edge.
        EXPECT_EQ(middle[1], kWest + 1005.0);
        EXPECT_DOUBLE_EQ(middle[2], kNorth - 15.0);
        EXPECT_EQ(middle[3], c.map == "ridge" ? 25.0 : 36.0);
        // No -c is given, so the curved ground is the plain ground.
        EXPECT_EQ(middle[4], middle[3]);
        EXPECT_EQ(middle[5], 30.0);
        // The first zone's radius is sqrt(lambda * d1 * d2 / (d1 + d2)), with d1 = d2 = 1000 m
        // here. At an end one distance is 0, and so is the radius.
        EXPECT_NEAR(middle[6], std::sqrt(lambda * 1000.0 * 1000.0 / 2000.0), 1e-6);
        EXPECT_NEAR(middle[7], 30.0 - middle[3], 1e-9);
        EXPECT_EQ(rows.front()[6], 0.0);
        EXPECT_EQ(rows.back()[0], 2000.0);
    }
}

// A DEM file is read as its imported map is: the same report.  The chart
// is a picture of the chart's size.
TEST(Profile, AFileReadsAsItsMapAndTheChartIsDrawn) {
    TestWorkspace ws(crs_wkt("EPSG:32633"));
    TempDir tmp;
    const std::string file = tmp.path() + "/terrain.tif", png = tmp.path() + "/chart.png";
    write_terrain(file);
    ws.import(file, "terrain", true);
    // write_raster's grid: north-west corner (500000, 4000000), cells 40 x 30.
    const std::vector<std::string> ends = {"500110,3999955", "501890,3998845", "obs_elev=5", "-c",
                                           "freq=5800"};
    std::vector<std::string> of_map = {"terrain"}, of_file = {file};
    of_map.insert(of_map.end(), ends.begin(), ends.end());
    of_file.insert(of_file.end(), ends.begin(), ends.end());
    // Only the file's run draws the chart, so the equal reports also show that render= adds
    // nothing to the printed text.
    of_file.push_back("render=" + png);
    const RunResult map = profile(of_map), from_file = profile(of_file);
    ASSERT_EQ(map.status, 0) << map.err;
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, map.out);
    const RasterFile chart = read_raster(png);
    EXPECT_EQ(chart.cols, 1100);
    EXPECT_EQ(chart.rows, 600);
}

// lookout-many pairs= freq=: each pair's least clearance and Fresnel share
// are the profile's from a's eye to b's (b's obs_elev as the target), and
// a_sees_b is that profile's verdict.
TEST(Profile, PairsTableAddsEachPairsClearance) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    TempDir tmp;
    std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 9, 0.6, 25.0);
    for (float &z : dem) z += 300.0f;
    ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes}, dem, true);
    struct Point {
        std::string name;
        int row, col;
        double obs_elev;
    };
    const std::vector<Point> points = {
        {"mast", 5, 5, 12.0}, {"hill", 30, 40, 4.0}, {"farm", 20, 12, 2.0}, {"next", 20, 13, 3.0}};
    const std::string csv = tmp.file("points.csv"), pairs = tmp.file("pairs.csv");
    {
        // The inner block closes the stream, so the points are on disk before lookout-many opens
        // the file.
        std::ofstream out(csv);
        out << "name,x,y,obs_elev\n";
        for (const Point &p : points)
            out << p.name << "," << centre(p.row, p.col) << "," << p.obs_elev << "\n";
    }
    const RunResult many = run_program(lookout_many_bin(),
                                       {"input=dem", "points=" + csv, "output=many",
                                        "pairs=" + pairs, "freq=2400", "max_dist=1000", "--quiet"},
                                       kEnglish);
    ASSERT_EQ(many.status, 0) << many.err;
    std::ifstream in(pairs);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "observer_a,observer_b,a_sees_b,b_sees_a,distance,least_clearance,fresnel_share");
    size_t lines = 0;
    for (size_t a = 0; a < points.size(); ++a)
        for (size_t b = a + 1; b < points.size(); ++b, ++lines) {
            ASSERT_TRUE(std::getline(in, line));
            SCOPED_TRACE(line);
            std::vector<std::string> f;
            std::istringstream items(line);
            for (std::string item; std::getline(items, item, ',');) f.push_back(item);
            // std::getline yields no item after a final comma, so an empty last column has to be
            // added by hand.
            if (line.back() == ',') f.push_back("");
            ASSERT_EQ(f.size(), 7u);
            EXPECT_EQ(f[0], "\"" + points[a].name + "\"");
            const RunResult p = profile(
                {"dem", centre(points[a].row, points[a].col), centre(points[b].row, points[b].col),
                 "obs_elev=" + std::to_string(points[a].obs_elev),
                 "tgt_elev=" + std::to_string(points[b].obs_elev), "freq=2400"});
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(f[2] == "1", line_of(p.out, "Verdict:  ") == "TO is visible from FROM");
            if (points[a].name == "farm" && points[b].name == "next") {
                // Neighbours: no cell between them, no clearance.
                EXPECT_EQ(f[5], "");
                EXPECT_EQ(f[6], "");
                // The verdict was compared above, and the loop header still counts this pair.
                continue;
            }
            // The report rounds to two decimals, an error of up to 0.005, which the tolerance just
            // covers. std::stod stops at the unit after the number.
            EXPECT_NEAR(std::stod(f[5]), std::stod(line_of(p.out, "Least clearance: ")), 0.006);
            EXPECT_NEAR(
                100 * std::stod(f[6]),
                std::stod(line_of(p.out, "Least clearance over the first Fresnel zone's radius: ")),
                0.006);
        }
    // Four points make 4 * 3 / 2 = 6 pairs, each listed once, and nothing may follow them.
    EXPECT_FALSE(std::getline(in, line)) << line;
    EXPECT_EQ(lines, 6u);

    // freq= without pairs= is refused.
    EXPECT_TRUE(fails_in_one_line(
        run_program(lookout_many_bin(), {"input=dem", "points=" + csv, "output=many2", "freq=2400"},
                    kEnglish)));
}

TEST(Profile, RefusesBeforeReadingACell) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    TempDir tmp;
    ws.add_fcell_map("flat", {5, 5, kNorth, kWest, kRes, kRes}, std::vector<float>(25, 1.0f), true);
    const std::string a = centre(0, 0), b = centre(4, 4);
    // Each entry departs in one place from the valid command "flat a b", so a refusal can be put
    // down to that place. The second one's TO lies west of the map's edge at 500000.
    const std::vector<std::vector<std::string>> refused = {
        {"flat", a, a},
        {"flat", a, "400000,4000000"},
        {"flat", a, b, "render=" + tmp.path() + "/chart.jpg"},
        {"flat", a, b, "max_dist=5"},
        {"flat", a, b, "freq=0"},
        {"flat", a, b, "refraction=0.2"},
        {"flat", a, b, "-x"},
        {"flat", a, "east"},
        {tmp.path() + "/missing.tif", a, b},
    };
    for (const auto &args : refused) {
        SCOPED_TRACE(testing::Message()
                     << args[1] << " " << args[2] << " " << (args.size() > 3 ? args[3] : ""));
        EXPECT_TRUE(fails_in_one_line(profile(args)));
    }
}

}  // namespace
