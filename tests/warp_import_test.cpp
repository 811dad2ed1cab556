// Any DEM in two commands: files in another coordinate system warped into
// the workspace's on import (bilinear for floating-point maps, nearest cell
// for integer maps, at res= or the file's own cell size), a workspace in the
// UTM zone of a file's centre, and the warning for a map whose cells are not
// the region's.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "paths.h"
#include "raster_files.h"
#include "temp_dir.h"
#include "test_workspace.h"
#include "tool_output.h"

using lookout_test::fails_in_one_line;
using lookout_test::fields;
using lookout_test::RunResult;
using lookout_test::warp_to_lat_long;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string dem_path() { return std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"; }

// A latitude-longitude GeoTIFF of rows x cols cells of deg degrees, its
// north-west corner at (west, north).
void write_lat_long(const std::string &path, GDALDataType type, int rows, int cols, double west,
                    double north, double deg, const std::vector<double> &cells) {
    GDALAllRegister();
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr ds(gtiff->Create(path.c_str(), cols, rows, 1, type, nullptr));
    ASSERT_TRUE(ds);
    double transform[6] = {west, deg, 0.0, north, 0.0, -deg};
    ds->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    ds->SetSpatialRef(&srs);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows,
                                             const_cast<double *>(cells.data()), cols, rows,
                                             GDT_Float64, 0, 0),
              CE_None);
}

struct Raster {
    int rows = 0, cols = 0;
    double gt[6] = {};
    std::vector<double> cells;  // nodata as NaN

    // The cell under (x, y), NaN outside.
    double at(double x, double y) const {
        int c = static_cast<int>(std::floor((x - gt[0]) / gt[1]));
        int r = static_cast<int>(std::floor((y - gt[3]) / gt[5]));
        if (r < 0 || c < 0 || r >= rows || c >= cols) return std::nan("");
        return cells[static_cast<size_t>(r) * cols + c];
    }
};

Raster read_raster(const std::string &path) {
    Raster raster;
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(ds) << path;
    if (!ds) return raster;
    raster.rows = ds->GetRasterYSize();
    raster.cols = ds->GetRasterXSize();
    ds->GetGeoTransform(raster.gt);
    GDALRasterBand *band = ds->GetRasterBand(1);
    int has_nodata = 0;
    double nodata = band->GetNoDataValue(&has_nodata);
    raster.cells.resize(static_cast<size_t>(raster.rows) * raster.cols);
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, raster.cols, raster.rows, raster.cells.data(),
                             raster.cols, raster.rows, GDT_Float64, 0, 0),
              CE_None);
    for (double &cell : raster.cells)
        if (has_nodata && cell == nodata) cell = std::nan("");
    return raster;
}

class WarpImport : public ::testing::Test {
protected:
    void SetUp() override { ws_dir_ = tmp_.file("ws"); }

    RunResult ws(const std::vector<std::string> &args) {
        return lookout_test::run_program(lookout_ws_bin(), args,
                                         {{"LOOKOUT_WORKSPACE", ws_dir_}, {"LOOKOUT_MAPSET", ""}});
    }

    std::string file(const std::string &name) const { return tmp_.file(name); }

    // The map as a file in the workspace's coordinate system.
    Raster exported(const std::string &map) {
        const std::string path = file(map + "_export.tif");
        EXPECT_EQ(ws({"export", map, path}).status, 0);
        return read_raster(path);
    }

    TempDir tmp_;
    std::string ws_dir_;
};

TEST_F(WarpImport, LatLongDemIntoItsUtmZoneInTwoCommands) {
    const std::string ll = file("jacksboro_ll.tif");
    warp_to_lat_long(dem_path(), ll);
    Raster source = read_raster(ll);

    RunResult init = ws({"init", ws_dir_, "--from", ll, "--crs", "utm"});
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_NE(init.err.find("Warping <" + ll + "> from WGS 84 to WGS 84 / UTM zone 16N, bilinear"),
              std::string::npos)
        << init.err;

    // The file's cells measured on the ground at its centre: a degree of
    // latitude is about 111 km there, a degree of longitude that times the
    // cosine of the latitude.
    auto region = fields(ws({"region"}).out);
    EXPECT_EQ(region["zone"], "16");
    const double lat = (source.gt[3] + source.rows * source.gt[5] / 2) * kPi / 180;
    const double ns = -source.gt[5] * 111000, ew = source.gt[1] * 111320 * std::cos(lat);
    EXPECT_NEAR(std::stod(region["nsres"]), ns, 0.01 * ns);
    EXPECT_NEAR(std::stod(region["ewres"]), ew, 0.01 * ew);

    // Twice warped, the DEM is still the DEM: its cells seen in the map,
    // off by no more than interpolation can explain on this relief.
    Raster original = read_raster(dem_path());
    Raster map = exported("jacksboro_ll");
    std::vector<double> diffs;
    int lost = 0;
    for (int r = 2; r < original.rows - 2; r += 3) {
        for (int c = 2; c < original.cols - 2; c += 3) {
            double want = original.cells[static_cast<size_t>(r) * original.cols + c];
            if (std::isnan(want)) continue;
            double got = map.at(original.gt[0] + (c + 0.5) * original.gt[1],
                                original.gt[3] + (r + 0.5) * original.gt[5]);
            if (std::isnan(got))
                ++lost;
            else
                diffs.push_back(std::fabs(got - want));
        }
    }
    ASSERT_GT(diffs.size(), 10000u);
    EXPECT_LT(lost, static_cast<int>(diffs.size() / 50)) << "cells lost at the nodata edge";
    std::sort(diffs.begin(), diffs.end());
    EXPECT_LT(diffs[diffs.size() / 2], 5.0);
    EXPECT_LT(diffs[diffs.size() * 95 / 100], 25.0);
    // Outside the rotated footprint of the file the map is null.
    EXPECT_TRUE(std::isnan(map.cells.front()));
    EXPECT_TRUE(std::isnan(map.cells.back()));

    // The original, in the workspace's own system, is not warped, but its
    // cells are not the region's.
    RunResult orig = ws({"import", dem_path(), "name=orig"});
    ASSERT_EQ(orig.status, 0) << orig.err;
    EXPECT_EQ(orig.err.find("Warping"), std::string::npos) << orig.err;
    EXPECT_NE(orig.err.find("WARNING: Map <orig> has cells of 90 x 90"), std::string::npos)
        << orig.err;
    EXPECT_NE(orig.err.find("read at the region's resolution"), std::string::npos) << orig.err;
    EXPECT_EQ(fields(ws({"info", "orig"}).out)["nsres"], "90");
}

TEST_F(WarpImport, IntegerMapsTakeTheNearestCellFloatMapsAreInterpolated) {
    const int rows = 30, cols = 40;
    std::vector<double> cells;
    std::set<double> values;
    for (int i = 0; i < rows * cols; ++i) {
        cells.push_back(100 + 7 * i);
        values.insert(100 + 7 * i);
    }
    write_lat_long(file("int.tif"), GDT_Int16, rows, cols, -84.3, 36.6, 0.001, cells);
    write_lat_long(file("float.tif"), GDT_Float32, rows, cols, -84.3, 36.6, 0.001, cells);
    ASSERT_EQ(ws({"init", ws_dir_, "--crs", "EPSG:32616"}).status, 0);

    RunResult as_int = ws({"import", file("int.tif"), "--region"});
    ASSERT_EQ(as_int.status, 0) << as_int.err;
    EXPECT_NE(as_int.err.find("nearest cell"), std::string::npos) << as_int.err;
    RunResult as_float = ws({"import", file("float.tif")});
    ASSERT_EQ(as_float.status, 0) << as_float.err;
    EXPECT_NE(as_float.err.find("bilinear"), std::string::npos) << as_float.err;
    // Both on one grid, so no warning.
    EXPECT_EQ(as_float.err.find("WARNING"), std::string::npos) << as_float.err;

    EXPECT_EQ(fields(ws({"info", "int"}).out)["type"], "CELL");
    EXPECT_EQ(fields(ws({"info", "float"}).out)["type"], "FCELL");
    int seen = 0, between = 0;
    for (double v : exported("int").cells) {
        if (std::isnan(v)) continue;
        ++seen;
        EXPECT_EQ(values.count(v), 1u) << v << " is no cell of the file";
    }
    for (double v : exported("float").cells) {
        if (std::isnan(v)) continue;
        EXPECT_GE(v, *values.begin());
        EXPECT_LE(v, *values.rbegin());
        between += values.count(v) == 0;
    }
    EXPECT_GT(seen, rows * cols / 2);
    EXPECT_GT(between, seen / 2);
}

TEST_F(WarpImport, ResGivesTheCellSize) {
    const std::string ll = file("jacksboro_ll.tif");
    warp_to_lat_long(dem_path(), ll);
    ASSERT_EQ(ws({"init", ws_dir_, "--from", dem_path()}).status, 0);

    RunResult coarse = ws({"import", ll, "name=coarse", "res=250"});
    ASSERT_EQ(coarse.status, 0) << coarse.err;
    EXPECT_NE(coarse.err.find("cells of 250 x 250"), std::string::npos) << coarse.err;
    EXPECT_NE(coarse.err.find("WARNING: Map <coarse> has cells of 250 x 250, the current region "
                              "90 x 90"),
              std::string::npos)
        << coarse.err;
    auto info = fields(ws({"info", "coarse"}).out);
    EXPECT_EQ(info["nsres"], "250");
    EXPECT_EQ(info["ewres"], "250");
    // The footprint covers the DEM's, widened a little by the turn of the
    // grid between the two systems.
    EXPECT_LE(std::stod(info["north"]) - std::stoi(info["rows"]) * 250.0, 4036590.0);
    EXPECT_GE(std::stod(info["north"]), 4069260.0);
    EXPECT_LT(std::stoi(info["rows"]), 1.1 * 363 * 90 / 250.0);

    // A file in the workspace's own system is resampled to res= as well.
    RunResult half = ws({"import", dem_path(), "name=half", "res=180", "--region"});
    ASSERT_EQ(half.status, 0) << half.err;
    EXPECT_NE(half.err.find("resampled from cells of 90 x 90 to 180 x 180, bilinear"),
              std::string::npos)
        << half.err;
    EXPECT_EQ(half.err.find("WARNING"), std::string::npos) << half.err;
    auto region = fields(ws({"region"}).out);
    EXPECT_EQ(region["nsres"], "180");
    EXPECT_NEAR(std::stoi(region["rows"]), 363 / 2.0, 1);

    // res= of the file's own cells changes nothing.
    RunResult same = ws({"import", dem_path(), "name=same", "res=90"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("Warping"), std::string::npos) << same.err;
    EXPECT_EQ(fields(ws({"info", "same"}).out)["rows"], "363");
}

TEST_F(WarpImport, UtmZoneOfTheFilesCentre) {
    struct Case {
        double lon, lat;
        const char *zone;
    };
    const Case cases[] = {
        {9.19, 45.46, "UTM zone 32N"},  {-70.65, -33.45, "UTM zone 19S"},
        {179.97, 0.5, "UTM zone 60N"},  {-179.97, -0.5, "UTM zone 1S"},
        {-84.18, 36.4, "UTM zone 16N"}, {3.02, 60.0, "UTM zone 31N"},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.zone);
        const std::string tif = file("at" + std::to_string(n) + ".tif");
        const std::string dir = file("ws" + std::to_string(n++));
        write_lat_long(tif, GDT_Float32, 4, 4, k.lon - 0.02, k.lat + 0.02, 0.01,
                       std::vector<double>(16, 10.0));
        RunResult init = ws({"init", dir, "--from", tif, "--crs", "utm"});
        ASSERT_EQ(init.status, 0) << init.err;
        EXPECT_NE(init.err.find(std::string("coordinate system WGS 84 / ") + k.zone + " (EPSG:"),
                  std::string::npos)
            << init.err;
    }

    // A file without a coordinate system has no zone.
    GDALAllRegister();
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr(gtiff->Create(file("bare.tif").c_str(), 2, 2, 1, GDT_Byte, nullptr));
    RunResult bare = ws({"init", ws_dir_, "--from", file("bare.tif"), "--crs", "utm"});
    EXPECT_TRUE(fails_in_one_line(bare));
    EXPECT_NE(bare.err.find("has no coordinate system"), std::string::npos) << bare.err;
}

}  // namespace
