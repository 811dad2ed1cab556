// The benchmark's own helpers: the fractal DEM files it times, where it puts
// the observer, the bit-for-bit check that stands behind its claim that
// the two engines agree, and GDAL's viewshed summed over many observers on
// one thread or several, the peer of the many-observer benchmark.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "count_grid.h"
#include "fractal_dem_file.h"
#include "fractal_terrain.h"
#include "gdal_views.h"
#include "raster_compare.h"
#include "temp_dir.h"

using namespace lookout::bench;

namespace {

// Small rasters are written through GDAL and the helpers are judged by what those files hold.
// write() stores a Grid of raw cell bits, read_dem() reads a DEM back, and path() places files in
// the fixture's directory, so a name used twice within a test replaces the earlier file. The DEM
// tests compare the written cells with fractal_terrain() for the same options, and the comparison
// tests change one property of a ramp at a time. The view tests add up GDAL's own viewsheds and
// hold sum_views() to that sum, read back from the file that CountGrid writes.
class BenchHelpers : public ::testing::Test {
protected:
    // GDAL can neither find a driver by name nor open a file until its drivers are registered, so
    // this has to run before a test touches its first dataset. Calling it again for each test does
    // no harm.
    void SetUp() override { GDALAllRegister(); }

    std::string path(const std::string &name) const { return dir_.file(name); }

    struct Grid {
        int rows = 40, cols = 30;
        GDALDataType type = GDT_Float32;
        // Row by row from the north, and rows * cols of them: write() hands GDAL a buffer of just
        // this length, so a changed size needs a matching resize. Integers keep NaN payloads and
        // the sign of zero out of reach of float arithmetic.
        std::vector<uint32_t> bits;  // Float32 cells as raw bits
        std::optional<double> nodata;
        // In GDAL's order: west edge, cell width, rotation, north edge, rotation, cell height. The
        // height is negative because rows run southwards.
        double transform[6] = {1000.0, 10.0, 0.0, 2000.0, 0.0, -10.0};
    };

    // 16 x 16 tiles, so a 40-row grid spans three block rows.
    std::string write(const std::string &name, const Grid &g) const {
        const std::string file = path(name);
        const char *options[] = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", nullptr};
        GDALDataset *ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            file.c_str(), g.cols, g.rows, 1, g.type, options);
        EXPECT_NE(ds, nullptr);
        // The grid is const here while GDAL's parameter is a plain double pointer; the call only
        // reads the six numbers.
        ds->SetGeoTransform(const_cast<double *>(g.transform));
        GDALRasterBand *band = ds->GetRasterBand(1);
        if (g.nodata) band->SetNoDataValue(*g.nodata);
        std::vector<float> cells(g.bits.size());
        // Copying bytes rather than converting values puts the exact bit patterns into the float
        // buffer.
        std::memcpy(cells.data(), g.bits.data(), cells.size() * sizeof(float));
        // The buffer is described as Float32 whatever the band's type, so for a Float64 grid GDAL
        // widens the cells as it writes them.
        EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, g.cols, g.rows, cells.data(), g.cols, g.rows,
                                 GDT_Float32, 0, 0, nullptr),
                  CE_None);
        // Closing flushes the cached blocks to disk. The returned path is opened again by the
        // caller, so this must come first.
        GDALClose(ds);
        return file;
    }

    // A DEM file's cells, rows x cols, and its nodata value, if it has one.
    struct Dem {
        std::vector<float> cells;
        std::optional<double> nodata;
    };
    // The expectations here do not stop the test, since gtest's ASSERT macros need a function
    // returning void. A file that fails to open gives an empty Dem instead, which the callers'
    // checks on the nodata value or the cell count then catch.
    static Dem read_dem(const std::string &file, int rows, int cols) {
        Dem dem;
        GDALDataset *ds = GDALDataset::Open(file.c_str(), GDAL_OF_RASTER);
        EXPECT_NE(ds, nullptr);
        if (!ds) return dem;
        GDALRasterBand *band = ds->GetRasterBand(1);
        int has_nodata = 0;
        // GDAL returns some number even when the band has no nodata value; only the flag tells the
        // two apart.
        const double nodata = band->GetNoDataValue(&has_nodata);
        if (has_nodata) dem.nodata = nodata;
        dem.cells.resize(static_cast<size_t>(rows) * cols);
        EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, cols, rows, dem.cells.data(), cols, rows,
                                 GDT_Float32, 0, 0, nullptr),
                  CE_None);
        GDALClose(ds);
        return dem;
    }

    // 1200 distinct values from 100 to 399.75 in steps of a quarter, all exact in 32 bits. Since
    // no two cells are equal, a misplaced cell cannot pass for its neighbour.
    static Grid ramp() {
        Grid g;
        for (int i = 0; i < g.rows * g.cols; ++i) {
            float v = 100.0f + 0.25f * static_cast<float>(i);
            uint32_t b;
            std::memcpy(&b, &v, sizeof b);
            g.bits.push_back(b);
        }
        return g;
    }

    TempDir dir_;
};

TEST_F(BenchHelpers, DemIsTheGeneratorsTerrainGeoreferencedAndTiled) {
    // Unequal sides catch a swapped row and column anywhere on the way.
    FractalDemOptions options;
    // With 256-cell tiles, 300 columns need a second tile across while 37 rows fill only part of
    // one, so partly filled tiles are covered both ways.
    options.rows = 37;
    options.cols = 300;
    options.seed = 99;
    const std::string file = path("dem.tif");
    write_fractal_dem(file, options);

    GDALDataset *ds = GDALDataset::Open(file.c_str(), GDAL_OF_RASTER);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->GetRasterXSize(), 300);
    ASSERT_EQ(ds->GetRasterYSize(), 37);
    GDALRasterBand *band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    EXPECT_EQ(bx, 256);
    EXPECT_EQ(by, 256);
    double t[6];
    ASSERT_EQ(ds->GetGeoTransform(t), CE_None);
    EXPECT_EQ(t[0], kDemWest);
    EXPECT_EQ(t[1], kDemCellSize);
    EXPECT_EQ(t[3], kDemNorth);
    // North up: the transform starts at the north edge and each row steps south.
    EXPECT_EQ(t[5], -kDemCellSize);
    ASSERT_NE(ds->GetSpatialRef(), nullptr);
    EXPECT_STREQ(ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32616");
    GDALClose(ds);

    const std::vector<float> cells = read_dem(file, 37, 300).cells;
    ASSERT_EQ(cells.size(), 37u * 300u);
    const std::vector<float> expected =
        lookout::fractal_terrain(37, 300, 99, options.roughness, options.relief);
    // Bytes are compared rather than values, so even a changed sign of zero would fail.
    EXPECT_EQ(std::memcmp(cells.data(), expected.data(), cells.size() * sizeof(float)), 0);
}

TEST_F(BenchHelpers, NullCornersAreNodataAndTheRestIsTheTerrain) {
    FractalDemOptions options;
    options.rows = 40;
    options.cols = 70;
    options.null_corners = 30;
    const std::string file = path("corners.tif");
    write_fractal_dem(file, options);

    const Dem dem = read_dem(file, 40, 70);
    ASSERT_TRUE(dem.nodata.has_value());
    // NaN equals nothing, itself included, so the nodata value is tested with isnan.
    EXPECT_TRUE(std::isnan(*dem.nodata));
    const std::vector<float> &cells = dem.cells;
    ASSERT_EQ(cells.size(), 40u * 70u);
    const std::vector<float> terrain =
        lookout::fractal_terrain(40, 70, options.seed, options.roughness, options.relief);
    size_t nulls = 0;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 70; ++c) {
            const size_t i = static_cast<size_t>(r) * 70 + c;
            // The north-west triangle has legs of null_corners cells, the south-east one legs of
            // half as many. In row 0, column 29 is null and column 30 is not; in row 39, column 55
            // gives 2 * 14 = 28 and is null, while column 54 gives 30 and is not.
            const bool corner = r + c < 30 || 2 * ((39 - r) + (69 - c)) < 30;
            if (corner) {
                EXPECT_TRUE(std::isnan(cells[i])) << r << "," << c;
                ++nulls;
            } else {
                // Nulling the corners must leave the other heights exactly as the generator gives
                // them without corners.
                EXPECT_EQ(cells[i], terrain[i]) << r << "," << c;
            }
        }
    // 30 * 31 / 2 north-west, 15 * 16 / 2 south-east.
    EXPECT_EQ(nulls, 465u + 120u);
}

TEST_F(BenchHelpers, SameOptionsGiveTheSameFileAndAnotherSeedDoesNot) {
    FractalDemOptions options;
    options.rows = options.cols = 65;
    write_fractal_dem(path("a.tif"), options);
    write_fractal_dem(path("b.tif"), options);
    EXPECT_TRUE(compare_rasters(path("a.tif"), path("b.tif")).same);
    // This has to differ from the default seed, with which the first two files were made.
    options.seed = 2;
    write_fractal_dem(path("c.tif"), options);
    EXPECT_FALSE(compare_rasters(path("a.tif"), path("c.tif")).same);
}

TEST_F(BenchHelpers, ViewpointIsTheCentreCellsCentreAndTheRadiusReachesEveryCell) {
    struct Case {
        // With an even side the centre is the lower of the two middle indices, (n - 1) / 2: 4 rows
        // give row 1 and 6 columns give column 2.
        int rows, cols, row, col;
    } cases[] = {{5, 7, 2, 3}, {4, 6, 1, 2}, {1, 1, 0, 0}, {1001, 3, 500, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        FractalDemOptions options;
        options.rows = c.rows;
        options.cols = c.cols;
        write_fractal_dem(path("v.tif"), options);
        const Viewpoint v = centre_viewpoint(path("v.tif"));
        // The half cell moves from the cell's west edge to its centre; for the northing it is
        // subtracted, as rows count southwards.
        EXPECT_EQ(v.east, kDemWest + (c.col + 0.5) * kDemCellSize);
        EXPECT_EQ(v.north, kDemNorth - (c.row + 0.5) * kDemCellSize);
        // Farthest cell corner, so every cell centre lies well inside.
        const double reach =
            std::hypot(std::max(c.col + 1, c.cols - c.col), std::max(c.row + 1, c.rows - c.row)) *
            kDemCellSize;
        // For 4 x 6 cells the centre is row 1, column 2, so the reach is hypot(max(3, 4), max(2,
        // 3)) = hypot(4, 3) = 5 cells. Counting whole cells from the centre of one overstates each
        // side by half a cell.
        EXPECT_GE(v.radius, reach);
        // The radius must also be a whole number of map units.
        EXPECT_EQ(v.radius, std::floor(v.radius));
    }
}

TEST_F(BenchHelpers, CompareSeesEveryBitOfEveryCell) {
    struct Case {
        const char *what;
        int row, col;
        uint32_t left, right;
    } cases[] = {
        {"NaN payload", 0, 0, 0x7fc00000u, 0x7fc00001u},
        {"last bit of a value", 17, 29, 0x42c80000u, 0x42c80001u},
        {"signed zero", 39, 0, 0x00000000u, 0x80000000u},
        {"NaN sign in the last block row", 37, 5, 0x7fc00000u, 0xffc00000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grid left = ramp();
        Grid right = left;
        const size_t at = static_cast<size_t>(c.row) * left.cols + c.col;
        // Both grids get a new value here, so the ramp's own value does not matter and the two
        // files differ in this one cell only. Row 17, column 29 is index 17 * 30 + 29 = 539.
        left.bits[at] = c.left;
        right.bits[at] = c.right;

        const RasterComparison r = compare_rasters(write("l.tif", left), write("r.tif", right));
        // Comparing floats by value would call the two zeros equal and would report a NaN as
        // different even from its own copy. Only a comparison of bits gives the answers expected
        // here and in the copy check below.
        EXPECT_FALSE(r.same);
        EXPECT_EQ(r.differing_cells, 1u);
        // Rows and columns in the summary count from 0, as the indices here do.
        const std::string where =
            "row " + std::to_string(c.row) + ", column " + std::to_string(c.col);
        EXPECT_NE(r.summary.find(where), std::string::npos) << r.summary;
        // Equal NaNs are equal bits.
        EXPECT_TRUE(compare_rasters(path("l.tif"), write("copy.tif", left)).same);
    }
}

TEST_F(BenchHelpers, CompareRefusesGridsThatDoNotMatch) {
    const Grid base = ramp();
    const std::string a = write("a.tif", base);

    Grid wider = ramp();
    wider.cols = 31;
    // One more column makes 40 * 31 = 1240 cells. The 40 added zeros keep write() from reading
    // past the end of the buffer.
    wider.bits.resize(static_cast<size_t>(wider.rows) * wider.cols, 0);
    Grid doubles = base;
    // Every 32-bit value is exact in 64 bits, so the cells keep their values and the type is the
    // only difference.
    doubles.type = GDT_Float64;
    Grid nan_nodata = base;
    // The base grid has no nodata value at all, so the files differ in having one, not in its
    // number.
    nan_nodata.nodata = std::nan("");
    Grid shifted = base;
    // One cell width to the east, with the cells themselves unchanged.
    shifted.transform[0] += 10.0;

    struct Case {
        const char *what;
        const Grid *grid;
    } cases[] = {{"size", &wider},
                 {"cell type", &doubles},
                 {"nodata", &nan_nodata},
                 {"georeferencing", &shifted}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RasterComparison r = compare_rasters(a, write("b.tif", *c.grid));
        EXPECT_FALSE(r.same) << r.summary;
    }
    // A file that cannot be opened is an error, not a difference, so it throws instead of
    // returning a result.
    EXPECT_THROW(compare_rasters(a, path("missing.tif")), std::runtime_error);
}

// The views are read from the DEM in memory and summed on any number of
// threads: the sum must be what GDAL's viewshed gives on the file itself,
// one view at a time, with or without nodata in the DEM.
TEST_F(BenchHelpers, ViewsSummedOnThreadsAreGdalsViewsOfTheFile) {
    for (const int null_corners : {0, 30}) {
        SCOPED_TRACE("null corners " + std::to_string(null_corners));
        FractalDemOptions options;
        options.rows = 61;
        options.cols = 47;
        options.seed = 5;
        options.null_corners = null_corners;
        const std::string dem = path("views_dem.tif");
        write_fractal_dem(dem, options);
        // A point twice, points on the edges and in the null corner.
        std::vector<Point> points;
        for (const auto &[row, col] : std::vector<std::pair<int, int>>{
                 {30, 23}, {30, 23}, {0, 0}, {60, 46}, {0, 46}, {12, 40}, {55, 3}, {5, 5}}) {
            points.push_back({"r" + std::to_string(row) + "c" + std::to_string(col),
                              kDemWest + (col + 0.5) * kDemCellSize,
                              kDemNorth - (row + 0.5) * kDemCellSize});
        }
        const double obs_elev = 10.0, max_dist = 250.0;

        // What the summing adds, view by view, from GDAL's viewshed on the
        // file: the cells of each view where they lie.
        std::vector<int32_t> want(static_cast<size_t>(options.rows) * options.cols, 0);
        GDALDataset *file = GDALDataset::Open(dem.c_str(), GDAL_OF_RASTER);
        ASSERT_NE(file, nullptr);
        for (const Point &p : points) {
            // Visible cells are 1, invisible and out-of-range ones 0, so adding the views counts
            // the observers that see each cell. Observer height, distance limit and GVM_Edge mode
            // all affect the result and must match what sum_views() uses.
            GDALDataset *view = GDALDataset::FromHandle(GDALViewshedGenerate(
                file->GetRasterBand(1), "MEM", "", nullptr, p.x, p.y, obs_elev, 0.0, 1.0, 0.0, 0.0,
                -1.0, 0.0, GVM_Edge, max_dist, nullptr, nullptr, GVOT_NORMAL, nullptr));
            ASSERT_NE(view, nullptr) << p.name;
            double t[6];
            view->GetGeoTransform(t);
            // A view may cover only a window around its observer, so its origin is turned back
            // into a column and row of the DEM. Rounding absorbs the small error of the division,
            // which truncation could turn into a shift of one cell.
            const int col0 = static_cast<int>(std::lround((t[0] - kDemWest) / kDemCellSize));
            const int row0 = static_cast<int>(std::lround((kDemNorth - t[3]) / kDemCellSize));
            const int rows = view->GetRasterYSize(), cols = view->GetRasterXSize();
            std::vector<uint8_t> cells(static_cast<size_t>(rows) * cols);
            ASSERT_EQ(view->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, cells.data(),
                                                       cols, rows, GDT_Byte, 0, 0, nullptr),
                      CE_None);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    want[static_cast<size_t>(row0 + r) * options.cols + col0 + c] +=
                        cells[static_cast<size_t>(r) * cols + c];
            GDALClose(view);
        }
        GDALClose(file);
        int seen = 0;
        // Counts the cells that at least one observer sees. If almost none were seen, a sum of
        // nearly all zeros would match too easily.
        for (const int32_t n : want) seen += n > 0;
        ASSERT_GT(seen, 100) << "the fixture sees too little to show a fault";

        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            // A new grid for each thread count, as counts left from the previous run would be
            // added to.
            CountGrid counts(dem);
            sum_views(dem, points, obs_elev, max_dist, threads, counts);
            const std::string out = path("sum" + std::to_string(threads) + ".tif");
            // The check goes through the written file, so it covers CountGrid's output as well as
            // the summing.
            counts.write(out);
            GDALDataset *got = GDALDataset::Open(out.c_str(), GDAL_OF_RASTER);
            ASSERT_NE(got, nullptr);
            std::vector<int32_t> cells(want.size());
            ASSERT_EQ(got->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, options.cols, options.rows,
                                                      cells.data(), options.cols, options.rows,
                                                      GDT_Int32, 0, 0, nullptr),
                      CE_None);
            GDALClose(got);
            EXPECT_EQ(cells, want);
        }
    }
}

TEST_F(BenchHelpers, ViewsSummedStopAtTheFirstFailure) {
    FractalDemOptions options;
    options.rows = options.cols = 21;
    const std::string dem = path("small.tif");
    write_fractal_dem(dem, options);
    // An observer off the grid: GDAL's viewshed refuses it, with an error
    // message of its own that the test does not need to print.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const std::vector<Point> points = {{"inside", kDemWest + 105.0, kDemNorth - 105.0},
                                       {"outside", kDemWest - 5000.0, kDemNorth + 5000.0}};
    // With one thread or four, the failure must reach the calling thread as an exception, since
    // that is where EXPECT_THROW waits for it.
    for (const int threads : {1, 4}) {
        CountGrid counts(dem);
        EXPECT_THROW(sum_views(dem, points, 10.0, 100.0, threads, counts), std::runtime_error)
            << threads << " threads";
    }
    // Handlers form a stack, so this pop has to match the push above; otherwise GDAL's messages
    // would stay silenced for later tests.
    CPLPopErrorHandler();
}

}  // namespace
