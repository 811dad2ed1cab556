/*
 * A raster file seen through a warp into the workspace's coordinate system
 * (or resampled to another cell size), for import: the file is read through
 * a virtual warped dataset a strip at a time, never copied whole.
 */
#pragma once

#include <gdal_priv.h>

#include <string>

namespace lookout {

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
 * none, or when GDAL cannot set up the warp.  src must outlive the result. */
WarpedSource warp_for_import(GDALDataset &src, int band, double res, const std::string &path);

}  // namespace lookout
