// Hostile input to the commands that take files in: imports and new
// workspaces of what is not a terrain (grids that are no numbers, cells of
// impossible sizes, rows larger than the memory, coordinates beyond the
// globe, values no map holds), coordinate systems that are not horizontal
// or not a definition at all, truncated files, an unreadable workspace,
// observers beyond the globe and a directory for a points file.  Every row
// is a real command against real workspaces, checked the same way: its exit
// status and message, no death by a signal, no file of the workspaces or of
// the test's directory that appeared or changed unless the row allows it
// (so no map after a failed import, no workspace after a failed init,
// earlier maps as they were), and for the imports that succeed, the cells
// of the map they made.
#include <sys/resource.h>
#include <unistd.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_looks.h"
#include "forked.h"
#include "paths.h"
#include "raster_files.h"
#include "sanitized.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::RunResult;

using lookout_test::changes;
using lookout_test::Files;
using lookout_test::files_of;
using lookout_test::one_error_line;
using lookout_test::row_name;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A GeoTIFF of rows x cols cells in the coordinate system epsg (none: 0)
// with the geotransform given as it stands, written whole from memory, so
// that its header comes first and its cells last.
void write_file(const std::string &path, const std::vector<double> &transform, int epsg,
                GDALDataType type, int rows, int cols, const std::vector<double> &cells,
                std::optional<double> nodata = std::nullopt) {
    GDALAllRegister();
    GDALDatasetUniquePtr mem(
        GetGDALDriverManager()->GetDriverByName("MEM")->Create("", cols, rows, 1, type, nullptr));
    ASSERT_TRUE(mem);
    mem->SetGeoTransform(const_cast<double *>(transform.data()));
    if (epsg) {
        OGRSpatialReference srs;
        srs.importFromEPSG(epsg);
        mem->SetSpatialRef(&srs);
    }
    GDALRasterBand *band = mem->GetRasterBand(1);
    if (nodata) band->SetNoDataValue(*nodata);
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, const_cast<double *>(cells.data()), cols,
                             rows, GDT_Float64, 0, 0),
              CE_None);
    GDALDatasetUniquePtr(GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
        path.c_str(), mem.get(), TRUE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(fs::exists(path));
}

// A row of 300 million Float32 cells that takes a few hundred bytes: one
// strip, never written.
void write_wide_row(const std::string &path) {
    GDALAllRegister();
    const char *options[] = {"SPARSE_OK=YES", nullptr};
    GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), 300000000, 1, 1, GDT_Float32, const_cast<char **>(options)));
    ASSERT_TRUE(ds);
    double transform[6] = {730890.0, 1e-4, 0.0, 4069260.0, 0.0, -1e-4};
    ds->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(32616);
    ds->SetSpatialRef(&srs);
}

// The first bytes of a file, as a copy cut short leaves it.
void write_head(const std::string &from, const std::string &to, size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(bytes));
    std::ofstream(to, std::ios::binary) << head;
}

const std::vector<double> kUtmCorner = {730890.0, 90.0, 0.0, 4069260.0, 0.0, -90.0};
// Files of values no map of their type holds, beside ordinary ones: in the
// Float32 one also its nodata value and 3e38, a finite Float32 that stays.
const std::vector<double> kFloats = {kInf, -kInf, kNaN, 3e38f, -9999.0, 105.0};
const std::vector<double> kWide = {3e9, 4294967295.0, 102.0, 103.0, 104.0, 105.0};
const std::vector<double> kDoubles = {1e300, kInf, -1e300, 103.0, 104.0, 105.0};

class HostileImport : public ::testing::Test {
public:
    HostileImport() {
        run_tmp_ = tmp_.file("runtmp");
        fs::create_directory(run_tmp_);
        fs::create_directory(file("empty"));
        fs::create_directory(file("points"));
        std::ofstream(file("points/observers.csv")) << "x,y,name\n743895,4050225,summit\n";
        // A projected workspace with the bundled DEM for map and region, and
        // a latitude-longitude one with a small map and its region.
        EXPECT_EQ(ws("", {"init", utm_dir(), "--crs", "EPSG:32616"}).status, 0);
        EXPECT_EQ(ws(utm_dir(), {"import", dem(), "name=dem", "--region"}).status, 0);
        EXPECT_EQ(ws("", {"init", ll_dir(), "--crs", "EPSG:4326"}).status, 0);
        write_file(file("ll.tif"), {-84.5, 0.01, 0.0, 36.6, 0.0, -0.01}, 4326, GDT_Float32, 2, 3,
                   {1, 2, 3, 4, 5, 6});
        EXPECT_EQ(ws(ll_dir(), {"import", file("ll.tif"), "name=dem", "--region"}).status, 0);

        const std::vector<double> counting = {100, 101, 102, 103, 104, 105};
        write_file(file("nan_corner.tif"), {kNaN, 90.0, 0.0, 4069260.0, 0.0, -90.0}, 32616,
                   GDT_Float32, 2, 3, counting);
        write_file(file("infinite_cells.tif"), {730890.0, kInf, 0.0, 4069260.0, 0.0, -90.0}, 32616,
                   GDT_Float32, 2, 3, counting);
        write_file(file("huge_cells.tif"), {1e308, 1e308, 0.0, 4069260.0, 0.0, -90.0}, 32616,
                   GDT_Float32, 2, 3, counting);
        write_file(file("north_91.tif"), {-84.5, 0.5, 0.0, 91.5, 0.0, -0.5}, 4326, GDT_Float32, 2,
                   3, counting);
        write_file(file("lon_800.tif"), {-84.0, 200.0, 0.0, 36.5, 0.0, -0.5}, 4326, GDT_Float32, 2,
                   4, {1, 2, 3, 4, 5, 6, 7, 8});
        write_file(file("floats.tif"), kUtmCorner, 32616, GDT_Float32, 2, 3, kFloats, -9999.0);
        write_file(file("wide.tif"), kUtmCorner, 32616, GDT_UInt32, 2, 3, kWide);
        write_file(file("doubles.tif"), kUtmCorner, 32616, GDT_Float64, 2, 3, kDoubles);
        // Cut short in its directory, in its georeferencing (200 bytes, as
        // copies cut short were found), and in its cells.
        std::vector<double> terrain(400);
        for (size_t i = 0; i < terrain.size(); ++i) terrain[i] = 300.0 + i % 7;
        write_file(file("whole.tif"), kUtmCorner, 32616, GDT_Float32, 20, 20, terrain);
        write_head(file("whole.tif"), file("cut_directory.tif"), 100);
        write_head(file("whole.tif"), file("cut_georeferencing.tif"), 200);
        write_head(file("whole.tif"), file("cut_cells.tif"),
                   fs::file_size(file("whole.tif")) - 200);
        write_wide_row(file("wide_row.tif"));
        std::ifstream in(utm_dir() + "/crs.wkt");
        std::ofstream(file("utm.wkt")) << in.rdbuf();
    }

    std::string file(const std::string &name) const { return tmp_.file(name); }
    std::string utm_dir() const { return file("utm"); }
    std::string ll_dir() const { return file("ll"); }
    static std::string dem() { return std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"; }

    // A program ("lookout", "lookout-many" or "lookout-ws") in workspace
    // dir (none when empty); with address_space, its memory limited to that
    // many bytes.
    RunResult run(const std::string &program, const std::string &dir,
                  const std::vector<std::string> &args, long address_space = 0) const {
        const char *bin = program == "lookout"        ? lookout_bin()
                          : program == "lookout-many" ? lookout_many_bin()
                                                      : lookout_ws_bin();
        const std::map<std::string, std::string> env = {
            {"LOOKOUT_WORKSPACE", dir}, {"LOOKOUT_MAPSET", ""}, {"TMPDIR", run_tmp_}};
        if (address_space == 0) return lookout_test::run_program(bin, args, env);
        const ChildResult child = run_in_child([&] {
            const struct rlimit limit = {static_cast<rlim_t>(address_space),
                                         static_cast<rlim_t>(address_space)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 126;
            for (const auto &[key, value] : env)
                value.empty() ? unsetenv(key.c_str()) : setenv(key.c_str(), value.c_str(), 1);
            std::vector<char *> argv{const_cast<char *>(bin)};
            for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
            argv.push_back(nullptr);
            execv(bin, argv.data());
            return 127;
        });
        return {child.status, child.signal, child.out, child.err};
    }
    RunResult ws(const std::string &dir, const std::vector<std::string> &args) const {
        return run("lookout-ws", dir, args);
    }

    TempDir tmp_;
    std::string run_tmp_;
};

enum class Workspace { utm, ll };

struct Row {
    const char *what;
    std::vector<std::string> line;  // program and arguments; T/name: a file of the test
    int status;
    const char *message;  // searched in the ERROR line, or in stderr
    Workspace workspace = Workspace::utm;
    std::set<std::string> changes{};  // files (of the test's directory) that may appear or change
    std::function<void(const HostileImport &)> before{};
    // Further checks once the command has run.
    std::function<void(const HostileImport &)> after{};
    long address_space = 0;  // bytes the program may take; 0: no limit
};

// The cells of a map of the projected workspace; NaN for null.
std::vector<double> cells_of(const HostileImport &h, const std::string &map) {
    return lookout_test::read_raster(h.utm_dir() + "/base/maps/" + map + ".tif").cells;
}

// The cells of a map made from a file of six cells, those given as null
// and the rest as the file holds them.
std::function<void(const HostileImport &)> expect_cells(std::vector<double> file,
                                                        std::set<size_t> nulls) {
    return [file, nulls](const HostileImport &h) {
        const std::vector<double> cells = cells_of(h, "unheld");
        ASSERT_EQ(cells.size(), file.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            if (nulls.count(i))
                EXPECT_TRUE(std::isnan(cells[i])) << "cell " << i << ": " << cells[i];
            else
                EXPECT_EQ(cells[i], file[i]) << "cell " << i;
        }
    };
}

const std::string kMap = "base/maps/unheld.tif";
const std::string kNewWorkspace = "T/new";
const std::string kLonLat = "-l";

const Row kRows[] = {
    // ---- Cell sizes that make no map.
    {"cells so small that the map has more rows and columns than any can",
     {"lookout-ws", "import", "DEM", "name=fine", "res=1e-7"},
     1,
     "in cells of 1e-07 x 1e-07 would make a map of 326700000000 rows and 310500000000 columns; "
     "a map can have at most 2147483647 of each"},
    {"a row larger than the memory",
     {"lookout-ws", "import", "T/wide_row.tif"},
     1,
     "A row of <.*wide_row.tif>, 300000000 cells, needs 3.6 GiB of memory; only [0-9.]+ [KMG]iB "
     "are available",
     Workspace::utm,
     {},
     {},
     {},
     2000L << 20},
    {"cells larger than the whole file",
     {"lookout-ws", "import", "DEM", "name=coarse", "res=1e7"},
     1,
     "Cells of 1e\\+07 are larger than <.*>, which is 31050 x 32670 in the workspace's units: the "
     "map would have less than one cell"},

    // ---- Grids that are not numbers, or not on the globe.
    {"a geotransform of NaN, over an earlier map",
     {"lookout-ws", "import", "T/nan_corner.tif", "name=dem", "--overwrite"},
     1,
     "<.*nan_corner.tif> has a geotransform that is not all finite numbers \\(-?nan, 90, 0, "
     "4069260, 0, -90\\)"},
    {"an infinite cell size, as the region",
     {"lookout-ws", "import", "T/infinite_cells.tif", "--region"},
     1,
     "<.*infinite_cells.tif> has a geotransform that is not all finite numbers"},
    {"bounds beyond the largest number",
     {"lookout-ws", "import", "T/huge_cells.tif", "--region"},
     1,
     "<.*huge_cells.tif> has bounds that are not finite numbers \\(north 4069260, south 4069080, "
     "east inf, west 1e\\+308\\)"},
    {"latitudes beyond the pole, in latitude and longitude",
     {"lookout-ws", "import", "T/north_91.tif"},
     1,
     "<.*north_91.tif> reaches beyond the globe: its latitudes reach from 90.5 to 91.5 degrees, "
     "beyond the poles at -90 and 90",
     Workspace::ll},
    {"latitudes beyond the pole, in latitude and longitude, as the region",
     {"lookout-ws", "import", "T/north_91.tif", "--region"},
     1,
     "reaches beyond the globe: its latitudes reach from 90.5 to 91.5 degrees",
     Workspace::ll},
    {"latitudes beyond the pole, warped into UTM",
     {"lookout-ws", "import", "T/north_91.tif"},
     1,
     "reaches beyond the globe: its latitudes reach from 90.5 to 91.5 degrees"},
    {"longitudes more than once around the globe",
     {"lookout-ws", "import", "T/lon_800.tif"},
     1,
     "<.*lon_800.tif> reaches beyond the globe: its longitudes reach from -84 to 716 degrees, "
     "beyond -360 and 360 or more than once around the globe",
     Workspace::ll},
    {"a new workspace from latitudes beyond the pole",
     {"lookout-ws", "init", kNewWorkspace, "--from", "T/north_91.tif"},
     1,
     "reaches beyond the globe: its latitudes reach from 90.5 to 91.5 degrees"},
    {"a run on latitudes beyond the pole",
     {"lookout-ws", "run", "T/north_91.tif", "T/view.tif", "coordinates=-84,91"},
     1,
     "reaches beyond the globe: its latitudes reach from 90.5 to 91.5 degrees"},

    // ---- Values that no map holds: null, counted.  3e38 is a finite
    // Float32 and stays what the file says.
    {"infinite and NaN elevations beside the nodata value",
     {"lookout-ws", "import", "T/floats.tif", "name=unheld"},
     0,
     "WARNING: Map <unheld> is null where <.*floats.tif> holds a value that is infinite or not a "
     "number \\(cells: 3\\)",
     Workspace::utm,
     {"utm/" + kMap},
     {},
     expect_cells(kFloats, {0, 1, 2, 4})},
    {"whole numbers beyond a CELL's",
     {"lookout-ws", "import", "T/wide.tif", "name=unheld"},
     0,
     "WARNING: Map <unheld> is null where <.*wide.tif> holds a value beyond what a CELL map can "
     "hold, -2147483647 to 2147483647 \\(cells: 2\\)",
     Workspace::utm,
     {"utm/" + kMap},
     {},
     expect_cells(kWide, {0, 1})},
    {"infinite doubles beside the largest finite ones",
     {"lookout-ws", "import", "T/doubles.tif", "name=unheld"},
     0,
     "\\(cells: 1\\)",
     Workspace::utm,
     {"utm/" + kMap},
     {},
     expect_cells(kDoubles, {1})},

    // ---- Files cut short.
    {"a GeoTIFF cut short in its directory",
     {"lookout-ws", "import", "T/cut_directory.tif"},
     1,
     "<.*cut_directory.tif> is damaged or truncated: "},
    {"a GeoTIFF cut short in its georeferencing",
     {"lookout-ws", "import", "T/cut_georeferencing.tif"},
     1,
     "<.*cut_georeferencing.tif> is damaged or truncated: .*IO error"},
    {"a GeoTIFF cut short in its cells, over an earlier map",
     {"lookout-ws", "import", "T/cut_cells.tif", "name=dem", "--overwrite"},
     1,
     "Cannot read rows 1 to 20 of <.*cut_cells.tif>: it is damaged or truncated"},
    {"a new workspace from a GeoTIFF cut short",
     {"lookout-ws", "init", kNewWorkspace, "--from", "T/cut_georeferencing.tif"},
     1,
     "<.*cut_georeferencing.tif> is damaged or truncated"},

    // ---- Coordinate systems that are no ground to lay maps on, or not a
    // definition at all.
    {"a vertical system",
     {"lookout-ws", "init", kNewWorkspace, "--crs", "EPSG:5773"},
     1,
     "The coordinate system 'EGM96 height' is vertical \\(heights only\\); a workspace needs a "
     "horizontal one"},
    {"a geocentric system",
     {"lookout-ws", "init", kNewWorkspace, "--crs", "EPSG:4978"},
     1,
     "The coordinate system 'WGS 84' is geocentric"},
    {"a geocentric system in an empty directory, which stays",
     {"lookout-ws", "init", "T/empty", "--crs", "+proj=geocent +datum=WGS84"},
     1,
     "is geocentric",
     Workspace::utm,
     {},
     {},
     [](const HostileImport &h) { EXPECT_TRUE(fs::is_empty(h.file("empty"))); }},
    {"a geocentric system for a file warped into it",
     {"lookout-ws", "init", kNewWorkspace, "--from", "DEM", "--crs", "EPSG:4978"},
     1,
     "is geocentric"},
    {"a URL",
     {"lookout-ws", "init", kNewWorkspace, "--crs", "http://crs.invalid/32633.wkt"},
     1,
     "--crs http://crs.invalid/32633.wkt is a URL; give the coordinate system itself"},
    {"a file of WKT",
     {"lookout-ws", "init", kNewWorkspace, "--crs", "T/utm.wkt"},
     1,
     "--crs .*utm.wkt is a file; give the coordinate system itself .* with --from"},
    {"a raster file",
     {"lookout-ws", "init", kNewWorkspace, "--crs", "DEM"},
     1,
     "--crs .*jacksboro_utm16.tif is a file"},

    // ---- A workspace whose coordinate system cannot be read.
    {"crs.wkt a link to itself",
     {"lookout-ws", "list"},
     1,
     "^ERROR: The coordinate system file .*/utm/crs.wkt of the workspace cannot be read: Too many "
     "levels of symbolic links$",
     Workspace::utm,
     {},
     [](const HostileImport &h) {
         fs::remove(h.utm_dir() + "/crs.wkt");
         fs::create_symlink("crs.wkt", h.utm_dir() + "/crs.wkt");
     }},
    {"crs.wkt a directory",
     {"lookout", "input=dem", "output=view", "coordinates=743895,4050225"},
     1,
     "The coordinate system file .*/utm/crs.wkt of the workspace cannot be read: Is a directory$",
     Workspace::utm,
     {},
     [](const HostileImport &h) {
         fs::remove(h.utm_dir() + "/crs.wkt");
         fs::create_directory(h.utm_dir() + "/crs.wkt");
     }},
    {"crs.wkt that its user may not read",
     {"lookout-ws", "list"},
     1,
     "The coordinate system file .*/utm/crs.wkt of the workspace cannot be read: Permission "
     "denied$",
     Workspace::utm,
     {},
     [](const HostileImport &h) {
         if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
         fs::permissions(h.utm_dir() + "/crs.wkt", fs::perms::none);
     }},

    // ---- Observers beyond the globe, and observers from a directory.
    {"a longitude of 360",
     {"lookout", kLonLat, "input=dem", "output=view", "coordinates=360,36"},
     1,
     "coordinates=360,36 is not a longitude and a latitude"},
    {"a longitude of 276, once around from -84",
     {"lookout-ws", "run", "DEM", "T/view.tif", kLonLat, "coordinates=276,36.5"},
     1,
     "coordinates=276,36.5 is not a longitude and a latitude"},
    {"a longitude below -180",
     {"lookout", kLonLat, "input=dem", "output=view", "coordinates=-180.5,36"},
     1,
     "coordinates=-180.5,36 is not a longitude and a latitude"},
    {"points= a directory",
     {"lookout-many", "input=dem", "points=T/points", "output=many"},
     1,
     "points is a directory; give the file of the points"},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

class HostileInput : public HostileImport, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileInput, IsRefusedOrNulledLeavingEverythingElse) {
    const Row &row = GetParam();
    if (row.address_space && lookout_test::kAddressSanitizer)
        GTEST_SKIP() << "no address-space limit fits the address sanitizer";
    if (row.before) row.before(*this);
    if (IsSkipped()) return;
    std::vector<std::string> args(row.line.begin() + 1, row.line.end());
    for (std::string &arg : args) {
        if (arg == "DEM") arg = dem();
        for (const std::string prefix : {"T/", "points=T/"})
            if (arg.rfind(prefix, 0) == 0)
                arg = prefix.substr(0, prefix.size() - 2) + file(arg.substr(prefix.size()));
    }
    const Files before = files_of(tmp_.path(), true);
    const RunResult r = run(row.line[0], row.workspace == Workspace::utm ? utm_dir() : ll_dir(),
                            args, row.address_space);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 1)
        EXPECT_TRUE(one_error_line(r.err, row.message));
    else
        EXPECT_TRUE(std::regex_search(r.err, std::regex(row.message))) << r.err;
    const std::string unexpected = changes(before, files_of(tmp_.path(), true), row.changes);
    EXPECT_EQ(unexpected, "") << "appeared, went or changed";
    if (row.after) row.after(*this);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, ::testing::ValuesIn(kRows), row_name<Row>);

}  // namespace
