// lookout-many against lookout: every observer's view is lookout's binary
// map for it alone, so the count, any and observers maps and the pairs
// table follow cell by cell from one lookout run per observer (and per
// target height for the pairs), on a generated grid and on the bundled DEM;
// and the pairs table's names are text that no spreadsheet runs.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "fractal_terrain.h"
#include "paths.h"
#include "temp_dir.h"
#include "test_workspace.h"

using namespace lookout_test;

namespace {

// Marks a cell that no view decides, as distinct from 0 for a hidden cell and 1 for a seen one.
// Being the smallest int, it never wins a max_element over a map, and it must be replaced by 0
// before anything is added to it.
constexpr int kNull = INT_MIN;

// An observer as the point file gives it; empty attributes are left out.
struct Point {
    // The order of the fields matters, since the tests fill points by position: name, x, y,
    // obs_elev, tgt_elev, max_dist. The last three are text so that an empty string can mean "not
    // given" and a value reaches both programs with the same digits.
    std::string name;
    double x, y;
    std::string obs_elev, tgt_elev, max_dist;
};

// Ten significant digits keep three decimals on a seven-digit northing, so 4099695 is written as
// it stands and no point moves out of its cell. Both programs get their coordinates through this
// function, so they start from the same text.
std::string number_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Writes one line per point, in the order that later decides the observers' bits. The name is
// quoted with its inner quotes doubled, so commas and quotes in it survive; a missing attribute
// becomes an empty field between two commas.
void write_csv(const std::string &path, const std::vector<Point> &points) {
    std::ofstream out(path);
    out << "name,x,y,obs_elev,tgt_elev,max_dist\n";
    for (const Point &p : points) {
        out << '"';
        for (char c : p.name) out << (c == '"' ? "\"\"" : std::string(1, c));
        out << "\"," << number_text(p.x) << ',' << number_text(p.y) << ',' << p.obs_elev << ','
            << p.tgt_elev << ',' << p.max_dist << '\n';
    }
}

// The value of option key in a run: the point's own, else the options', else
// the default.
std::string setting(const Point &p, const std::vector<std::string> &options, const std::string &key,
                    const std::string &fallback) {
    // Any key other than obs_elev and tgt_elev is answered with max_dist, so callers may ask only
    // for these three.
    const std::string own = key == "obs_elev"   ? p.obs_elev
                            : key == "tgt_elev" ? p.tgt_elev
                                                : p.max_dist;
    if (!own.empty()) return own;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // For the key max_dist the option "max_dist=250" gives "250".
    for (const std::string &o : options)
        if (o.rfind(key + "=", 0) == 0) return o.substr(key.size() + 1);
    return fallback;
}

class ManyObservers {
public:
    // Keeps a reference to the workspace, which must therefore outlive this object; the fixtures
    // declare their workspace before their runs for that reason.
    ManyObservers(TestWorkspace &ws, std::string dem) : ws_(ws), dem_(std::move(dem)) {}

    // lookout's binary map for one observer with the run's options, the
    // target at tgt_elev when given.
    std::vector<int> single(const Point &p, const std::vector<std::string> &options,
                            const std::string &tgt_elev = "") {
        std::vector<std::string> args = {
            "input=" + dem_, "output=single",
            "mode=binary",   "--overwrite",
            "--quiet",       "coordinates=" + number_text(p.x) + "," + number_text(p.y)};
        // A nonzero result means the option does not start with that key, so switches such as -c
        // and refraction=0.13 pass through. The three settings a point may override are held back
        // and added below once each, with the value already resolved.
        for (const std::string &o : options)
            if (o.rfind("obs_elev=", 0) && o.rfind("tgt_elev=", 0) && o.rfind("max_dist=", 0))
                args.push_back(o);
        args.push_back("obs_elev=" + setting(p, options, "obs_elev", "1.75"));
        // A height passed in by the caller beats even the point's own tgt_elev; the pairs test
        // relies on this to aim at another observer's eye. The fallbacks here are spelled out,
        // whereas many() passes only the options it is given, so lookout-many's own defaults are
        // compared too.
        args.push_back("tgt_elev=" +
                       (tgt_elev.empty() ? setting(p, options, "tgt_elev", "0") : tgt_elev));
        args.push_back("max_dist=" + setting(p, options, "max_dist", "10000"));
        RunResult run = run_program(lookout_bin(), args);
        // A function that returns a value cannot use ASSERT_EQ, so a failed run is recorded and
        // the reading goes on. Every call overwrites the map "single", which leaves the returned
        // vector as the only copy of the view.
        EXPECT_EQ(run.status, 0) << run.err;
        return ws_.read_cell_map("single");
    }

    // lookout-many's map in a mode.
    RunResult many(const std::string &points, const std::string &mode,
                   const std::vector<std::string> &options) {
        std::vector<std::string> args = {"input=" + dem_, "points=" + points, "output=many",
                                         "mode=" + mode, "--overwrite"};
        // The options go through untouched, because lookout-many itself has to weigh them against
        // the attributes in the point file.
        args.insert(args.end(), options.begin(), options.end());
        return run_program(lookout_many_bin(), args);
    }

private:
    TestWorkspace &ws_;
    std::string dem_;
};

// The three maps that follow from the observers' binary views.
struct Expected {
    std::vector<int> count, any, observers;
};

// Folds the views into the three maps cell by cell. It needs at least one view, all of the same
// size, and at most 31 of them, since observer i takes bit i of a signed int and bit 31 is the
// sign.
Expected sum_views(const std::vector<std::vector<int>> &views) {
    const size_t cells = views.front().size();
    Expected e{std::vector<int>(cells, kNull), std::vector<int>(cells, kNull),
               std::vector<int>(cells, kNull)};
    for (size_t i = 0; i < views.size(); ++i)
        for (size_t k = 0; k < cells; ++k) {
            const int v = views[i][k];
            if (v == kNull) continue;
            EXPECT_TRUE(v == 0 || v == 1) << v;
            // The first view that decides a cell turns it from null to 0 in all three maps. With
            // views null, 1 and 0 at a cell, it ends with count 1, any 1 and observers 1 << 1 = 2;
            // a cell that is null in every view stays null.
            if (e.count[k] == kNull) e.count[k] = e.any[k] = e.observers[k] = 0;
            e.count[k] += v;
            e.any[k] |= v;
            e.observers[k] |= v << i;
        }
    return e;
}

::testing::AssertionResult same_cells(const std::vector<int> &want, const std::vector<int> &got,
                                      int cols) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "sizes " << want.size() << " and " << got.size();
    // Stops at the first differing cell; cols serves only to turn its index into a row and column
    // for the message.
    for (size_t k = 0; k < want.size(); ++k)
        if (want[k] != got[k])
            return ::testing::AssertionFailure()
                   << "row " << k / cols << " col " << k % cols << ": lookout gives " << want[k]
                   << ", lookout-many " << got[k];
    return ::testing::AssertionSuccess();
}

// Runs every mode of lookout-many on the points and checks each against the
// observers' single views; the points skipped must be named in a warning.
void check_against_lookout(TestWorkspace &ws, ManyObservers &runs, const std::string &csv,
                           const std::vector<Point> &kept, const std::vector<std::string> &skipped,
                           const std::vector<std::string> &options, int cols) {
    // Bits follow the order of kept, not of the file: a skipped point must use up no bit. The
    // caller therefore passes kept in file order with the skipped points taken out.
    std::vector<std::vector<int>> views;
    for (const Point &p : kept) views.push_back(runs.single(p, options));
    const Expected want = sum_views(views);
    // Overlapping views, hidden cells and cells beyond every reach.
    if (kept.size() > 1) {
        // Guards against a comparison that passes because nothing interesting happened: some cell
        // must be seen by two observers, some decided but seen by none, and some left null. A
        // single observer cannot meet the first condition, so it is exempt.
        EXPECT_GE(*std::max_element(want.count.begin(), want.count.end()), 2);
        EXPECT_NE(std::find(want.count.begin(), want.count.end(), 0), want.count.end());
        EXPECT_NE(std::find(want.count.begin(), want.count.end(), kNull), want.count.end());
    }
    const std::pair<const char *, const std::vector<int> *> modes[] = {
        {"count", &want.count}, {"any", &want.any}, {"observers", &want.observers}};
    for (const auto &[mode, cells] : modes) {
        SCOPED_TRACE(mode);
        RunResult run = runs.many(csv, mode, options);
        // An ASSERT here leaves only this helper, so a caller that loops over option variants
        // still goes on to the next one.
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string &name : skipped)
            EXPECT_NE(run.err.find("WARNING: Point <" + name + ">"), std::string::npos) << run.err;
        EXPECT_TRUE(same_cells(*cells, ws.read_cell_map("many"), cols));
    }
}

constexpr int kRows = 61, kCols = 67;
constexpr double kNorth = 4100000.0, kWest = 500000.0, kRes = 10.0;
// The grid spans 610 m by 670 m, which puts the south bound at 4099390 and the east bound at
// 500670.
constexpr double kSouth = kNorth - kRows * kRes, kEast = kWest + kCols * kRes;

double centre_x(int col) { return kWest + (col + 0.5) * kRes; }
// Rows count downwards from the north edge, hence the minus: row 30 has its centre at 4100000 -
// 305 = 4099695, while column 33 has its centre at 500335.
double centre_y(int row) { return kNorth - (row + 0.5) * kRes; }

class GeneratedGrid : public testing::Test {
protected:
    GeneratedGrid() : ws(crs_wkt("EPSG:32616")), runs(ws, "dem") {
        std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 29, 0.7, 60.0);
        for (float &z : dem) z += 300.0f;
        // A null patch of three by three cells, rows 40 to 42 and columns 10 to 12. The skipped
        // point "hole" stands on its middle cell, so moving the patch means moving that point.
        for (int r = 40; r < 43; ++r)
            for (int c = 10; c < 13; ++c) dem[r * kCols + c] = std::nanf("");
        ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes}, dem, true);
    }

    // Overlapping windows, the four bounds, and points with settings of
    // their own.
    const std::vector<Point> kept = {
        {"centre", centre_x(33), centre_y(30), "", "", ""},
        {"beside, with a comma", centre_x(36), centre_y(27), "", "", ""},
        {"north-west corner", kWest, kNorth, "", "", ""},
        {"south-east corner", kEast, kSouth, "", "", ""},
        {"east edge", kEast, centre_y(12), "", "", ""},
        {"mast", centre_x(50), centre_y(45), "25", "3", "180"},
        {"short", centre_x(20), centre_y(15), "", "", "60"},
    };
    const std::vector<Point> skipped = {
        {"outside", kWest - 5.0, centre_y(30), "", "", ""},
        {"hole", centre_x(11), centre_y(41), "", "", ""},
    };

    std::string write_points() {
        std::vector<Point> all = kept;
        // The skipped points go in the middle of the file, before "south-east corner". That corner
        // must still get bit 3, value 8, so a program that numbered observers by their line in the
        // file would fail the observers map.
        all.insert(all.begin() + 3, skipped.begin(), skipped.end());
        write_csv(tmp.file("points.csv"), all);
        return tmp.file("points.csv");
    }

    TempDir tmp;
    TestWorkspace ws;
    ManyObservers runs;
};

TEST_F(GeneratedGrid, EveryModeIsTheSumOfLookoutsBinaryViews) {
    const std::string csv = write_points();
    // The empty set tests the defaults, the second changes the reach and target height, the third
    // adds the switches. refraction comes with -c because it is refused without it.
    const std::vector<std::string> variants[] = {
        {},
        {"max_dist=250", "tgt_elev=2.5"},
        {"-c", "refraction=0.13", "obs_elev=4.3", "-e"},
    };
    for (const auto &options : variants) {
        SCOPED_TRACE(options.empty() ? "defaults" : options.front());
        check_against_lookout(ws, runs, csv, kept, {"outside", "hole"}, options, kCols);
    }
}

// Short reaches: the observers fall into groups of neighbours, whose
// elevations are read once for the group (several groups at once on many
// workers), and one observer is alone in its group.
TEST_F(GeneratedGrid, NeighboursReadTogetherAreLookoutsBinaryViews) {
    std::vector<Point> lattice;
    // Rows lie 90 m apart and columns 4, 14 and 24 lie 100 m apart, so windows with a 60 m reach
    // overlap between neighbours. Column 44 is 200 m from column 24, too far for that. The 28
    // points and "alone" make 29 observers, which still fit into one map of bits.
    for (int row : {3, 12, 21, 30, 39, 48, 57})
        for (int col : {4, 14, 24, 44})
            lattice.push_back({"r" + std::to_string(row) + "c" + std::to_string(col), centre_x(col),
                               centre_y(row), "", "", ""});
    // The nearest lattice point is more than 160 m away, beyond the two reaches of 40 m and 60 m
    // together, so this window overlaps no other.
    lattice.push_back({"alone", centre_x(60), centre_y(55), "", "", "40"});
    write_csv(tmp.file("lattice.csv"), lattice);
    check_against_lookout(ws, runs, tmp.file("lattice.csv"), lattice, {}, {"max_dist=60"}, kCols);
}

TEST_F(GeneratedGrid, OneObserverIsLookoutsBinaryMapInEveryMode) {
    // "mast" brings its own values for all three settings. With one observer the sum, the union
    // and bit 0 are the same number, so all three modes must give lookout's binary map itself.
    write_csv(tmp.file("one.csv"), {kept[5]});
    check_against_lookout(ws, runs, tmp.file("one.csv"), {kept[5]}, {}, {"-c"}, kCols);
}

// Splits a CSV line (fields quoted as lookout-many quotes them).
std::vector<std::string> csv_fields(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The doubled quote has to be tested before the single one, or each half of it would flip
        // the quoted state and the character would be lost. The extra ++i skips the second half.
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

TEST_F(GeneratedGrid, PairsAreLookoutsViewOfTheOtherEyeAndTheDistance) {
    const std::string csv = write_points();
    const std::vector<std::string> options = {"max_dist=400"};
    RunResult run = runs.many(csv, "count", {"max_dist=400", "pairs=" + tmp.file("pairs.csv")});
    ASSERT_EQ(run.status, 0) << run.err;

    // Who sees whom, by lookout with the other's eye height as the target.
    std::map<std::pair<std::string, std::string>, int> sees;
    for (const Point &from : kept) {
        // Keeps one view per target height, so an observer is run once for 1.75 and once for the
        // mast's 25 rather than once per partner: 13 runs in place of 42 for the seven points.
        std::map<std::string, std::vector<int>> by_height;
        for (const Point &to : kept) {
            if (to.name == from.name) continue;
            // The target is the other observer's eye, so its obs_elev is what counts here and not
            // its tgt_elev. No run options are passed because this test sets only max_dist.
            const std::string height = setting(to, {}, "obs_elev", "1.75");
            if (!by_height.count(height)) by_height[height] = runs.single(from, options, height);
            // A point on the south or east bound would fall one cell outside: for the south-east
            // corner 610 / 10 gives row 61, which is clamped to 60, and column 67 becomes 66.
            const int row = std::min(kRows - 1, int((kNorth - to.y) / kRes));
            const int col = std::min(kCols - 1, int((to.x - kWest) / kRes));
            // Comparing with 1 turns a null cell, one out of reach, into "does not see", because
            // the table has only 0 and 1.
            sees[{from.name, to.name}] = by_height[height][row * kCols + col] == 1;
        }
    }

    std::ifstream in(tmp.file("pairs.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "observer_a,observer_b,a_sees_b,b_sees_a,distance");
    size_t lines = 0, seen = 0;
    std::set<std::pair<std::string, std::string>> listed;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = csv_fields(line);
        ASSERT_EQ(f.size(), 5u) << line;
        SCOPED_TRACE(line);
        // The inner parentheses keep the comma between the braces from being taken as a separator
        // of macro arguments. A name that is not among the kept points makes at() throw, which
        // fails the test.
        EXPECT_EQ(std::stoi(f[2]), (sees.at({f[0], f[1]})));
        EXPECT_EQ(std::stoi(f[3]), (sees.at({f[1], f[0]})));
        seen += std::stoi(f[2]) + std::stoi(f[3]);
        const Point *a = nullptr, *b = nullptr;
        for (const Point &p : kept) {
            if (p.name == f[0]) a = &p;
            if (p.name == f[1]) b = &p;
        }
        ASSERT_TRUE(a && b);
        // The tolerance leaves room for a distance rounded to three decimals.
        EXPECT_NEAR(std::stod(f[4]), std::hypot(a->x - b->x, a->y - b->y), 0.0005);
        listed.insert({f[0], f[1]});
        ++lines;
    }
    // Seven kept points make 7 * 6 / 2 = 21 pairs, and the set shows that no line is repeated.
    EXPECT_EQ(lines, kept.size() * (kept.size() - 1) / 2);
    EXPECT_EQ(listed.size(), lines);
    // Of the 42 directed answers some must be 1 and some 0; otherwise a column of constants could
    // pass.
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 2 * lines);
}

TEST_F(GeneratedGrid, PairsTableNamesAreTextThatNoSpreadsheetRuns) {
    // A name as the points give it, as the table writes it, as a CSV
    // reader reads it back.
    struct Name {
        std::string given, written, read;
    };
    // The first four begin with a character that makes a spreadsheet take a cell for a formula, so
    // the table puts an apostrophe in front, inside the quotes. The last two begin with ordinary
    // letters and get no apostrophe, only the quoting.
    const Name names[] = {
        {"=cmd()", "\"'=cmd()\"", "'=cmd()"},
        {"+1", "\"'+1\"", "'+1"},
        {"-2+3", "\"'-2+3\"", "'-2+3"},
        {"@SUM(A1)", "\"'@SUM(A1)\"", "'@SUM(A1)"},
        {"say \"hi\", then go", "\"say \"\"hi\"\", then go\"", "say \"hi\", then go"},
        {"plain", "\"plain\"", "plain"},
    };
    std::vector<Point> points;
    for (const Name &n : names)
        points.push_back(
            {n.given, centre_x(25 + 3 * int(points.size())), centre_y(30), "", "", ""});
    write_csv(tmp.file("names.csv"), points);
    RunResult run = runs.many(tmp.file("names.csv"), "count", {"pairs=" + tmp.file("pairs.csv")});
    ASSERT_EQ(run.status, 0) << run.err;

    std::ifstream in(tmp.file("pairs.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "observer_a,observer_b,a_sees_b,b_sees_a,distance");
    const size_t n = std::size(names);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            ASSERT_TRUE(std::getline(in, line));
            SCOPED_TRACE(line);
            // The raw start of the line is compared before it is parsed, as the parser would give
            // the same fields whether or not they were quoted. The loops also fix the order: each
            // observer is paired with the later ones, 15 lines in all.
            const std::string both = names[a].written + "," + names[b].written + ",";
            EXPECT_EQ(line.substr(0, both.size()), both);
            const std::vector<std::string> f = csv_fields(line);
            ASSERT_EQ(f.size(), 5u);
            EXPECT_EQ(f[0], names[a].read);
            EXPECT_EQ(f[1], names[b].read);
        }
    EXPECT_FALSE(std::getline(in, line)) << line;
}

TEST_F(GeneratedGrid, PointsInAnotherCoordinateSystemAreMovedIntoTheWorkspaces) {
    // The kept points at their cells' centres, as longitude and latitude.
    OGRSpatialReference utm, wgs84;
    utm.importFromEPSG(32616);
    wgs84.importFromEPSG(4326);
    // EPSG:4326 officially puts latitude first. The traditional order makes the transformation
    // take and return x before y, so longitude comes out first, as GeoJSON wants it. It is set
    // before the transformation is created from the two systems.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> to_wgs84(
        OGRCreateCoordinateTransformation(&utm, &wgs84));
    ASSERT_TRUE(to_wgs84);
    std::vector<Point> centred;
    std::ostringstream json;
    // The stream's default of six digits would leave a longitude near 87 degrees with four
    // decimals, steps of about ten metres, which is as wide as a cell.
    json.precision(15);
    json << "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < kept.size(); ++i) {
        Point p = kept[i];
        // A point on a bound could slip outside the region through the tiny error of the
        // conversion there and back; a centre has 5 m to spare on each side. The clamp puts the
        // south-east corner into the last cell, so x becomes 500665.
        p.x = centre_x(std::min(kCols - 1, int((p.x - kWest) / kRes)));
        p.y = centre_y(std::min(kRows - 1, int((kNorth - p.y) / kRes)));
        centred.push_back(p);
        double lon = p.x, lat = p.y;
        ASSERT_TRUE(to_wgs84->Transform(1, &lon, &lat));
        // Attributes are written as JSON numbers, and left out altogether when the point has none.
        // Names go in without escaping, so a kept point must not have a quote or backslash in its
        // name.
        json << (i ? "," : "") << "{\"type\":\"Feature\",\"properties\":{\"name\":\"" << p.name
             << "\"" << (p.max_dist.empty() ? "" : ",\"max_dist\":" + p.max_dist)
             << (p.obs_elev.empty() ? "" : ",\"obs_elev\":" + p.obs_elev)
             << (p.tgt_elev.empty() ? "" : ",\"tgt_elev\":" + p.tgt_elev)
             << "},\"geometry\":{\"type\":\"Point\",\"coordinates\":[" << lon << "," << lat
             << "]}}";
    }
    json << "]}";
    std::ofstream(tmp.file("points.geojson")) << json.str();
    write_csv(tmp.file("centred.csv"), centred);

    ASSERT_EQ(runs.many(tmp.file("centred.csv"), "observers", {}).status, 0);
    // Must be read before the next run, which overwrites the same map.
    const std::vector<int> from_csv = ws.read_cell_map("many");
    RunResult run = runs.many(tmp.file("points.geojson"), "observers", {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(same_cells(from_csv, ws.read_cell_map("many"), kCols));
}

TEST_F(GeneratedGrid, WhatCannotBeRunIsRefusedBeforeAMapIsWritten) {
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // lookout-many opens the file.
    auto points = [&](const std::string &name, const std::string &text) {
        std::ofstream(tmp.file(name)) << text;
        return tmp.file(name);
    };
    const std::string one =
        "name,x,y\na," + number_text(centre_x(5)) + "," + number_text(centre_y(5)) + "\n";
    std::string many_points = "x,y\n";
    for (int i = 0; i < 32; ++i)
        many_points += number_text(centre_x(i)) + "," + number_text(centre_y(i)) + "\n";
    std::ofstream(tmp.file("exists.csv")) << "keep me";
    struct Case {
        std::string points;
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        std::string message;
    };
    // Each case stands for one refusal, with the environment it needs and a part of the message
    // expected. The first two give the same answer for different reasons: one point lies far
    // outside the region, the other on the null patch.
    const Case cases[] = {
        {points("none.csv", "name,x,y\nfar,1,1\n"),
         {},
         {},
         "None of the 1 points lies in the region"},
        {points("hole.csv",
                "x,y\n" + number_text(centre_x(11)) + "," + number_text(centre_y(41)) + "\n"),
         {},
         {},
         "None of the 1 points"},
        {points("32.csv", many_points), {"grid=2"}, {}, "Give points= or grid=, not both"},
        {points("e.csv", one), {"grid=0"}, {}, "Option <grid>: <0> is outside the range"},
        {points("dist.csv", "name,x,y,max_dist\nb," + number_text(centre_x(5)) + "," +
                                number_text(centre_y(5)) + ",-3\n"),
         {},
         {},
         "Point <b>: Option <max_dist>: <-3> is outside the range 0-5000000"},
        {points("word.csv", "name,x,y,obs_elev\nc," + number_text(centre_x(5)) + "," +
                                number_text(centre_y(5)) + ",high\n"),
         {},
         {},
         "Point <c>: obs_elev=high is not a number"},
        {points("line.geojson",
                "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":"
                "\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
                "\"LineString\",\"coordinates\":[[0,0],[1,1]]}}]}"),
         {},
         {},
         "is a LINESTRING, not a point"},
        {points("empty.csv", "name,x,y\n"), {}, {}, "holds no points"},
        {tmp.file("missing.csv"), {}, {}, "Cannot read the points of"},
        {points("a.csv", one), {"refraction=0.1"}, {}, "give -c with it"},
        {points("b.csv", one), {}, {{"LOOKOUT_ENGINE", "reference"}}, "fast engine only"},
        {points("c.csv", one), {"pairs=" + tmp.file("exists.csv")}, {}, "already exists"},
        {points("d.csv", one), {"mode=all"}, {}, "<all> is not one of count,any,observers,index"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // No case passes --overwrite and none may write "many", so the absence of the map at the
        // end of each round really speaks for that round.
        std::vector<std::string> args = {"input=dem", "points=" + c.points, "output=many"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = run_program(lookout_many_bin(), args, c.env);
        EXPECT_EQ(run.status, 1);
        // The first and the last match are the same place, so no second error follows the first.
        EXPECT_EQ(run.err.find("ERROR: "), run.err.rfind("ERROR: ")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(ws.map_file("many")));
    }
    // The refused pairs= file must still hold its old text, which shows that it was not opened for
    // writing before the check.
    std::ifstream kept_file(tmp.file("exists.csv"));
    std::string text;
    std::getline(kept_file, text);
    EXPECT_EQ(text, "keep me");
}

TEST(ManyObserversOnTheBundledDem, EveryModeIsTheSumOfLookoutsBinaryViews) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    ws.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "jacksboro", true);
    ManyObservers runs(ws, "jacksboro");
    // The summit, hills and valleys around it, the grid's corners (on its
    // null margin or not), and windows reaching past every edge.
    const std::vector<Point> kept = {
        {"summit", 743895, 4050225, "", "", ""},
        {"north-east", 758000, 4066000, "20", "", "8000"},
        {"west", 731500, 4052000, "", "5", ""},
        {"south", 745000, 4037000, "", "", "4000"},
        {"near summit", 745200, 4051800, "10", "", ""},
        {"middle", 746000, 4055000, "", "", ""},
    };
    TempDir tmp;
    write_csv(tmp.file("points.csv"), kept);
    // Only the column count is used, to name a differing cell. The bounds show the reach past the
    // edges: the east edge is at 730890 + 345 * 90 = 761940, while "north-east" looks 8000 m on
    // from 758000.
    const TestGrid grid{363, 345, 4069260, 730890, 90, 90};
    check_against_lookout(ws, runs, tmp.file("points.csv"), kept, {}, {"max_dist=6000"}, grid.cols);
    check_against_lookout(ws, runs, tmp.file("points.csv"), kept, {},
                          {"max_dist=12000", "-c", "refraction=0.13", "-e"}, grid.cols);
}

}  // namespace

// Observer sets beyond one band and observers on a grid, against lookout run
// once per observer on a small terrain with a null patch under one of the
// grid's observers.
class ObserverSets : public testing::Test {
protected:
    static constexpr int rows = 31, cols = 33;
    static constexpr double north = 4100000.0, west = 500000.0, res = 10.0;

    ObserverSets() : ws(crs_wkt("EPSG:32616")), runs(ws, "dem") {
        std::vector<float> dem = lookout::fractal_terrain(rows, cols, 41, 0.7, 40.0);
        for (float &z : dem) z += 200.0f;
        for (int r = 12; r < 15; ++r)
            for (int c = 5; c < 8; ++c) dem[r * cols + c] = std::nanf("");
        ws.add_fcell_map("dem", {rows, cols, north, west, res, res}, dem, true);
    }

    // The name and settings stay empty, so such a point takes everything from the run's options,
    // just as an observer placed by grid= does.
    static Point centre(int row, int col) {
        return {"", west + (col + 0.5) * res, north - (row + 0.5) * res, "", "", ""};
    }

    RunResult many(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"input=dem", "output=many", "--overwrite"};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(lookout_many_bin(), all);
    }

    // The bands that mode=observers gives for the views: observer k bit
    // k % 31 of band k / 31, a cell null in every band where no view
    // decides it.
    static std::vector<std::vector<int>> bands_of(const std::vector<std::vector<int>> &views) {
        const size_t cells = views.front().size();
        // Adding 30 rounds the division up: 31 views need one band, 32 need two and 70 need three.
        // The highest shift is then 30, which keeps every value positive and clear of kNull.
        std::vector<std::vector<int>> bands((views.size() + 30) / 31,
                                            std::vector<int>(cells, kNull));
        for (size_t i = 0; i < views.size(); ++i)
            for (size_t k = 0; k < cells; ++k) {
                if (views[i][k] == kNull) continue;
                // One deciding view clears the cell in all bands, not just its own. A cell reached
                // by observer 5 alone is therefore 0 in the second band, not null.
                for (std::vector<int> &band : bands)
                    if (band[k] == kNull) band[k] = 0;
                bands[i / 31][k] |= views[i][k] << (i % 31);
            }
        return bands;
    }

    std::string info(const std::string &map) {
        RunResult run = run_program(lookout_ws_bin(), {"info", map});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    TempDir tmp;
    TestWorkspace ws;
    ManyObservers runs;
};

TEST_F(ObserverSets, BeyondThirtyOneObserversEachMapHoldsThirtyOneBitsNamedInItsMetadata) {
    // 70 points spread over the terrain, looking far enough to overlap;
    // the first 40 make two bands, all 70 three.
    std::vector<Point> points;
    for (int k = 0; points.size() < 70; ++k) {
        // The columns cycle through 0, 11 and 22 while the rows step by 7 modulo 31. A cell comes
        // round again only after 93 steps, so the 70 points stand on different cells.
        const int row = (k * 7) % rows, col = (k * 11) % cols;
        if (row >= 12 && row < 15 && col >= 5 && col < 8) continue;
        points.push_back(centre(row, col));
        points.back().name = "p" + std::to_string(points.size());
    }
    const std::vector<std::string> options = {"max_dist=90", "obs_elev=3"};
    std::vector<std::vector<int>> views;
    // A view does not depend on the other observers, so the 70 views are made once and the run
    // with 40 points uses the first 40 of them.
    for (const Point &p : points) views.push_back(runs.single(p, options));
    for (const size_t n : {size_t(40), size_t(70)}) {
        SCOPED_TRACE(n);
        write_csv(tmp.file("sets.csv"), {points.begin(), points.begin() + static_cast<long>(n)});
        RunResult run =
            many({"points=" + tmp.file("sets.csv"), "mode=observers", options[0], options[1]});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::vector<int>> want =
            bands_of({views.begin(), views.begin() + static_cast<long>(n)});
        const int bands = static_cast<int>(want.size());
        ASSERT_EQ(bands, n == 40 ? 2 : 3);
        for (int b = 0; b < bands; ++b) {
            const std::string map = b == 0 ? "many" : "many." + std::to_string(b + 1);
            SCOPED_TRACE(map);
            EXPECT_TRUE(same_cells(want[b], ws.read_cell_map(map), cols));
            const std::string text = info(map);
            // Observers are numbered from 1 across the series. For 40 points the second map runs
            // from 32 to min(40, 62) = 40; for 70 points the third runs from 63 to 70.
            const int first = b * 31 + 1, last = std::min<int>(static_cast<int>(n), first + 30);
            EXPECT_NE(text.find("title:      Observers " + std::to_string(first) + " to " +
                                std::to_string(last) + " of " + std::to_string(n) +
                                " that see each cell, one bit each (map " + std::to_string(b + 1) +
                                " of " + std::to_string(bands) + ": many to many." +
                                std::to_string(bands) + ")"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("  1: p" + std::to_string(first) + "\n"), std::string::npos)
                << text;
            // The label of the last observer in a map hangs on its bit value: with 32 to 40 this
            // is 1 << 8 = 256 for p40, and in a full map 1 << 30.
            EXPECT_NE(text.find("  " + std::to_string(1 << (last - first)) + ": p" +
                                std::to_string(last) + "\n"),
                      std::string::npos)
                << text;
        }
        // The run with 40 points comes first, so many.3 has not been written yet when its absence
        // is checked.
        EXPECT_FALSE(std::filesystem::exists(ws.map_file("many." + std::to_string(bands + 1))));
    }
}

TEST_F(ObserverSets, GridObserversCountAndIndexAreLookoutsBinaryViews) {
    const std::vector<std::string> variants[] = {
        {"max_dist=120"},
        {"max_dist=200", "-c", "refraction=0.13", "tgt_elev=2", "obs_elev=5", "-e"},
    };
    constexpr int spacing = 6;
    for (const auto &options : variants) {
        SCOPED_TRACE(options.back());
        // Rows and columns 0, 6, ..., 30: 36 cells, (12, 6) on the null patch.
        std::vector<std::vector<int>> views;
        std::vector<float> index(static_cast<size_t>(rows) * cols, std::nanf(""));
        for (int r = 0; r < rows; r += spacing)
            for (int c = 0; c < cols; c += spacing) {
                if (r == 12 && c == 6) continue;
                views.push_back(runs.single(centre(r, c), options));
                const std::vector<int> &v = views.back();
                const long reached =
                    std::count_if(v.begin(), v.end(), [](int x) { return x != kNull; });
                const long seen = std::count(v.begin(), v.end(), 1);
                // The division is done in double and rounded to float once, because the map is
                // later compared for exact equality. The denominator counts the cells the view
                // decides, seen or hidden, and leaves out the null ones.
                index[static_cast<size_t>(r) * cols + c] =
                    static_cast<float>(static_cast<double>(seen) / static_cast<double>(reached));
            }
        ASSERT_EQ(views.size(), 35u);
        std::vector<std::string> args = options;
        args.push_back("grid=" + std::to_string(spacing));

        // sum_views has bits for 31 views at most, so the other four of the 35 are added to the
        // count by hand below, with null taken as 0 before the first addition.
        const Expected want = sum_views({views.begin(), views.begin() + 31});
        std::vector<int> count = want.count;
        for (size_t i = 31; i < views.size(); ++i)
            for (size_t k = 0; k < count.size(); ++k)
                if (views[i][k] != kNull)
                    count[k] = (count[k] == kNull ? 0 : count[k]) + views[i][k];
        // The mode must stay the last argument, since the later runs replace it through
        // args.back().
        args.push_back("mode=count");
        RunResult run = many(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Line of sight of 35 observers, one every 6 cells across and down "
                               "(1 on null cells left out)"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(same_cells(count, ws.read_cell_map("many"), cols));
        EXPECT_GE(*std::max_element(count.begin(), count.end()), 5);

        args.back() = "mode=observers";
        run = many(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::vector<int>> bands = bands_of(views);
        EXPECT_TRUE(same_cells(bands[0], ws.read_cell_map("many"), cols));
        EXPECT_TRUE(same_cells(bands[1], ws.read_cell_map("many.2"), cols));
        // The 35th observer is bit 34 - 31 = 3 of the second map, hence the value 8. The cell on
        // the null patch takes no number; if it did, this label would stand at 16.
        EXPECT_NE(info("many.2").find("  8: row 30, col 30\n"), std::string::npos);

        args.back() = "mode=index";
        run = many(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<float> got = ws.read_map("many");
        ASSERT_EQ(got.size(), index.size());
        int shares = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            // The index map has a value only at the observers' own cells and is null elsewhere.
            // Counting the values afterwards shows that none of the 35 is missing.
            if (std::isnan(index[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << "row " << k / cols << " col " << k % cols;
                continue;
            }
            ++shares;
            EXPECT_EQ(got[k], index[k]) << "row " << k / cols << " col " << k % cols;
            EXPECT_TRUE(index[k] > 0.0f && index[k] <= 1.0f) << index[k];
        }
        EXPECT_EQ(shares, 35);
        EXPECT_NE(info("many").find("title:      Share of the cells within its reach that each "
                                    "of the 35 observers sees"),
                  std::string::npos);
    }
}

TEST_F(ObserverSets, EveryCellAGridObserverIsEveryCellAPoint) {
    // grid=1 places the observers the points at the cells' centres are.
    std::vector<Point> centres;
    // All 1023 centres go into the file, the 9 on the null patch included; both ways of giving the
    // observers must drop those and leave the 1014 named in the message.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) centres.push_back(centre(r, c));
    write_csv(tmp.file("centres.csv"), centres);
    for (const char *mode : {"count", "index"}) {
        SCOPED_TRACE(mode);
        RunResult run = many({"points=" + tmp.file("centres.csv"), std::string("mode=") + mode,
                              "max_dist=60", "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<float> from_points = ws.read_map("many");
        run = many({"grid=1", std::string("mode=") + mode, "max_dist=60"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Line of sight of 1014 observers, one every 1 cells across and "
                               "down (9 on null cells left out)"),
                  std::string::npos)
            << run.err;
        const std::vector<float> from_grid = ws.read_map("many");
        ASSERT_EQ(from_grid.size(), from_points.size());
        for (size_t k = 0; k < from_grid.size(); ++k)
            ASSERT_TRUE(from_grid[k] == from_points[k] ||
                        (std::isnan(from_grid[k]) && std::isnan(from_points[k])))
                << "row " << k / cols << " col " << k % cols;
    }
}

TEST_F(ObserverSets, ObserversMissingOrNoGridAreRefusedBeforeAMapIsWritten) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Give the observers: points= or grid="},
        {{"grid=six"}, "Option <grid>"},
        {{"grid=-1"}, "Option <grid>"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(message);
        RunResult run = many(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(ws.map_file("many")));
    }
}

TEST_F(ObserverSets, ARunRemovesTheBandMapsOfAnEarlierSeriesItDoesNotWriteAndNoOtherMap) {
    std::vector<Point> points;
    // Rows 0 to 11 stay clear of the null patch, which begins at row 12. Cells repeat after 12
    // points, but each point is still an observer with its own bit, and only their number matters
    // here: 40 fill two maps, 10 fill one.
    for (int k = 0; k < 40; ++k) points.push_back(centre((k * 7) % 12, (k * 11) % cols));
    write_csv(tmp.file("40.csv"), points);
    write_csv(tmp.file("10.csv"), {points.begin(), points.begin() + 10});
    const std::string forty = "points=" + tmp.file("40.csv"), ten = "points=" + tmp.file("10.csv");
    // Leaves --overwrite to the caller, unlike the fixture's many(), because the difference
    // between the two is what this test is about.
    auto run = [&](std::vector<std::string> args, bool overwrite,
                   const std::string &mode = "observers") {
        args.insert(args.end(), {"input=dem", "mode=" + mode, "max_dist=60"});
        if (overwrite) args.push_back("--overwrite");
        return run_program(lookout_many_bin(), args);
    };
    auto exists = [&](const std::string &map) { return std::filesystem::exists(ws.map_file(map)); };
    auto remove = [&](const std::string &map) {
        ASSERT_EQ(run_program(lookout_ws_bin(), {"remove", map}).status, 0);
    };

    // 40 observers, then 10: many.2 of the 40 goes with --overwrite; without
    // it (many itself removed, so that only many.2 stands in the way) the
    // run is refused before it writes a map.
    ASSERT_EQ(run({forty, "output=many"}, true).status, 0);
    ASSERT_TRUE(exists("many.2"));
    // With "many" gone, an ordinary check on the output's name would find nothing in the way, so
    // the refusal can only come from the leftover second map.
    remove("many");
    RunResult refused = run({ten, "output=many"}, false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Raster map <many.2> is a map of an earlier run's series <many>, "
                               "which this run does not write; give --overwrite to remove it"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists("many"));
    EXPECT_TRUE(exists("many.2"));
    ASSERT_EQ(run({ten, "output=many"}, true).status, 0);
    EXPECT_TRUE(exists("many"));
    EXPECT_FALSE(exists("many.2"));
    // A count of the 40 writes many alone too.
    ASSERT_EQ(run({forty, "output=many"}, true).status, 0);
    ASSERT_EQ(run({forty, "output=many"}, true, "count").status, 0);
    EXPECT_FALSE(exists("many.2"));

    // A map many.2 that is no band of many's series is kept by a run that
    // does not write it, and is replaced, as its output, only with
    // --overwrite by one that does: another command's map, and the first
    // map of a series of its own (whose second band many.2.2 is no band of
    // many either).
    const std::vector<std::vector<std::string>> others = {
        {lookout_bin(), "input=dem", "output=many.2", "coordinates=500105,4099895", "--overwrite"},
        {lookout_many_bin(), "input=dem", forty, "output=many.2", "mode=observers", "max_dist=60",
         "--overwrite"},
    };
    for (const std::vector<std::string> &other : others) {
        SCOPED_TRACE(other.front());
        ASSERT_EQ(run_program(other.front(), {other.begin() + 1, other.end()}).status, 0);
        const std::vector<float> theirs = ws.read_map("many.2");
        ASSERT_EQ(run({ten, "output=many"}, true).status, 0);
        const std::vector<float> kept = ws.read_map("many.2");
        // A value that differs from itself is NaN, so this counts two null cells as equal. Passing
        // both ends makes a difference in length fail as well.
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), theirs.begin(), theirs.end(),
                               [](float a, float b) { return a == b || (a != a && b != b); }));
        remove("many");
        refused = run({forty, "output=many"}, false);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("many.2"), std::string::npos) << refused.err;
        EXPECT_FALSE(exists("many"));
        ASSERT_EQ(run({forty, "output=many"}, true).status, 0);
        // The title shows that many.2 is now the second band of the new run and no longer the
        // other command's map.
        EXPECT_NE(info("many.2").find("title:      Observers 32 to 40 of 40"), std::string::npos);
    }
    // The second round made this map as the second band of many.2's own series. It must outlast
    // the run that replaced many.2, because it was never a band of "many".
    EXPECT_TRUE(exists("many.2.2"));
}
