// Importing raster files as maps and exporting maps as files: the real DEM
// through a round trip, cell types and nodata of imported files, and the
// imports that must be refused.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_workspace.h"
#include "crs_wkt.h"
#include "forked.h"
#include "lookout/map_io.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"
#include "paths.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests here fork, and a child cannot use the worker threads of its parent:
// GDAL stays on one thread in this program.
const int single_threaded_gdal = setenv("GDAL_NUM_THREADS", "1", 1);

// The stem of this file name doubles as the map name: an import without a name of its own comes
// back as "jacksboro_utm16".
std::string dem_path() { return std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"; }

// Drivers must be registered before GDAL can open anything, and repeating the registration is
// harmless, so each call does it.
GDALDatasetUniquePtr open_file(const std::string &path) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(ds) << path;
    return ds;
}

// Reads the whole first band row by row from the north, so cell (r, c) lands at r * XSize + c. T
// must be the C++ type that matches type, because GDAL converts the cells to type and writes them
// straight into the vector.
template <class T>
std::vector<T> all_cells(GDALDataset &ds, GDALDataType type) {
    // The cast comes first so that the product is formed in size_t and not in int.
    std::vector<T> cells(size_t(ds.GetRasterXSize()) * ds.GetRasterYSize());
    EXPECT_EQ(CE_None, ds.GetRasterBand(1)->RasterIO(
                           GF_Read, 0, 0, ds.GetRasterXSize(), ds.GetRasterYSize(), cells.data(),
                           ds.GetRasterXSize(), ds.GetRasterYSize(), type, 0, 0, nullptr));
    return cells;
}

TEST(MapIo, RealDemRoundTripKeepsGridCrsAndNodata) {
    lookout::RasterFileInfo file = lookout::read_raster_file_info(dem_path());
    // The workspace is built on the file's own coordinate system, the one the exported file is
    // compared with further down.
    BareWorkspace ws(file.crs_wkt);
    lookout::ImportOptions import;
    import.set_region = true;
    import.progress = false;
    ASSERT_EQ("jacksboro_utm16", lookout::import_map(dem_path(), import));

    GDALDatasetUniquePtr src = open_file(dem_path());
    double src_gt[6];
    ASSERT_EQ(CE_None, src->GetGeoTransform(src_gt));
    std::vector<float> src_cells = all_cells<float>(*src, GDT_Float32);
    long nulls = 0;
    // Starting from opposite infinities lets the first cell that is not NaN set both bounds.
    float lo = INFINITY, hi = -INFINITY;
    for (float v : src_cells) {
        if (std::isnan(v)) {
            nulls++;
            continue;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }

    lookout::MapInfo info = lookout::map_info("jacksboro_utm16");
    EXPECT_EQ(FCELL_TYPE, info.type);
    EXPECT_EQ(src->GetRasterYSize(), info.grid.rows);
    EXPECT_EQ(src->GetRasterXSize(), info.grid.cols);
    EXPECT_DOUBLE_EQ(src_gt[0], info.grid.west);
    EXPECT_DOUBLE_EQ(src_gt[3], info.grid.north);
    EXPECT_DOUBLE_EQ(src_gt[1], info.grid.ew_res);
    // A north-up geotransform has a negative row step, while the grid keeps its resolution
    // positive, hence the sign change.
    EXPECT_DOUBLE_EQ(-src_gt[5], info.grid.ns_res);
    EXPECT_EQ(nulls, info.null_count);
    ASSERT_TRUE(info.has_range);
    // Exact comparison is fair here: widening a float to double loses nothing.
    EXPECT_EQ(lo, info.min);
    EXPECT_EQ(hi, info.max);
    EXPECT_EQ("raster", info.history.maptype);
    EXPECT_EQ("imported from " + dem_path(), info.history.datsrc_1);

    // The import ran with set_region, so the region of the workspace must now be the grid of the
    // map.
    Cell_head region = lookout::read_region();
    EXPECT_EQ(info.grid.rows, region.rows);
    EXPECT_EQ(info.grid.cols, region.cols);
    EXPECT_DOUBLE_EQ(info.grid.south, region.south);
    EXPECT_DOUBLE_EQ(info.grid.east, region.east);

    TempDir out;
    lookout::ExportOptions exp;
    exp.progress = false;
    lookout::export_map("jacksboro_utm16", out.file("dem.tif"), exp);
    GDALDatasetUniquePtr back = open_file(out.file("dem.tif"));
    double gt[6];
    ASSERT_EQ(CE_None, back->GetGeoTransform(gt));
    for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(src_gt[i], gt[i]) << "geotransform " << i;
    ASSERT_NE(nullptr, back->GetSpatialRef());
    EXPECT_TRUE(back->GetSpatialRef()->IsSame(src->GetSpatialRef()));
    int has_nodata = 0;
    // NaN equals nothing, itself included, so the nodata value is tested with isnan. The same call
    // fills has_nodata, which the next line checks.
    EXPECT_TRUE(std::isnan(back->GetRasterBand(1)->GetNoDataValue(&has_nodata)));
    EXPECT_TRUE(has_nodata);
    EXPECT_EQ(GDT_Float32, back->GetRasterBand(1)->GetRasterDataType());
    std::vector<float> cells = all_cells<float>(*back, GDT_Float32);
    // The sizes must agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(src_cells.size(), cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        if (std::isnan(src_cells[i]))
            ASSERT_TRUE(std::isnan(cells[i])) << "cell " << i;
        else
            ASSERT_EQ(src_cells[i], cells[i]) << "cell " << i;
    }
    EXPECT_STREQ("raster", back->GetMetadataItem("HISTORY_MAPTYPE"));
    // GDAL puts metadata that a format cannot hold in an .aux.xml file beside the raster; its
    // absence shows the history went into the TIFF itself.
    EXPECT_FALSE(fs::exists(out.file("dem.tif.aux.xml"))) << "metadata belongs in the file";

    // A format that cannot hold the values is refused, and leaves no file.
    ChildResult png = run_in_child([&] {
        // A refusal ends the process with status 1, so the export runs in a forked child; the
        // return of 0 is reached only if the export is accepted.
        lookout::export_map("jacksboro_utm16", out.file("dem.png"), {"PNG", false});
        return 0;
    });
    EXPECT_EQ(1, png.status);
    EXPECT_NE(std::string::npos, png.err.find("The PNG format cannot hold Float32 cells"))
        << png.err;
    EXPECT_FALSE(fs::exists(out.file("dem.png")));
}

// A map of which only a window of cells was given is stored sparse; the
// workspace tool's export, import and info see it as the nulls it holds.
TEST(MapIo, SparseMapExportsImportsAndDescribes) {
    BareWorkspace ws;
    Cell_head g{};
    g.rows = 1500;
    g.cols = 2000;
    g.north = 15000.0;
    g.south = 0.0;
    g.west = 0.0;
    g.east = 20000.0;
    // The resolution has to agree with the edges and counts: 15000 / 1500 rows and 20000 / 2000
    // columns both give 10.
    g.ns_res = g.ew_res = 10.0;
    // The region is written before the map is opened, since the new map takes its rows and columns
    // from it.
    lookout::write_region(g);
    const int first_row = 700, first_col = 1200, n = 60;
    std::vector<FCELL> part(n);
    int fd = Rast_open_new("view", FCELL_TYPE);
    // Every row is put, also those outside the window, because a put carries no row number and the
    // order of calls decides where it lands. Rows outside pass a count of 0 and so stay null.
    for (int r = 0; r < g.rows; r++) {
        bool in = r >= first_row && r < first_row + n;
        // c counts from the left edge of the window, so part[0] belongs to map column 1200. Halves
        // and small integers are exact in a float, which permits exact comparisons later.
        for (int c = 0; c < n; c++) part[c] = 0.5f * float(r) + float(c);
        Rast_put_row_part(fd, part.data(), first_col, in ? n : 0, FCELL_TYPE);
    }
    Rast_close(fd);
    Rast_put_maps_in_place();

    // 1500 * 2000 cells less the 60 * 60 window leaves 2996400 nulls.
    const long nulls = long(g.rows) * g.cols - n * n;
    lookout::MapInfo info = lookout::map_info("view");
    EXPECT_EQ(nulls, info.null_count);
    ASSERT_TRUE(info.has_range);
    // Values grow with row and column, so the extremes sit in opposite corners of the window: 0.5
    // * 700 = 350 at the first cell, and 0.5 * 759 + 59 = 438.5 at the last.
    EXPECT_EQ(0.5 * first_row, info.min);
    EXPECT_EQ(0.5 * (first_row + n - 1) + (n - 1), info.max);

    TempDir out;
    lookout::ExportOptions exp;
    exp.progress = false;
    lookout::export_map("view", out.file("view.tif"), exp);
    GDALDatasetUniquePtr file = open_file(out.file("view.tif"));
    std::vector<float> cells = all_cells<float>(*file, GDT_Float32);
    EXPECT_EQ(nulls,
              std::count_if(cells.begin(), cells.end(), [](float v) { return std::isnan(v); }));

    lookout::ImportOptions import;
    import.name = "back";
    import.progress = false;
    lookout::import_map(out.file("view.tif"), import);
    lookout::MapInfo back = lookout::map_info("back");
    EXPECT_EQ(info.null_count, back.null_count);
    EXPECT_EQ(info.min, back.min);
    EXPECT_EQ(info.max, back.max);
    int a = Rast_open_old("view", ""), b = Rast_open_old("back", "");
    std::vector<FCELL> ra(g.cols), rb(g.cols);
    for (int r = 0; r < g.rows; r++) {
        Rast_get_row(a, ra.data(), r, FCELL_TYPE);
        Rast_get_row(b, rb.data(), r, FCELL_TYPE);
        // Comparing bytes also covers the nulls, which are NaN and would fail an ordinary equality
        // test; both maps must hold the same null pattern.
        ASSERT_EQ(0, std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(FCELL))) << "row " << r;
    }
    Rast_close(a);
    Rast_close(b);
}

// Writes a one-band GeoTIFF of type with the given cells (2 rows x 3 cols).
void write_file(const std::string &path, GDALDataType type, const std::vector<double> &cells,
                const double *nodata, const char *epsg = nullptr) {
    GDALAllRegister();
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(gtiff->Create(path.c_str(), 3, 2, 1, type, nullptr));
    // West edge 100, north edge 200 and cells of 5 units: the 3 x 2 file spans 100 to 115 eastward
    // and 190 to 200 northward.
    double gt[6] = {100.0, 5.0, 0.0, 200.0, 0.0, -5.0};
    ds->SetGeoTransform(gt);
    // Without epsg the file carries no coordinate system at all, which is what the refusal test
    // relies on.
    if (epsg) {
        OGRSpatialReference srs;
        srs.SetFromUserInput(epsg);
        ds->SetSpatialRef(&srs);
    }
    if (nodata) ds->GetRasterBand(1)->SetNoDataValue(*nodata);
    // RasterIO takes a non-const buffer even when writing, so the const cells are copied first.
    // The buffer is always double, and GDAL converts it to the band's type. The dataset closes on
    // return, which completes the file before anyone opens it by path.
    std::vector<double> copy = cells;
    EXPECT_EQ(CE_None, ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 2, copy.data(), 3, 2,
                                                      GDT_Float64, 0, 0, nullptr));
}

// One file to import and the map type expected from it. nodata counts only when has_nodata is set;
// in the UInt32 case its 0 is ignored and the cell holding 0 must stay data.
struct ImportCase {
    const char *what;
    GDALDataType type;
    std::vector<double> cells;
    bool has_nodata;
    double nodata;
    RASTER_MAP_TYPE map_type;
};

TEST(MapIo, ImportedCellTypesAndNodata) {
    BareWorkspace ws;  // unreferenced: takes any file
    TempDir files;
    // The cells include limits that must survive beside the nulls: -32768 and 32767 in Int16, and
    // 2147483647, the largest CELL. The Float32 case has both a declared nodata of -9999 and a
    // NaN, and both must become null.
    const ImportCase cases[] = {
        {"Byte", GDT_Byte, {0, 255, 7, 255, 1, 2}, true, 255, CELL_TYPE},
        {"Int16", GDT_Int16, {-32768, -1, 5, 0, -1, 32767}, true, -1, CELL_TYPE},
        {"UInt32 within CELL", GDT_UInt32, {0, 2147483647, 3, 4, 5, 6}, false, 0, CELL_TYPE},
        {"Float32", GDT_Float32, {1.5, -9999, NAN, 0.25, 3, 4}, true, -9999, FCELL_TYPE},
        {"Float64", GDT_Float64, {1e300, -9999, 0.1, 2, 3, -1e-300}, true, -9999, DCELL_TYPE},
    };
    int n = 0;
    for (const ImportCase &k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = files.file("in" + std::to_string(n++) + ".tif");
        write_file(path, k.type, k.cells, k.has_nodata ? &k.nodata : nullptr);
        lookout::ImportOptions opts;
        opts.name = "m";
        // Each case writes a new file, in0.tif to in4.tif, but reuses the map name m, so from the
        // second case on the import replaces a map.
        opts.overwrite = true;
        // Rows are read at the width of the region, so the region must shrink to the file's 3
        // columns for the row[3] buffer below to be large enough.
        opts.set_region = true;
        opts.progress = false;
        lookout::import_map(path, opts);

        int fd = Rast_open_old("m", "");
        ASSERT_EQ(k.map_type, Rast_get_map_type(fd));
        for (int r = 0; r < 2; r++) {
            DCELL row[3];
            // Reading as DCELL whatever the stored type lets one loop check all cases; CELL and
            // FCELL values widen to it exactly.
            Rast_get_row(fd, row, r, DCELL_TYPE);
            for (int c = 0; c < 3; c++) {
                double want = k.cells[size_t(r) * 3 + c];
                // A NaN is expected to be null whether or not the file declares a nodata value.
                // Float32 expectations are narrowed to float first, since the file holds no more
                // precision than that.
                if ((k.has_nodata && want == k.nodata) || std::isnan(want))
                    EXPECT_TRUE(Rast_is_d_null_value(&row[c])) << r << "," << c;
                else if (k.type == GDT_Float32)
                    EXPECT_EQ(double(float(want)), row[c]) << r << "," << c;
                else
                    EXPECT_EQ(want, row[c]) << r << "," << c;
            }
        }
        Rast_close(fd);
    }
}

TEST(MapIo, ImportsThatMustBeRefused) {
    TempDir files;
    std::string bare = files.file("bare.tif");
    std::vector<double> cells = {1, 2, 3, 4, 5, 6};
    write_file(bare, GDT_Float32, cells, nullptr);

    // Unlike the workspace of the previous test this one has a coordinate system, so a file
    // without one is refused.
    BareWorkspace ws(lookout_test::crs_wkt("EPSG:32616"));
    struct Refusal {
        std::string file;
        const char *message;
    } refusals[] = {
        {bare, "has no coordinate system"},
        {files.file("missing.tif"), "Cannot open raster file"},
    };
    for (const Refusal &k : refusals) {
        SCOPED_TRACE(k.file);
        // The failing import ends only the child. What it left on disk is then inspected from the
        // parent, which shares the workspace directory.
        ChildResult child = run_in_child([&] {
            lookout::ImportOptions opts;
            opts.name = "m";
            opts.progress = false;
            lookout::import_map(k.file, opts);
            return 0;
        });
        EXPECT_EQ(1, child.status);
        EXPECT_NE(std::string::npos, child.err.find(k.message)) << child.err;
        EXPECT_EQ("", lookout::find_map("m")) << "nothing is left of a refused import";
        std::string scratch = ws.mapset_dir() + "/.scratch";
        // is_empty throws on a path that does not exist, so existence is tested first; a scratch
        // directory never made is as good as an emptied one.
        EXPECT_TRUE(!fs::exists(scratch) || fs::is_empty(scratch));
    }

    // No import above succeeded, so m does not exist and serves as the unknown map here.
    ChildResult child = run_in_child([&] {
        lookout::export_map("m", files.file("x.tif"), {});
        return 0;
    });
    EXPECT_NE(std::string::npos, child.err.find("Raster map <m> not found")) << child.err;
}

}  // namespace
