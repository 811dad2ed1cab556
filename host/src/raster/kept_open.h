/*
 * Maps that this process has written and closed, but not yet put in place,
 * stay open: the metadata written to them by name (title, units,
 * categories, history) goes into the open file, and the file is closed
 * once, before it is put in place or opened again.  Opening the file for
 * each of them would read its coordinate system back each time (through
 * PROJ's database, for GDAL), which costs a short run a good part of its
 * time.
 */
#pragma once

#include <memory>
#include <string>

#include "raster/map_items.h"

namespace lookout {

/* Keeps file open as the file at path, the file of map name. */
void keep_open(const std::string &path, const std::string &name,
               std::unique_ptr<MapFileItems> file);

/* The file kept open for path, or null. */
MapFileItems *kept_open(const std::string &path);

/* Closes file, the file of map name, which writes what changed in it; a
 * fatal error naming the map when that fails. */
void close_with_metadata(MapFileItems &file, const std::string &name);

/* close_with_metadata for the file kept for path, if any. */
void close_kept(const std::string &path);

/* Closes the file kept for path, if any, for a map being dropped: what
 * becomes of the file no longer matters. */
void drop_kept(const std::string &path);

}  // namespace lookout
