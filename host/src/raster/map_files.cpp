/*
 * Finding map files, and the grid of a raster file.
 */
#include "raster/map_files.h"
#include "gis/host_messages.h"

#include <cmath>

#include "gdal/gdal_support.h"
#include "lookout/workspace.h"

namespace lookout {

FoundMap locate_map(const char *name, const char *mapset) {
    std::string qualified = name ? name : "";
    std::string want = mapset ? mapset : "";
    FoundMap found;
    found.mapset = find_map(qualified, want);
    if (found.mapset.empty())
        G_fatal_error(host_text("Raster map <%s> not found"), qualified.c_str());
    std::string plain, given;
    // A name without a mapset part does not split and is used as it stands. The mapset in the
    // result is the one the search found.
    found.name = split_map_name(qualified, plain, given) ? plain : qualified;
    found.path = current_map_file(found.name, found.mapset);
    return found;
}

// Ignores the rotation terms gt[2] and gt[4], so callers must have ruled them out. With gt = {100,
// 10, 0, 500, 0, -10}, 20 rows and 30 cols, east is 400 and south 300.
Cell_head grid_of_transform(int rows, int cols, const double gt[6]) {
    Cell_head grid{};
    grid.rows = rows;
    grid.cols = cols;
    grid.west = gt[0];
    grid.north = gt[3];
    grid.ew_res = gt[1];
    grid.ns_res = -gt[5];
    grid.east = grid.west + grid.cols * grid.ew_res;
    grid.south = grid.north - grid.rows * grid.ns_res;
    return grid;
}

Cell_head grid_of(GDALDataset &ds, const std::string &path) {
    const int rows = ds.GetRasterYSize(), cols = ds.GetRasterXSize();
    double gt[6];
    if (ds.GetGeoTransform(gt) != CE_None) {
        gt[0] = 0.0;
        // North is set to the row count so that south, rows unit cells further down, comes out at
        // 0.
        gt[1] = 1.0;
        gt[2] = 0.0;
        gt[3] = rows;
        gt[4] = 0.0;
        gt[5] = -1.0;
    }
    if (gt[2] != 0.0 || gt[4] != 0.0)
        G_fatal_error(host_text("Raster file <%s> is rotated; only north-up grids can be used"),
                      path.c_str());
    // Written as negated comparisons so that a NaN cell size is refused too.
    if (!(gt[1] > 0.0) || !(gt[5] < 0.0))
        G_fatal_error(host_text("Raster file <%s> is not a north-up grid (cell size %g x %g)"),
                      path.c_str(), gt[1], gt[5]);
    return grid_of_transform(rows, cols, gt);
}

void set_grid(GDALDataset &ds, const Cell_head &grid) {
    // East and south are not stored: they follow from the file's own size, which must match the
    // grid's rows and cols.
    double gt[6] = {grid.west, grid.ew_res, 0.0, grid.north, 0.0, -grid.ns_res};
    CPLErrorReset();
    if (ds.SetGeoTransform(gt) != CE_None) gdal_fatal(host_text("Cannot georeference a map file"));
}

bool same_grid(const Cell_head &a, const Cell_head &b) {
    if (a.rows != b.rows || a.cols != b.cols) return false;
    // The tolerance is a millionth of the smaller cell, 0.00003 for cells of 30. Resolutions are
    // not compared themselves: equal counts and matching bounds imply them.
    double ty = 1e-6 * std::min(a.ns_res, b.ns_res);
    double tx = 1e-6 * std::min(a.ew_res, b.ew_res);
    return std::fabs(a.north - b.north) <= ty && std::fabs(a.south - b.south) <= ty &&
           std::fabs(a.east - b.east) <= tx && std::fabs(a.west - b.west) <= tx;
}

}  // namespace lookout
