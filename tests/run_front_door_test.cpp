// lookout-ws run as the front door: every option and the output path are
// checked before any cell of the DEM is read, the module's options by run
// itself with the sight core's messages, the result's format follows
// OUT's name or format= with creation options, the progress names its
// phases, the run says where the result is, the result's history holds the
// user's command, --quiet quiets run itself, and a DEM in latitude and
// longitude is warped to UTM.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fractal_terrain.h"
#include "paths.h"
#include "raster_files.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::RasterFile;
using lookout_test::read_raster;
using lookout_test::RunResult;

namespace {

// The observer of write_terrain's grid: the cell of row 20, column 25.
const std::string kObserver = "coordinates=501020,3999385";

// A DEM whose header opens but whose cells cannot be read (their file is
// missing): whatever reads a cell of it fails with "Cannot read".
void write_unreadable_dem(const std::string &path, const std::string &srs, double west,
                          double north, double cell) {
    const int size = 4000;
    std::ofstream(path) << "<VRTDataset rasterXSize=\"" << size << "\" rasterYSize=\"" << size
                        << "\">\n  <SRS>" << srs << "</SRS>\n  <GeoTransform>" << west << ", "
                        << cell << ", 0, " << north << ", 0, " << -cell
                        << "</GeoTransform>\n"
                           "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
                           "    <SimpleSource>\n"
                           "      <SourceFilename relativeToVRT=\"1\">gone.tif</SourceFilename>\n"
                           "      <SourceBand>1</SourceBand>\n"
                           "      <SourceProperties RasterXSize=\""
                        << size << "\" RasterYSize=\"" << size
                        << "\" DataType=\"Float32\" BlockXSize=\"256\" BlockYSize=\"256\"/>\n"
                           "    </SimpleSource>\n"
                           "  </VRTRasterBand>\n"
                           "</VRTDataset>\n";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_percentage(const std::string &line) {
    return line.size() >= 2 && line.back() == '%' &&
           line.find_first_not_of("0123456789") == line.size() - 1;
}

std::string metadata(const std::string &path, const char *key, const char *domain = "") {
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!ds) return "(no file)";
    const char *value = ds->GetMetadataItem(key, domain);
    return value ? value : "";
}

std::string driver_of(const std::string &path) {
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    return ds ? ds->GetDriver()->GetDescription() : "(no file)";
}

class RunFrontDoor : public ::testing::Test {
protected:
    void SetUp() override {
        GDALAllRegister();
        run_tmp_ = tmp_.file("runtmp");
        fs::create_directory(run_tmp_);
    }

    // lookout-ws run, its throw-away workspace made in run_tmp_.
    RunResult run(const std::vector<std::string> &args,
                  std::map<std::string, std::string> env = {}) {
        std::vector<std::string> words = {"run"};
        words.insert(words.end(), args.begin(), args.end());
        env["TMPDIR"] = run_tmp_;
        return lookout_test::run_program(lookout_ws_bin(), words, env);
    }

    std::string file(const std::string &name) const { return tmp_.file(name); }

    TempDir tmp_;
    std::string run_tmp_;
};

// Each mistake is refused before a single cell of the DEM is read: the DEM
// given has a header but no cells that can be read, so any refusal that
// came after the import would say "Cannot read" instead.  The module's
// options are refused by run itself, not by a run of lookout, whose parser
// would print its usage first.
TEST_F(RunFrontDoor, RefusalsComeBeforeAnyCellIsRead) {
    const std::string utm = file("utm.vrt"), lat_long = file("ll.vrt");
    write_unreadable_dem(utm, "EPSG:32633", 500000, 4000000, 10);
    write_unreadable_dem(lat_long, "EPSG:4326", 15, 36, 0.0001);
    lookout_test::write_raster(file("fractions.tif"), GDT_Float32, 3, 3,
                               std::vector<double>(9, 0.5), std::nullopt);
    fs::create_directory(file("dir.tif"));
    std::ofstream(file("plain")) << "a file\n";
    const std::string out = file("view.tif");
    const std::string inside = "coordinates=500100,3999900";

    struct Refusal {
        std::vector<std::string> args;  // after DEM
        std::string said;
        std::map<std::string, std::string> env = {};
    };
    const std::vector<Refusal> refusals = {
        {{out}, "Required option <coordinates> is missing"},
        {{out, "coordinates=500100"}, "<coordinates> needs exactly 2 values (east,north), not 1"},
        {{out, "coordinates=a,3999900"}, "Option <coordinates>: <a> is not a number"},
        {{out, "coordinates=100,100"},
         "outside current region bounds. The observer is at 100.000,100.000; the region spans "
         "500000.000 to 540000.000 east and 3960000.000 to 4000000.000 north"},
        {{out, inside, "colour=red"}, "Unknown option <colour>"},
        {{out, inside, "c=1"}, "Unknown option <c>"},
        {{out, inside, "-cx"}, "Unknown flag -x"},
        {{out, inside, "--colour"}, "Unknown argument <--colour>"},
        {{out, inside, "obs_elev=2", "obs_elev=3"}, "Option <obs_elev> is given more than once"},
        {{out, inside, "obs_elev="}, "Option <obs_elev> has no value"},
        {{out, inside, "obs_elev=x"}, "<x> is not a number"},
        {{out, inside, "max_dist=-1"}, "Option <max_dist>: <-1> is outside the range 0-5000000"},
        {{out, inside, "azimuth=10"}, "Option <azimuth> needs exactly 2 values (from,to), not 1"},
        {{out, inside, "mode=foo"}, "<foo> is not one of"},
        {{out, inside, "refraction=0.13"}, "give -c with it"},
        {{out, inside, "vertical=100,80"}, "the lower viewing angle comes first"},
        {{out, inside, "mode=height", "tgt_elev=2"},
         "tgt_elev= and mode=height cannot go together"},
        {{out, inside, "mode=dem"},
         "mode=dem needs the fast engine",
         {{"LOOKOUT_ENGINE", "reference"}}},
        {{out, inside}, "LOOKOUT_ENGINE must be", {{"LOOKOUT_ENGINE", "quick"}}},
        {{out, inside, "patt_map=" + file("fractions.tif")}, "holds fractional numbers"},
        {{file("no/such/dir/view.tif"), inside}, "does not exist"},
        {{file("plain/view.tif"), inside}, "is not a directory"},
        {{file("dir.tif"), inside}, "is a directory"},
        {{out, inside, "render=" + file("no/such/dir/view.png")}, "does not exist"},
        {{file("view.png"), inside}, "render="},
        {{file("view.grd"), inside}, "several raster formats make .grd files"},
        {{file("view.nosuch"), inside}, "no raster format that GDAL can write makes .nosuch"},
        {{out, inside, "format=NoSuchFormat"}, "not a raster format known to GDAL"},
        {{out, inside, "format=PNG"}, "cannot hold Float32 cells"},
        {{file("view.gtx"), inside, "mode=binary"}, "The GTX format cannot hold Int32 cells"},
        {{out, inside, "format=VRT"}, "holds no cells of its own"},
        {{out, inside, "co=NO_SUCH_OPTION=1"}, "does not support creation option NO_SUCH_OPTION"},
        {{out, inside, "format=COG", "co=COMPRESS=SQUASH"}, "'SQUASH' is an unexpected value"},
        {{out, inside, "co=COMPRESS"}, "<COMPRESS> is not KEY=VALUE"},
        {{out, inside, "--quiet", "--verbose"}, "--quiet and --verbose cannot be given together"},
    };
    for (const Refusal &refusal : refusals) {
        std::vector<std::string> args = {utm};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        SCOPED_TRACE(args[1] + " " + (args.size() > 2 ? args.back() : ""));
        RunResult result = run(args, refusal.env);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("ERROR: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(refusal.said), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Cannot read"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Usage:"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(fs::is_empty(run_tmp_));
    }

    // Warped to UTM first, a latitude-longitude DEM's observer is checked
    // as well, in longitude and latitude too.
    RunResult outside = run({lat_long, out, "-l", "coordinates=14.9,36.5"});
    EXPECT_NE(outside.err.find("outside current region bounds"), std::string::npos) << outside.err;
    EXPECT_EQ(outside.err.find("Cannot read"), std::string::npos) << outside.err;

    // With nothing wrong, each run gets as far as reading the DEM: flags
    // together too, and with -c on the workspace's ellipsoid.
    for (const std::vector<std::string> &good :
         {std::vector<std::string>{utm, out, inside, "--overwrite"},
          std::vector<std::string>{lat_long, out, "-cl", "refraction=0.13",
                                   "coordinates=15.1,35.9"}}) {
        SCOPED_TRACE(good[0]);
        RunResult result = run(good);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("ERROR: Cannot read <" + good[0] + ">"), std::string::npos)
            << result.err;
    }
}

// A DEM as its cells come: of a type, with a nodata value or a mask, and
// cells no map of its type holds.
struct DemCase {
    const char *name;
    GDALDataType type;
    std::optional<double> nodata;
    bool mask;                       // a per-dataset mask leaves out a corner
    std::vector<std::string> words;  // the module's words beside the observer
    std::map<std::string, std::string> env;
};

// The terrain with odd cells: nodata, NaN and infinities where the type has
// them, and whole numbers beyond a CELL's range in a 32-bit unsigned band.
std::vector<double> odd_terrain(const DemCase &c, int rows, int cols) {
    std::vector<float> heights = lookout::fractal_terrain(rows, cols, 11, 0.5, 200.0);
    std::vector<double> cells(heights.begin(), heights.end());
    const double nodata = c.nodata.value_or(0.0);
    for (size_t i = 0; i < cells.size(); i += 37) {
        if (c.type == GDT_Float32 || c.type == GDT_Float64)
            cells[i] = i % 3 == 0 ? NAN : i % 3 == 1 ? INFINITY : -INFINITY;
        else if (c.type == GDT_UInt32)
            cells[i] = 4000000000.0;
        else if (c.type == GDT_Int32)
            cells[i] = -2147483648.0;
        if (c.nodata && i % 2 == 0) cells[i + 1] = nodata;
    }
    return cells;
}

// Every metadata item of the dataset and its band, and the band's units.
std::map<std::string, std::string> items_of(const std::string &path) {
    std::map<std::string, std::string> items;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!ds) return items;
    const auto add = [&](const std::string &prefix, char **list) {
        for (int i = 0; list && list[i]; ++i) {
            const std::string item = list[i];
            const size_t eq = item.find('=');
            items[prefix + item.substr(0, eq)] = item.substr(eq + 1);
        }
    };
    add("", ds->GetMetadata());
    add("band ", ds->GetRasterBand(1)->GetMetadata());
    items["band units"] = ds->GetRasterBand(1)->GetUnitType();
    // What differs between any two runs: when, the command, the map's name
    // and the workspace's mapset.
    for (const char *key : {"HISTORY_MAPID", "HISTORY_LINE_1", "HISTORY_TITLE", "HISTORY_MAPSET"})
        items.erase(key);
    return items;
}

// run reads a DEM that needs no warp straight from its file, yet leaves what
// the module leaves over the map the workspace imports from it, exported:
// the same cells bit for bit (so the same nulls where the file holds nodata,
// a mask, or numbers no map of its type holds), nodata, grid, coordinate
// system, title, units, categories and statistics, in every mode and with
// either engine, with a pattern file on the DEM's grid.
TEST_F(RunFrontDoor, ReadsTheDemAsTheModuleReadsItsImport) {
    const int rows = 60, cols = 70;
    const std::string observer = "coordinates=501410,3998785";  // row 40, column 35
    const std::vector<DemCase> cases = {
        {"float32", GDT_Float32, std::nan(""), false, {}, {}},
        {"int16", GDT_Int16, -9999.0, false, {"mode=binary", "max_dist=900"}, {}},
        {"float64", GDT_Float64, 7.0, false, {"mode=height", "obs_elev=3.5"}, {}},
        {"uint32", GDT_UInt32, std::nullopt, false, {"mode=dem"}, {}},
        {"int32 masked", GDT_Int32, std::nullopt, true, {"-c", "max_dist=1200"}, {}},
        {"reference",
         GDT_Float32,
         std::nan(""),
         true,
         {"mode=binary"},
         {{"LOOKOUT_ENGINE", "reference"}}},
        {"pattern", GDT_Float32, std::nan(""), false, {"patt_map=PATTERN"}, {}},
    };
    std::vector<double> pattern(static_cast<size_t>(rows) * cols, 1.0);
    for (size_t i = 0; i < pattern.size(); ++i)
        if (i % 5 == 0) pattern[i] = i % 2 ? 0.0 : -1.0;
    const std::string pattern_file = file("pattern.tif");
    lookout_test::write_raster(pattern_file, GDT_Int32, rows, cols, pattern, -1.0);

    for (const DemCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dem = file("dem.tif");
        lookout_test::write_raster(dem, c.type, rows, cols, odd_terrain(c, rows, cols), c.nodata);
        if (c.mask) {
            std::unique_ptr<GDALDataset> ds(GDALDataset::Open(dem.c_str(), GDAL_OF_UPDATE));
            ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
            std::vector<GByte> valid(static_cast<size_t>(rows) * cols, 255);
            for (int r = 0; r < rows / 2; ++r) std::fill_n(&valid[r * cols], cols / 3, 0);
            ASSERT_EQ(
                ds->GetRasterBand(1)->GetMaskBand()->RasterIO(
                    GF_Write, 0, 0, cols, rows, valid.data(), cols, rows, GDT_Byte, 0, 0, nullptr),
                CE_None);
        }
        std::vector<std::string> words = {observer};
        for (const std::string &w : c.words)
            words.push_back(w == "patt_map=PATTERN" ? "patt_map=" + pattern_file : w);

        const std::string direct = file("direct.tif");
        std::vector<std::string> args = {dem, direct};
        args.insert(args.end(), words.begin(), words.end());
        RunResult run_result = run(args, c.env);
        ASSERT_EQ(run_result.status, 0) << run_result.err;
        EXPECT_EQ(run_result.err.find("Importing"), std::string::npos) << run_result.err;

        // The module over the imported maps, exported.
        const std::string ws_dir = file("ws_" + std::to_string(&c - cases.data()));
        std::map<std::string, std::string> env = c.env;
        env["LOOKOUT_WORKSPACE"] = ws_dir;
        const auto tool = [&](const std::string &program, std::vector<std::string> tool_args) {
            RunResult r = lookout_test::run_program(program, tool_args, env);
            EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        };
        tool(lookout_ws_bin(), {"init", ws_dir, "--from", dem, "--quiet"});
        std::vector<std::string> module = {"input=dem", "output=view", "--quiet"};
        for (const std::string &w : words) {
            if (w.rfind("patt_map=", 0) == 0) {
                tool(lookout_ws_bin(), {"import", pattern_file, "name=pattern", "--quiet"});
                module.push_back("patt_map=pattern");
            } else {
                module.push_back(w);
            }
        }
        tool(lookout_bin(), module);
        const std::string exported = file("exported.tif");
        tool(lookout_ws_bin(), {"export", "view", exported, "--quiet"});

        const RasterFile got = read_raster(direct), want = read_raster(exported);
        ASSERT_EQ(got.rows, want.rows);
        ASSERT_EQ(got.cols, want.cols);
        ASSERT_EQ(got.cells.size(), want.cells.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.cells.size(); ++i)
            differ += std::memcmp(&got.cells[i], &want.cells[i], sizeof(double)) != 0 &&
                      !(std::isnan(got.cells[i]) && std::isnan(want.cells[i]));
        EXPECT_EQ(differ, 0u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got.transform[i], want.transform[i]) << i;
        EXPECT_EQ(got.wkt, want.wkt);
        ASSERT_EQ(got.nodata.has_value(), want.nodata.has_value());
        if (got.nodata) {
            EXPECT_TRUE(*got.nodata == *want.nodata ||
                        (std::isnan(*got.nodata) && std::isnan(*want.nodata)));
        }
        EXPECT_EQ(items_of(direct), items_of(exported));
        fs::remove(direct);
    }
}

// OUT's extension picks the format unless format= names one, and the
// creation options reach the file; every format holds the same cells.
TEST_F(RunFrontDoor, FormatFollowsTheNameOrFormatWithItsCreationOptions) {
    const std::string dem = file("terrain.tif");
    lookout_test::write_terrain(dem);
    ASSERT_EQ(run({dem, file("view.tif"), kObserver, "--quiet"}).status, 0);
    const std::vector<double> cells = read_raster(file("view.tif")).cells;
    ASSERT_EQ(cells.size(), 2000u);
    EXPECT_EQ(driver_of(file("view.tif")), "GTiff");
    EXPECT_EQ(metadata(file("view.tif"), "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");

    struct Output {
        std::vector<std::string> args;  // OUT and the options after it
        std::string driver, compression, layout;
    };
    const std::vector<Output> outputs = {
        {{file("view.asc")}, "AAIGrid", "", ""},
        {{file("upper.TIFF")}, "GTiff", "DEFLATE", ""},
        {{file("lzw.tif"), "co=COMPRESS=LZW"}, "GTiff", "LZW", ""},
        {{file("cog.tif"), "format=COG", "co=COMPRESS=DEFLATE", "co=BLOCKSIZE=128"},
         "GTiff",
         "DEFLATE",
         "COG"},
        {{file("named.data"), "format=EHdr"}, "EHdr", "", ""},
    };
    for (const Output &output : outputs) {
        const std::string &out = output.args[0];
        SCOPED_TRACE(out);
        std::vector<std::string> args = {dem, out, kObserver, "--quiet"};
        args.insert(args.end(), output.args.begin() + 1, output.args.end());
        RunResult result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(driver_of(out), output.driver);
        EXPECT_EQ(metadata(out, "COMPRESSION", "IMAGE_STRUCTURE"), output.compression);
        EXPECT_EQ(metadata(out, "LAYOUT", "IMAGE_STRUCTURE"), output.layout);
        EXPECT_EQ(read_raster(out).cells.size(), cells.size());
        const std::vector<double> got = read_raster(out).cells;
        for (size_t i = 0; i < got.size() && i < cells.size(); ++i) {
            if (std::isnan(cells[i]) && std::isnan(got[i])) continue;
            ASSERT_NEAR(got[i], cells[i], output.driver == "AAIGrid" ? 1e-3 : 0.0) << i;
        }
    }
    std::unique_ptr<GDALDataset> cog(GDALDataset::Open(file("cog.tif").c_str(), GDAL_OF_RASTER));
    int block_cols = 0, block_rows = 0;
    cog->GetRasterBand(1)->GetBlockSize(&block_cols, &block_rows);
    EXPECT_EQ(block_cols, 128);
    EXPECT_EQ(block_rows, 128);
}

// Each progress report follows the line that names its phase, the run ends
// by saying where the result and its picture are, and the result's history
// holds the command as the user typed it, quoted where the shell needs it.
// --quiet leaves nothing to say.
TEST_F(RunFrontDoor, NamesItsPhasesTheResultAndTheUsersCommand) {
    const std::string dem = file("terrain.tif");
    lookout_test::write_terrain(dem);
    const std::string out = file("my view.tif"), png = file("view.png");
    RunResult result = run({dem, out, kObserver, "obs_elev=10", "render=" + png});
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> phases;
    std::string phase;
    const std::vector<std::string> lines = lines_of(result.err);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        for (const char *label : {"Importing ", "Computing ", "Writing "})
            if (line.rfind(label, 0) == 0) phase = line;
        if (is_percentage(line) && (i == 0 || !is_percentage(lines[i - 1]))) {
            phases.push_back(phase);
            phase.clear();
        }
    }
    // A DEM that needs no warp is read straight from its file as the line
    // of sight is computed: nothing is imported.
    EXPECT_EQ(phases, (std::vector<std::string>{"Computing the line of sight", "Writing " + out}))
        << result.err;
    // The writer's report starts at its start.
    EXPECT_NE(result.err.find("Writing " + out + "\n0%\n"), std::string::npos) << result.err;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Result: " + out);
    EXPECT_EQ(lines.back(), "Picture: " + png);

    EXPECT_EQ(metadata(out, "HISTORY_LINE_1"), "lookout-ws run " + dem + " '" + out + "' " +
                                                   kObserver + " obs_elev=10 render=" + png);

    RunResult quiet =
        run({dem, file("quiet.tif"), kObserver, "render=" + file("quiet.png"), "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(fs::exists(file("quiet.tif")));
    // The result's map was named like the file, which the history shows.
    EXPECT_EQ(metadata(file("quiet.tif"), "HISTORY_TITLE"), "quiet");
    EXPECT_TRUE(fs::exists(file("quiet.png")));
}

// A DEM in latitude and longitude is computed in the UTM zone of its
// centre, which run says, with the observer given in longitude and latitude;
// grid=workspace keeps the result there (one_shot_test has it on the DEM's
// grid).
TEST_F(RunFrontDoor, LatitudeLongitudeDemIsWarpedToUtm) {
    const std::string dem = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
    const std::string lat_long = file("dem_ll.tif"), out = file("view.tif");
    lookout_test::warp_to_lat_long(dem, lat_long);
    // The summit, easting 743895 and northing 4050225 in UTM zone 16N.
    RunResult result =
        run({lat_long, out, "-l", "coordinates=84:16:28.46W,36:33:58.85N", "grid=workspace"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(lat_long + " is in latitude and longitude: the line of sight is "
                                         "computed and written in WGS 84 / UTM zone 16N"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Warping <" + lat_long + ">"), std::string::npos) << result.err;

    lookout_test::RasterFile view = read_raster(out);
    OGRSpatialReference srs, utm16;
    ASSERT_EQ(srs.importFromWkt(view.wkt.c_str()), OGRERR_NONE) << view.wkt;
    utm16.importFromEPSG(32616);
    EXPECT_TRUE(srs.IsSame(&utm16));
    const int col = static_cast<int>((743895 - view.transform[0]) / view.transform[1]);
    const int row = static_cast<int>((4050225 - view.transform[3]) / view.transform[5]);
    ASSERT_TRUE(row >= 0 && row < view.rows && col >= 0 && col < view.cols);
    EXPECT_EQ(view.cells[static_cast<size_t>(row) * view.cols + col], 180.0);
}

}  // namespace
