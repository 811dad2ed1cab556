/*
 * Map files as the raster library sees them: finding a map's file, and the
 * grid of a raster file (bounds, resolution, rows, cols) from its
 * georeferencing.
 */
#pragma once

#include <gdal_priv.h>

#include <string>

#include "lookout/gis.h"

namespace lookout {

struct FoundMap {
    std::string name; /* without @mapset */
    std::string mapset;
    std::string path;
};

/* The map name ("name" or "name@mapset") in mapset, or along the search path
 * when mapset is empty or null.  Fatal error "Raster map <name> not found"
 * when there is none. */
FoundMap locate_map(const char *name, const char *mapset);

/* The grid of a raster file: north-up, unrotated.  A file without
 * georeferencing is a grid of unit cells with its south-west corner at 0,0.
 * proj and zone are left 0.  Fatal error for a rotated or south-up file. */
Cell_head grid_of(GDALDataset &ds, const std::string &path);

/* The grid of rows x cols cells of north-up geotransform gt, as grid_of
 * makes it. */
Cell_head grid_of_transform(int rows, int cols, const double gt[6]);

/* Gives a new file the georeferencing of grid. */
void set_grid(GDALDataset &ds, const Cell_head &grid);

/* True when both grids have the same rows, cols, bounds and resolutions, to
 * a small fraction of a cell. */
bool same_grid(const Cell_head &a, const Cell_head &b);

}  // namespace lookout
