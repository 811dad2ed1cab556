/*
 * What `lookout-ws info` shows about a map: its grid, type, range, null
 * count and metadata.
 */
#include <cmath>
#include <vector>

#include "gdal/gdal_map_items.h"
#include "gdal/gdal_support.h"
#include "lookout/map_io.h"
#include "raster/map_files.h"
#include "raster/map_metadata.h"
#include "raster/map_reader.h"

namespace lookout {

namespace {

/* The range and null count of a file that does not record them. */
void scan_range(const FoundMap &map, const Cell_head &grid, MapInfo &info) {
    // The reader is given the map's own grid as its region, so each cell is visited once and none
    // is resampled. info must still hold its initial values here: read_statistics returns false
    // before it assigns any of them.
    MapReader reader(map, grid);
    std::vector<DCELL> row(static_cast<size_t>(grid.cols));
    for (int r = 0; r < grid.rows; r++) {
        reader.get_row(row.data(), r, DCELL_TYPE);
        for (DCELL v : row) {
            if (std::isnan(v)) {
                info.null_count++;
            } else if (!info.has_range) {
                // The first non-null cell sets both ends of the range. Cells 5, null, 2 give 5 to
                // 5, then 2 to 5, with one null counted; a map of nulls alone leaves has_range
                // unset.
                info.min = info.max = v;
                info.has_range = true;
            } else {
                info.min = std::min(info.min, v);
                info.max = std::max(info.max, v);
            }
        }
    }
}

}  // namespace

MapInfo map_info(const std::string &name) {
    FoundMap map = locate_map(name.c_str(), "");
    GDALDatasetUniquePtr ds = open_map_file(map.path);
    // The band belongs to the dataset, so ds has to outlive both band and items.
    GDALRasterBand &band = *ds->GetRasterBand(1);

    MapInfo info;
    info.name = map.name;
    info.mapset = map.mapset;
    info.path = map.path;
    info.grid = grid_of(*ds, map.path);
    // Projection and zone are the session's, not the file's, as in Rast_get_cellhd.
    info.grid.proj = G_projection();
    info.grid.zone = G_zone();
    info.type = map_type_of(band.GetRasterDataType());
    const GdalMapFile items(*ds);
    if (!read_statistics(items, info.has_range, info.min, info.max, info.null_count))
        scan_range(map, info.grid, info);
    info.title = read_title(items);
    info.units = items.units();
    info.has_cats = read_cats(items, info.cats);
    info.has_history = read_history(items, info.history);
    return info;
}

}  // namespace lookout
