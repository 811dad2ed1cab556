/*
 * The coordinate system and grid of any raster file, and the names of the
 * cell types.
 */
#include <ogr_spatialref.h>

#include "gis/host_messages.h"
#include "lookout/map_io.h"
#include "raster/import_warp.h"
#include "raster/map_files.h"

namespace lookout {

RasterFileInfo read_raster_file_info(const std::string &path) {
    /* The file a workspace is made from (or around) is opened as an import
     * opens it: refused before the workspace exists when it is no terrain. */
    GDALDatasetUniquePtr ds = open_import_file(path);
    RasterFileInfo info;
    info.grid = grid_of(*ds, path);
    info.bands = ds->GetRasterCount();
    if (const OGRSpatialReference *srs = ds->GetSpatialRef()) {
        char *wkt = nullptr;
        const char *const options[] = {"FORMAT=WKT2", nullptr};
        if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt) info.crs_wkt = wkt;
        CPLFree(wkt);
        if (info.crs_wkt.empty())
            G_fatal_error(host_text("The coordinate system of <%s> cannot be written as WKT"),
                          path.c_str());
    }
    return info;
}

const char *map_type_name(RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return "CELL";
        case FCELL_TYPE: return "FCELL";
        case DCELL_TYPE: return "DCELL";
        default: return "unknown";
    }
}

}  // namespace lookout
