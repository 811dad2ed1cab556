/*
 * Raster files from outside the workspace, for import: opened only when
 * they hold a grid that can be terrain, and seen through a warp into the
 * workspace's coordinate system (or resampled to another cell size): the
 * file is read through a virtual warped dataset a strip at a time, never
 * copied whole.
 */
#pragma once

#include <gdal_priv.h>

#include <string>

#include "lookout/gis.h"

namespace lookout {

/* Opens a raster file of any format GDAL reads, for import.  Fatal error
 * when it cannot be opened, when it is damaged or truncated (GDAL knows its
 * format but cannot open it, or could read its header only in part), when
 * it has no band, or when its grid is not one on the earth: a geotransform
 * that is not finite numbers, bounds that are not, or in a latitude-
 * longitude system latitudes beyond the poles or longitudes beyond -360 to
 * 360 degrees or more than once around. */
GDALDatasetUniquePtr open_import_file(const std::string &path);

/* Fatal error when grid, the grid of the map that the file at path would
 * make, cannot be a region of the current workspace (as open_import_file's
 * checks, in the workspace's coordinate system). */
void check_map_grid(const Cell_head &grid, const std::string &path);

struct WarpedSource {
    /* The warped view: band 1 the file's band, band 2 its coverage (alpha),
     * so that cells outside the file become null.  Null when the file can
     * be read as it stands. */
    GDALDatasetUniquePtr ds;
    /* What was done, for the user and the map's history: "from <crs> to
     * <crs>, bilinear, cells of 92.6 x 75.1". */
    std::string what;
};

/* Warps band of src (the file at path) into the workspace's coordinate
 * system when it has another, with cells of res in both directions when res
 * is positive, else the file's cells measured in the workspace's units at
 * the file's centre.  A file in the workspace's own coordinate system is
 * only resampled, when res is given and not its own cell size.  Floating-
 * point bands are interpolated bilinearly, integer bands take the nearest
 * cell.  Fatal error when the workspace has a coordinate system and the file
 * none, when GDAL cannot set up the warp, and when the cells of res would
 * not make a map: less than one cell of them in the file's extent, or more
 * rows or columns than a map can have.  src must outlive the result. */
WarpedSource warp_for_import(GDALDataset &src, int band, double res, const std::string &path);

}  // namespace lookout
