/*
 * Maps in and out of the workspace, for the host's own tools (lookout-ws):
 * importing a raster file as a map, exporting a map to a file, describing a
 * map, and reading the coordinate system and grid of a raster file.
 * Everything here ends the process through G_fatal_error, with a message
 * that says what is wrong, when it cannot do its work.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gis.h"
#include "raster.h"

namespace lookout {

/* The coordinate system and grid of a raster file. */
struct RasterFileInfo {
    std::string crs_wkt; /* empty when the file has no coordinate system */
    Cell_head grid{};    /* bounds, resolutions, rows and cols; proj/zone 0 */
    int bands = 0;
};

/* Reads the coordinate system and grid of any GDAL-readable raster file.
 * A file without georeferencing gets the grid of unit cells with its
 * south-west corner at 0,0.  Fatal error when the file cannot be opened, is
 * damaged or truncated, or its grid is rotated, not north-up, not finite
 * numbers, or in latitude and longitude beyond the globe. */
RasterFileInfo read_raster_file_info(const std::string &path);

struct ImportOptions {
    std::string name;        /* map name; empty: the file's stem */
    int band = 1;            /* band of the file to import, from 1 */
    double res = 0.0;        /* cell size of the map; 0: the file's own */
    bool overwrite = false;  /* replace a map of that name in the mapset */
    bool set_region = false; /* make the map's grid the current region */
    bool progress = true;    /* report progress through G_percent */
};

/* Imports a band of a GDAL-readable raster file as a map of the current
 * mapset and returns the map's name.  Integer bands become CELL, Float32
 * FCELL, Float64 DCELL; cells equal to the file's nodata value (or masked
 * out) become null, and so do cells that hold no value of the map's type
 * (infinite or not a number; for CELL beyond the int32 range, or INT32_MIN,
 * the null of CELL maps), with a warning that counts them.  A file in the
 * workspace's coordinate system (or any file, in an unreferenced
 * workspace) keeps its own grid; a file in another is warped into the
 * workspace's, bilinearly for floating-point bands and to the nearest cell
 * for integer ones, with cells of res or, without res, the
 * file's cells measured at its centre; a message says so.  res of another
 * size than the file's cells resamples a file in the workspace's own
 * coordinate system too.  Without set_region, a map whose cells differ from
 * the region's draws a warning: it will be read at the region's resolution.
 * A map that already exists is refused unless overwrite is set, also when
 * another import made it meanwhile.  Refused before any cell is copied, so
 * that nothing is left behind: a file that read_raster_file_info refuses, a
 * grid that cannot be a region (in the workspace's coordinate system), cells
 * of res that do not make one cell of the file or make more rows or columns
 * than a map can have, a row that does not fit in memory, and a grid whose
 * cells, uncompressed, would not fit the free space of the mapset. */
std::string import_map(const std::string &path, const ImportOptions &options = {});

/* What import_map(path, options) would make in the current workspace: the
 * map's grid (with the workspace's proj and zone, as a region) and cell
 * type, from the file's header alone: no cell is read.  Fatal error as
 * import_map's when the file cannot be opened, has no such band or cells no
 * map can hold, or cannot be warped. */
struct ImportPreview {
    Cell_head grid{};
    RASTER_MAP_TYPE type = CELL_TYPE;
};
ImportPreview preview_import(const std::string &path, const ImportOptions &options = {});

struct ExportOptions {
    std::string format = "GTiff"; /* a GDAL driver name */
    bool progress = true;         /* report progress through G_percent */
    /* GDAL creation options, "KEY=VALUE", the driver's own (`gdalinfo
     * --format FORMAT` lists them).  A GeoTIFF is tiled and compressed with
     * DEFLATE and a predictor unless these say otherwise. */
    std::vector<std::string> creation_options = {};
};

/* Why a map of type cannot be exported with options, or empty when it can:
 * the format must be a raster format GDAL can write, hold cells of the type
 * (as far as the driver tells which types it holds), and know every
 * creation option, with a value it takes.  Reads no map and writes
 * nothing. */
std::string export_problem(RASTER_MAP_TYPE type, const ExportOptions &options);

/* The format that writes files named like path: GTiff for .tif and .tiff
 * (upper case too) and for a name without an extension, else the one raster
 * format GDAL can write that claims the extension.  Empty when no format or
 * more than one claims it; *why then says so. */
std::string export_format_of(const std::string &path, std::string *why);

/* Writes map name (may be "name@mapset"; otherwise found along the search
 * path) to a file on the map's own grid, with the workspace's coordinate
 * system, nulls as the file's nodata value, and title, units, categories and
 * history in the file's metadata (as far as the format keeps metadata).  An
 * existing file (or the file that a link at path names) is replaced once
 * the new one is complete, so that a failed export leaves it as it was.
 * Fatal error when the map does not exist or export_problem finds a
 * problem. */
void export_map(const std::string &name, const std::string &path,
                const ExportOptions &options = {});

/* Writes the maps names, of one cell type and one grid, to one file, a band
 * each in turn, as export_map writes one map: each band with its map's
 * nodata and units, and its map's title (as the band's description too) and
 * categories in the band's own metadata, not the file's, which holds the
 * history items that every map shares.  Fatal error as export_map's, and
 * when the maps' grids or types differ or the format cannot hold that many
 * bands. */
void export_maps(const std::vector<std::string> &names, const std::string &path,
                 const ExportOptions &options = {});

/* What `lookout-ws info` shows about a map. */
struct MapInfo {
    std::string name;
    std::string mapset;
    std::string path; /* the map's file */
    Cell_head grid{}; /* the map's own grid */
    RASTER_MAP_TYPE type = CELL_TYPE;
    bool has_range = false; /* false when every cell is null */
    double min = 0.0, max = 0.0;
    std::int64_t null_count = 0;
    std::string title;
    std::string units;
    bool has_cats = false;
    Categories cats; /* format, coefficients and labels */
    bool has_history = false;
    History history;
};

/* Describes map name ("name" or "name@mapset", found along the search path).
 * Fatal error when the map does not exist. */
MapInfo map_info(const std::string &name);

/* Reads map name ("name" or "name@mapset") on grid, any grid of the
 * workspace, as the module reads it in the region: each cell the map cell
 * under its centre, null outside the map.  Calls row(r, cells) for the rows
 * north to south, grid.cols cells as doubles, NaN for null.  Fatal error
 * when the map does not exist or cannot be read. */
void read_map_rows(const std::string &name, const Cell_head &grid,
                   const std::function<void(int row, const double *cells)> &row);

/* "CELL", "FCELL" or "DCELL". */
const char *map_type_name(RASTER_MAP_TYPE type);

}  // namespace lookout
