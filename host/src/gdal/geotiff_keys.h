/*
 * A coordinate system as GeoTIFF keys, the three tags GDAL writes for it,
 * kept as they stand.  GDAL makes them with PROJ, whose start and database
 * lookups take 15 ms or more of every run that writes a map; made once, when
 * a workspace is created, and kept in a one-cell GeoTIFF there, they are
 * given to each new map file as they are.
 */
#pragma once

#include <gdal_priv.h>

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

/* Writes a one-cell GeoTIFF at path holding the coordinate system wkt as
 * GDAL writes it into a map file; false, leaving no file, when GDAL cannot
 * write it or gives the file no keys. */
bool write_geotiff_keys_file(const std::string &path, const std::string &wkt);

/* The keys of the GeoTIFF at path; none when it has none or cannot be
 * opened. */
GeoTiffKeys read_geotiff_keys(const std::string &path);

/* Gives a GeoTIFF that GDAL is creating the keys, before its first tile is
 * written; GDAL writes them with the file's directory and leaves them be,
 * since the dataset itself is given no coordinate system.  False when it
 * could not (no keys, or not a GeoTIFF). */
bool set_geotiff_keys(GDALDataset &ds, const GeoTiffKeys &keys);

}  // namespace lookout
