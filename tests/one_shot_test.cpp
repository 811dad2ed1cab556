// lookout-ws run-many, the one-shot lookout-many: its result and pairs
// table cell for cell and byte for byte those of lookout-many in a
// workspace, its mistakes refused before a cell of the DEM is read; and a
// DEM in latitude and longitude, computed in UTM, gets its result (of run
// and of run-many) back on its own grid: the same size, geotransform and
// coordinate system, each cell the computed cell under its centre.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"
#include "raster_files.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::RasterFile;
using lookout_test::read_raster;
using lookout_test::RunResult;

namespace {

// Three observers on the bundled DEM, one with a height of its own, one
// off the grid (skipped with a warning).
const char kPoints[] =
    "name,x,y,obs_elev\n"
    "summit,743895,4050225,10\n"
    "west,741000,4049000,\n"
    "east,746500,4051500,2\n"
    "away,100,100,\n";

// Returns the file's bytes as they are, for comparing tables byte for byte. A file that cannot be
// opened comes back as empty text.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dem_path() { return std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"; }

class OneShot : public ::testing::Test {
protected:
    void SetUp() override {
        // Drivers have to be registered before the tests open or warp a raster through GDAL in
        // this process.
        GDALAllRegister();
        tmpdir_ = file("tmp");
        ASSERT_TRUE(fs::create_directory(tmpdir_));
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a program is started on it.
        std::ofstream(file("points.csv")) << kPoints;
    }

    // The command becomes the first word and the arguments follow in the order given, which
    // matters for DEM, POINTS and OUT. TMPDIR points into the test's own directory, so temporary
    // files stay apart from those of other tests.
    RunResult ws(const std::string &command, const std::vector<std::string> &args) {
        std::vector<std::string> words = {command};
        words.insert(words.end(), args.begin(), args.end());
        return lookout_test::run_program(lookout_ws_bin(), words, {{"TMPDIR", tmpdir_}});
    }

    std::string file(const std::string &name) const { return tmp_.file(name); }

    TempDir tmp_;
    std::string tmpdir_;
};

// Every mode, with the pairs table, against lookout-many over the DEM
// imported into a workspace: the same cells, the same table.
TEST_F(OneShot, RunManyIsLookoutManyInAWorkspace) {
    lookout_test::TestWorkspace workspace(lookout_test::crs_wkt("EPSG:32616"));
    workspace.import(dem_path(), "dem", true);
    for (const char *mode : {"count", "any", "observers", "index"}) {
        SCOPED_TRACE(mode);
        const std::string out = file(std::string(mode) + ".tif");
        const std::string pairs = file(std::string(mode) + "_pairs.csv");
        const std::vector<std::string> options = {std::string("mode=") + mode, "max_dist=4000",
                                                  "obs_elev=5", "-c"};
        std::vector<std::string> args = {dem_path(), file("points.csv"), out, "pairs=" + pairs};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = ws("run-many", args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Result: " + out), std::string::npos) << run.err;

        std::vector<std::string> many = {"input=dem", "points=" + file("points.csv"),
                                         std::string("output=m_") + mode,
                                         "pairs=" + pairs + ".many.csv"};
        many.insert(many.end(), options.begin(), options.end());
        const RunResult direct = lookout_test::run_program(lookout_many_bin(), many);
        ASSERT_EQ(direct.status, 0) << direct.err;

        const RasterFile got = read_raster(out);
        ASSERT_EQ(got.cells.size(), static_cast<size_t>(got.rows) * got.cols);
        // The index map holds floats and is read with read_map, where a null is NaN; the other
        // modes give integer maps. NaN does not equal itself, so a null is matched by isnan on
        // both sides and a value by exact equality.
        if (std::strcmp(mode, "index") == 0) {
            const std::vector<float> want = workspace.read_map(std::string("m_") + mode);
            ASSERT_EQ(got.cells.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(got.cells[i])
                                                : got.cells[i] == want[i])
                    << "cell " << i;
        } else {
            // Integer maps mark null with INT_MIN, while read_raster gives NaN. Turning NaN into
            // INT_MIN makes one comparison enough: a null matches a null and nothing else, and a
            // count of 0 stays distinct from null.
            const std::vector<int> want = workspace.read_cell_map(std::string("m_") + mode);
            ASSERT_EQ(got.cells.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(std::isnan(got.cells[i]) ? INT_MIN : got.cells[i], want[i])
                    << "cell " << i;
        }
        EXPECT_EQ(slurp(pairs), slurp(pairs + ".many.csv"));
    }
}

// A DEM whose header opens but whose cells cannot be read: a refusal that
// came after the import would say "Cannot read" instead.
void write_unreadable_dem(const std::string &path) {
    // GDAL opens a VRT from its header alone and turns to the source file when cells are
    // requested. Size, coordinate system and geotransform are therefore all available, while
    // gone.tif, looked for beside the VRT, is never created and makes any read of the cells fail.
    std::ofstream(path) << "<VRTDataset rasterXSize=\"4000\" rasterYSize=\"4000\">\n"
                           "  <SRS>EPSG:32616</SRS>\n"
                           "  <GeoTransform>740000, 10, 0, 4060000, 0, -10</GeoTransform>\n"
                           "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
                           "    <SimpleSource>\n"
                           "      <SourceFilename relativeToVRT=\"1\">gone.tif</SourceFilename>\n"
                           "      <SourceBand>1</SourceBand>\n"
                           "    </SimpleSource>\n"
                           "  </VRTRasterBand>\n"
                           "</VRTDataset>\n";
}

TEST_F(OneShot, RunManyRefusesMistakesBeforeAnyCellIsRead) {
    const std::string dem = file("gone.vrt"), points = file("points.csv"), out = file("v.tif");
    write_unreadable_dem(dem);
    struct Refusal {
        std::vector<std::string> args;  // after DEM
        std::string said;
    };
    // Each row breaks one rule and leaves the other arguments good, which ties the expected
    // message to that rule. The text in said is a part of the message, not the whole.
    const std::vector<Refusal> refusals = {
        {{points}, "give DEM POINTS OUT, or DEM OUT with grid=SPACING"},
        {{}, "missing POINTS"},
        {{points, out, "colour=red"}, "Unknown option <colour>"},
        {{points, out, "-x"}, "Unknown flag -x"},
        {{points, out, "mode=most"}, "Option <mode>: <most> is not one of"},
        {{points, out, "max_dist=-1"}, "Option <max_dist>: <-1> is outside the range"},
        {{points, out, "obs_elev=1", "obs_elev=2"}, "Option <obs_elev> is given more than once"},
        {{points, out, "points=" + points}, "input=, points= and output= are filled in"},
        {{points, out, "pairs=" + points}, "is the input file"},
        {{points, out, "pairs=" + out}, "would be written twice"},
        {{points, out, "grid=dem2"}, "Option <grid>: <dem2> is not an integer"},
        {{points, file("v.png")}, "is a .png"},
        {{points, out, "format=VRT"}, "holds no cells of its own"},
        {{points, out, "render=v.jpg"}, "render= must name a .png file"},
        {{points, file("v.asc"), "mode=observers"}, "The AAIGrid format holds one band only"},
    };
    for (const Refusal &r : refusals) {
        std::vector<std::string> args = {dem};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const RunResult run = ws("run-many", args);
        SCOPED_TRACE(r.said);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("ERROR: run-many: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
        // These two absences are what shows the order. A mistake noticed late would come after the
        // word Importing or be replaced by the read error of the missing source, and the run would
        // still exit with 1, so the status alone could not tell.
        EXPECT_EQ(run.err.find("Cannot read"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Importing"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

// Where a point of the DEM's coordinate system falls in the UTM result.
class UtmLookup {
public:
    // The UTM raster is kept by reference and not copied, so it must outlive the lookup. From the
    // first raster only the coordinate system is taken, and only during construction.
    UtmLookup(const RasterFile &ll, const RasterFile &utm) : utm_(utm) {
        OGRSpatialReference from, to;
        from.importFromWkt(ll.wkt.c_str());
        to.importFromWkt(utm.wkt.c_str());
        // From GDAL 3 on, a geographic system may put latitude first, as its authority defines it.
        // The traditional order makes x the longitude and y the latitude, matching the
        // geotransform; without it the two would be swapped on the way to UTM.
        from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        turn_.reset(OGRCreateCoordinateTransformation(&from, &to));
    }

    // The UTM cell under x, y; NaN outside.
    double at(double x, double y) const {
        // Transform overwrites x and y, which are this function's own copies, with the UTM
        // position. A point that cannot be converted counts as outside.
        if (!turn_->Transform(1, &x, &y)) return NAN;
        // transform[0] and transform[3] are the western and northern edges, transform[1] is the
        // cell width, and transform[5] is the cell height, negative in a north-up raster. floor,
        // unlike a cast, keeps a point just west of the edge at column -1.
        const double col = std::floor((x - utm_.transform[0]) / utm_.transform[1]);
        const double row = std::floor((utm_.transform[3] - y) / -utm_.transform[5]);
        // The range is tested on the doubles, before they are cast to an index. Written as a
        // negated condition, it also sends a NaN position outside, since comparisons with NaN are
        // false.
        if (!(col >= 0 && col < utm_.cols && row >= 0 && row < utm_.rows)) return NAN;
        const double v =
            utm_.cells[static_cast<size_t>(row) * utm_.cols + static_cast<size_t>(col)];
        return v;
    }

private:
    const RasterFile &utm_;
    std::unique_ptr<OGRCoordinateTransformation> turn_;
};

// run (angles, Float32) and run-many (counts, Int32) over a DEM in
// latitude and longitude: by default on the DEM's own grid, each cell the
// value of the UTM cell (grid=workspace's) under its centre, nulls null;
// the metadata carried over.
TEST_F(OneShot, LatitudeLongitudeResultIsOnTheDemsGrid) {
    const std::string ll = file("dem_ll.tif");
    lookout_test::warp_to_lat_long(dem_path(), ll);
    const RasterFile dem = read_raster(ll);
    struct Case {
        const char *command;
        std::vector<std::string> args;  // after DEM and, for run-many, POINTS
    };
    // The two commands take their observers differently: run gets one in degrees with -l, while
    // run-many gets the points file, whose positions stay in UTM although the DEM is in degrees.
    const std::vector<Case> cases = {
        {"run", {"-l", "coordinates=84:16:28.46W,36:33:58.85N", "max_dist=6000"}},
        {"run", {"-l", "coordinates=84:16:28.46W,36:33:58.85N", "mode=binary"}},
        {"run-many", {"max_dist=5000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.back());
        std::vector<std::string> base = {ll};
        if (std::strcmp(c.command, "run-many") == 0) base.push_back(file("points.csv"));
        std::vector<std::string> on_dem = base, on_utm = base;
        on_dem.push_back(file("on_dem.tif"));
        on_utm.push_back(file("on_utm.tif"));
        on_dem.insert(on_dem.end(), c.args.begin(), c.args.end());
        on_utm.insert(on_utm.end(), c.args.begin(), c.args.end());
        // This second run keeps the result on the computed UTM grid. It serves as the reference
        // from which the expected value of each cell in the first result is looked up.
        on_utm.push_back("grid=workspace");
        const RunResult run = ws(c.command, on_dem);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("and written on the grid of " + ll), std::string::npos) << run.err;
        const RunResult kept = ws(c.command, on_utm);
        ASSERT_EQ(kept.status, 0) << kept.err;

        const RasterFile got = read_raster(file("on_dem.tif"));
        const RasterFile utm = read_raster(file("on_utm.tif"));
        ASSERT_EQ(got.rows, dem.rows);
        ASSERT_EQ(got.cols, dem.cols);
        // The workspace's regions keep whole cells between their bounds, so
        // a cell's size may be the DEM's but for its last bits.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got.transform[i], dem.transform[i], 1e-12 * std::fabs(dem.transform[1]))
                << i;
        OGRSpatialReference got_srs, dem_srs;
        got_srs.importFromWkt(got.wkt.c_str());
        dem_srs.importFromWkt(dem.wkt.c_str());
        // IsSame compares the systems themselves. The WKT texts may differ in wording after a trip
        // through a file, so comparing strings would be too strict.
        EXPECT_TRUE(got_srs.IsSame(&dem_srs)) << got.wkt;
        EXPECT_NE(utm.wkt.find("UTM zone 16N"), std::string::npos) << utm.wkt;

        const UtmLookup lookup(got, utm);
        size_t values = 0, nulls = 0;
        for (int row = 0; row < got.rows; ++row)
            for (int col = 0; col < got.cols; ++col) {
                const double x = got.transform[0] + (col + 0.5) * got.transform[1];
                const double y = got.transform[3] + (row + 0.5) * got.transform[5];
                const double v = got.cells[static_cast<size_t>(row) * got.cols + col];
                const double want = lookup.at(x, y);
                // Equality is exact, so a result that was interpolated between neighbours would
                // fail: the value must be that of the one UTM cell under the centre.
                ASSERT_TRUE(std::isnan(want) ? std::isnan(v) : v == want)
                    << "row " << row << " col " << col << ": " << v << ", want " << want;
                // The conditional yields one of the two counters itself, not a copy, so the
                // increment reaches it. Both types must be size_t for that.
                ++(std::isnan(v) ? nulls : values);
            }
        // With both counts above 100, a result wholly null or without nulls cannot pass, even if
        // the two files agree.
        EXPECT_GT(values, 100u);
        EXPECT_GT(nulls, 100u);

        std::unique_ptr<GDALDataset> a(GDALDataset::Open(file("on_dem.tif").c_str())),
            b(GDALDataset::Open(file("on_utm.tif").c_str()));
        const char *title = b->GetMetadataItem("TITLE");
        ASSERT_NE(title, nullptr);
        EXPECT_STREQ(a->GetMetadataItem("TITLE"), title);
        const char *command = a->GetMetadataItem("HISTORY_LINE_1");
        ASSERT_NE(command, nullptr);
        // rfind with position 0 can match only at the start, so this asks whether the line begins
        // with the command and the DEM's path.
        EXPECT_EQ(std::string(command).rfind(std::string("lookout-ws ") + c.command + " " + ll, 0),
                  0u)
            << command;
        EXPECT_EQ(std::string(a->GetRasterBand(1)->GetUnitType()),
                  b->GetRasterBand(1)->GetUnitType());
        char **a_cats = a->GetRasterBand(1)->GetCategoryNames();
        char **b_cats = b->GetRasterBand(1)->GetCategoryNames();
        // A band without categories gives a null list, which CSLCount counts as 0, so the
        // comparison also holds where neither file has any.
        EXPECT_EQ(CSLCount(a_cats), CSLCount(b_cats));
    }
}

// Forty observers in mode=observers: one file of two bands, each band
// cell for cell lookout-many's map of it (NAME, NAME.2) and titled and
// labelled as lookout.write labels them; over a DEM in latitude and
// longitude, every band on the DEM's grid, each cell the UTM cell under its
// centre.
TEST_F(OneShot, RunManyObserversBeyond31AreBandsOfOneFile) {
    std::ofstream points(file("forty.csv"));
    points << "name,x,y\n";
    // Eight observers to a row, 2500 m apart, in five rows 5000 m apart: p0 stands at
    // 736000,4042000, and p31, the first of the second band, at 736000 + 7 * 2500 = 753500 and
    // 4042000 + 3 * 5000 = 4057000.
    for (int i = 0; i < 40; ++i)
        points << "p" << i << "," << 736000 + (i % 8) * 2500 << "," << 4042000 + (i / 8) * 5000
               << "\n";
    // The stream lives until the end of the test, so it is closed by hand; otherwise the last
    // lines could still be in its buffer when the program reads the file.
    points.close();
    const std::vector<std::string> options = {"mode=observers", "max_dist=3000"};
    std::vector<std::string> args = {dem_path(), file("forty.csv"), file("bits.tif")};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = ws("run-many", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(file("bits.2.tif")));

    lookout_test::TestWorkspace workspace(lookout_test::crs_wkt("EPSG:32616"));
    workspace.import(dem_path(), "dem", true);
    std::vector<std::string> many = {"input=dem", "points=" + file("forty.csv"), "output=m"};
    many.insert(many.end(), options.begin(), options.end());
    const RunResult direct = lookout_test::run_program(lookout_many_bin(), many);
    ASSERT_EQ(direct.status, 0) << direct.err;

    std::unique_ptr<GDALDataset> bits(GDALDataset::Open(file("bits.tif").c_str()));
    ASSERT_EQ(bits->GetRasterCount(), 2);
    // The two bands have different titles, so each carries its own and the dataset as a whole has
    // none.
    EXPECT_EQ(bits->GetMetadataItem("TITLE"), nullptr);
    struct Band {
        const char *map, *title, *first_label;
    };
    // A cell is a signed 32-bit integer, and 31 bits are used for observers, so forty need two
    // bands of 31 and 9. Observers are numbered from 1 but named from p0, so number 32, the first
    // of the second band, is p31.
    const Band bands[] = {
        {"m", "Observers 1 to 31 of 40 that see each cell, one bit each (band 1 of 2)", "1 p0"},
        {"m.2", "Observers 32 to 40 of 40 that see each cell, one bit each (band 2 of 2)", "1 p31"},
    };
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(bands[b].map);
        GDALRasterBand *band = bits->GetRasterBand(b + 1);
        EXPECT_STREQ(band->GetDescription(), bands[b].title);
        EXPECT_STREQ(band->GetMetadataItem("TITLE"), bands[b].title);
        EXPECT_STREQ(band->GetMetadataItem("CATEGORY_LABEL_1"), bands[b].first_label);
        const RasterFile got = read_raster(file("bits.tif"), b + 1);
        const std::vector<int> want = workspace.read_cell_map(bands[b].map);
        ASSERT_EQ(got.cells.size(), want.size());
        size_t seen = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(std::isnan(got.cells[i]) ? INT_MIN : got.cells[i], want[i]) << "cell " << i;
            // Adds 1 for a cell with at least one bit set. Nulls are INT_MIN here and therefore
            // negative, so neither they nor zeros are counted.
            seen += want[i] > 0;
        }
        EXPECT_GT(seen, 100u);
    }

    const std::string ll = file("dem_ll.tif");
    lookout_test::warp_to_lat_long(dem_path(), ll);
    for (const char *grid : {"grid=dem", "grid=workspace"}) {
        // The option's text doubles as the file name, giving grid=dem.tif and grid=workspace.tif,
        // the names under which the results are read back below.
        std::vector<std::string> ll_args = {ll, file("forty.csv"), file(std::string(grid) + ".tif"),
                                            grid};
        ll_args.insert(ll_args.end(), options.begin(), options.end());
        const RunResult ll_run = ws("run-many", ll_args);
        ASSERT_EQ(ll_run.status, 0) << ll_run.err;
    }
    for (int b = 1; b <= 2; ++b) {
        SCOPED_TRACE(b);
        const RasterFile got = read_raster(file("grid=dem.tif"), b);
        const RasterFile utm = read_raster(file("grid=workspace.tif"), b);
        ASSERT_EQ(got.cells.size(), static_cast<size_t>(got.rows) * got.cols);
        const UtmLookup lookup(got, utm);
        // Counted for each band anew, so a second band left empty fails even when the first is
        // right. A null adds nothing, as NaN > 0 is false.
        size_t seen = 0;
        for (int row = 0; row < got.rows; ++row)
            for (int col = 0; col < got.cols; ++col) {
                const double v = got.cells[static_cast<size_t>(row) * got.cols + col];
                const double want = lookup.at(got.transform[0] + (col + 0.5) * got.transform[1],
                                              got.transform[3] + (row + 0.5) * got.transform[5]);
                ASSERT_TRUE(std::isnan(want) ? std::isnan(v) : v == want)
                    << "row " << row << " col " << col << ": " << v << ", want " << want;
                seen += v > 0;
            }
        EXPECT_GT(seen, 100u);
    }
}

}  // namespace
