// A count grid on a raster's cells: single-observer visibility windows of
// that raster are added into it where they lie, and it is written as an
// Int32 GeoTIFF. What bench/many.sh's peers use to turn one map per
// observer into a cumulative viewshed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gdal_priv.h>

namespace lookout::bench {

class CountGrid {
public:
    // The grid of the raster at path, all zero. Throws std::runtime_error
    // when it cannot be read or has no north-up georeferencing.
    explicit CountGrid(const std::string &path);

    // Adds band 1 of a map (read as bytes) into the cells it covers. A map
    // on other cells, or reaching beyond the grid, is refused with a
    // std::runtime_error naming what.
    void add(GDALDataset &map, const std::string &what);

    // Writes the counts, with the grid's georeferencing, to path.
    void write(const std::string &path) const;

private:
    std::string source_;
    int rows_ = 0;
    int cols_ = 0;
    double transform_[6] = {};
    std::vector<int32_t> counts_;
    std::vector<uint8_t> cells_;  // the map being added, reused
};

}  // namespace lookout::bench
