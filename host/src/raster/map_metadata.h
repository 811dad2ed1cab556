/*
 * Map metadata kept in the map's GeoTIFF, where gdalinfo shows it:
 *
 *   dataset  TITLE                   the map's title
 *            CATEGORY_TITLE          title of the category record
 *            CATEGORY_FORMAT         label format, e.g. "$1 degree$?s"
 *            CATEGORY_COEFFICIENTS   "m1 a1 m2 a2" of the format
 *            CATEGORY_LABEL_n        "value label", n from 1
 *            HISTORY_MAPID ... HISTORY_KEYWORDS   the history record's fields
 *            HISTORY_LINE_n          its comment lines (the command line), n from 1
 *   band     unit type               the map's units
 *            STATISTICS_*            range, mean and spread of the non-null cells
 *            NULL_COUNT              number of null cells
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lookout/raster.h"
#include "raster/map_items.h"
#include "raster/map_writer.h"

namespace lookout {

void write_statistics(MapItems &items, const CellStats &stats);
/* False when the file records no statistics (a file not made here). */
bool read_statistics(const MapItems &items, bool &has_range, double &min, double &max,
                     std::int64_t &nulls);

void write_title(MapItems &items, const std::string &title);
std::string read_title(const MapItems &items);

void write_cats(MapItems &items, const Categories &cats);
/* False (cats emptied) when the file has no category record. */
bool read_cats(const MapItems &items, Categories &cats);

void write_history(MapItems &items, const History &hist);
/* False (hist emptied) when the file has no history. */
bool read_history(const MapItems &items, History &hist);

/* A map's file for its metadata: the one a map waiting to be put in place
 * keeps open, or one opened for the purpose. */
struct MapDataset {
    std::unique_ptr<MapFileItems> opened; /* null for a file kept open */
    MapFileItems *items = nullptr;
    MapFileItems &operator*() const { return *items; }
    MapFileItems *operator->() const { return items; }
};
/* A map of the current mapset opened to change its metadata; fatal error
 * when there is no such map.  Changes are saved by finish_update (for a
 * map kept open, when it is put in place). */
MapDataset open_for_update(const char *name);
void finish_update(MapDataset map, const char *name);

/* A map (of any mapset along the search path, or of mapset) opened to read
 * its metadata. */
MapDataset open_for_reading(const char *name, const char *mapset);

}  // namespace lookout
