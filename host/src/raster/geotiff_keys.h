/*
 * A coordinate system as GeoTIFF keys, the three tags GDAL writes for it,
 * kept as they stand.  GDAL makes them with PROJ, whose start and database
 * lookups take 15 ms or more of every run that writes a map; made once, when
 * a workspace is created, and kept in a one-cell GeoTIFF there, they are
 * given to each new map file as they are.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lookout {

struct GeoTiffKeys {
    std::vector<std::uint16_t> directory; /* GeoKeyDirectoryTag */
    std::vector<double> doubles;          /* GeoDoubleParamsTag */
    std::string ascii;                    /* GeoAsciiParamsTag */

    bool empty() const { return directory.empty(); }
};

/* The keys of the GeoTIFF at path, read with the TIFF library; none when it
 * has none or cannot be opened. */
GeoTiffKeys read_geotiff_keys(const std::string &path);

}  // namespace lookout
