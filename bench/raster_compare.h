// Bit-for-bit comparison of two rasters: the grid (size, bands, cell types,
// georeferencing, nodata) and every cell's bits, NaN payloads included.
#pragma once

#include <cstdint>
#include <string>

namespace lookout::bench {

struct RasterComparison {
    bool same = false;
    std::string summary;  // "identical", or what differs first
    uint64_t differing_cells = 0;
};

// Throws std::runtime_error when either file cannot be opened or read.
RasterComparison compare_rasters(const std::string &path_a, const std::string &path_b);

}  // namespace lookout::bench
