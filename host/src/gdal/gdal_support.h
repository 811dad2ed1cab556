/*
 * The raster library's use of GDAL: one-time set-up, failures turned into
 * fatal errors that carry GDAL's reason, the GDAL data type of each cell
 * type, and the creation options of the workspace's map files.
 */
#pragma once

#include <gdal_priv.h>

#include <future>
#include <string>

#include "lookout/raster.h"
#include "raster/tiff_tags.h"

namespace lookout {

/* Registers the GeoTIFF driver, the one map files need, routes GDAL's own
 * messages to the debug output (failures are reported by the callers, with
 * CPLGetLastErrorMsg()) and lets GDAL use every core unless GDAL_NUM_THREADS
 * says otherwise. */
void gdal_setup();
/* gdal_setup and every other driver: for raster files from outside the
 * workspace and exports to any format. */
void gdal_setup_all_formats();

/* GDAL's last error message, without the line end some drivers leave. */
std::string gdal_reason();

/* Reads or writes a rectangle of a map's band (cols x rows cells of type at
 * buf, rows line_bytes apart, or packed when line_bytes is 0) from any
 * thread; the empty text when it worked, else what went wrong (a read that
 * fails names the file as damaged or truncated), since GDAL's error state
 * belongs to the thread that failed. */
std::string strip_io(GDALRasterBand &band, GDALRWFlag direction, int col, int row, int cols,
                     int rows, void *buf, GDALDataType type, GSpacing line_bytes = 0);

/* How a strip_io runs beside its caller (std::async): on a thread of its
 * own, or, when the system has no thread to give (a thread or process limit
 * reached), deferred to the caller's wait, so that such a limit slows a run
 * down instead of ending it. */
inline constexpr std::launch kStripLaunch = std::launch::async | std::launch::deferred;

/* Ends the process with "what: GDAL's last error message". */
[[noreturn]] void gdal_fatal(const std::string &what);

/* Opens a raster file of any format GDAL reads; fatal error when it cannot. */
GDALDatasetUniquePtr gdal_open_any_format(const std::string &path);

/* Opens the file of a map for reading (or update); fatal error when it
 * cannot, and a file that GDAL opens only with a complaint is damaged or
 * truncated, which is a fatal error too. */
GDALDatasetUniquePtr open_map_file(const std::string &path, bool update = false);

GDALDataType gdal_type_of(RASTER_MAP_TYPE type);
/* The cell type a map file's band is read as. */
RASTER_MAP_TYPE map_type_of(GDALDataType type);

/* Creates the GeoTIFF of a map: tiled, compressed with a predictor, BigTIFF
 * when it may need it, sparse (tiles never written read as nodata).  Fatal
 * error when it cannot. */
GDALDatasetUniquePtr create_map_file(const std::string &path, int rows, int cols,
                                     RASTER_MAP_TYPE type);

}  // namespace lookout
