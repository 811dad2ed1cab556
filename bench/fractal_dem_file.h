// Fractal DEM GeoTIFFs for the benchmark: a fixed-seed terrain written as a
// tiled Float32 GeoTIFF in a projected CRS, and the observer position and
// radius that the benchmark uses on any raster file.
#pragma once

#include <cstdint>
#include <string>

namespace lookout::bench {

struct FractalDemOptions {
    int rows = 1001;
    int cols = 1001;
    uint64_t seed = 1;
    double roughness = 0.5;  // in (0, 1); see fractal_terrain()
    double relief = 600.0;   // metres of displacement at the largest scale
    // Nodata (NaN) where reprojection leaves it, in two corners: the cells
    // with row + col < null_corners in the north-west, and those whose
    // distance in rows plus columns from the south-east corner is below
    // null_corners / 2. 0: none, and no nodata value in the file.
    int null_corners = 0;
};

// The grid's georeferencing: 10 m cells in UTM zone 16N (EPSG:32616), the
// north-west corner at a fixed point so every size shares one origin.
inline constexpr int kDemEpsg = 32616;
inline constexpr double kDemCellSize = 10.0;
inline constexpr double kDemWest = 700000.0;
inline constexpr double kDemNorth = 4100000.0;

// Writes the terrain to path (replacing any file there). Throws
// std::runtime_error with GDAL's reason when the file cannot be written.
void write_fractal_dem(const std::string &path, const FractalDemOptions &options);

// Where the benchmark puts the observer on a raster: the centre of its centre
// cell (row (rows-1)/2, column (cols-1)/2), and a radius that reaches past
// every cell (the grid's diagonal, rounded up to a whole map unit).
struct Viewpoint {
    double east;
    double north;
    double radius;
};

// Throws std::runtime_error when path cannot be opened or has no
// georeferencing.
Viewpoint centre_viewpoint(const std::string &path);

}  // namespace lookout::bench
