/*
 * The workspace's GeoTIFF keys made by GDAL, and given to map files that
 * GDAL writes; see raster/geotiff_keys.h.
 */
#pragma once

#include <gdal_priv.h>

#include <string>

#include "raster/geotiff_keys.h"

namespace lookout {

/* Writes a one-cell GeoTIFF at path holding the coordinate system wkt as
 * GDAL writes it into a map file; false, leaving no file, when GDAL cannot
 * write it or gives the file no keys. */
bool write_geotiff_keys_file(const std::string &path, const std::string &wkt);

/* Gives a GeoTIFF that GDAL is creating the keys, before its first tile is
 * written; GDAL writes them with the file's directory and leaves them be,
 * since the dataset itself is given no coordinate system.  False when it
 * could not (no keys, or not a GeoTIFF). */
bool set_geotiff_keys(GDALDataset &ds, const GeoTiffKeys &keys);

}  // namespace lookout
