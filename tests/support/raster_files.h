// Raster files for whole-program tests, through GDAL: small GeoTIFFs
// written from cells, a rough terrain, the bundled DEM warped to latitude
// and longitude, and any file read back with its grid and coordinate
// system.
#pragma once

#include <gdal_priv.h>

#include <optional>
#include <string>
#include <vector>

namespace lookout_test {

// A raster file's grid, coordinate system and cells (nodata as NaN).
struct RasterFile {
    int rows = 0, cols = 0;
    double transform[6] = {};
    std::string wkt;
    std::optional<double> nodata;
    std::vector<double> cells;
};

// Band band of the file; rows 0 when it cannot be opened, no cells when
// they (or the band) cannot be read.
RasterFile read_raster(const std::string &path, int band = 1);

// A GeoTIFF of rows x cols cells of the given type, north-west corner at
// (500000, 4000000), cells 40 wide and 30 high, in UTM 33N.
void write_raster(const std::string &path, GDALDataType type, int rows, int cols,
                  const std::vector<double> &cells, std::optional<double> nodata);

// A rough terrain as write_raster places it: Float32, NaN nodata.
void write_terrain(const std::string &path, int rows = 40, int cols = 50);

// The file warped to latitude and longitude (EPSG:4326, bilinear), as DEMs
// often come.
void warp_to_lat_long(const std::string &from, const std::string &to);

}  // namespace lookout_test
