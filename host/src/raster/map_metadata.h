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

#include <gdal_priv.h>

#include <cstdint>
#include <string>

#include "lookout/raster.h"
#include "raster/map_writer.h"

namespace lookout {

void write_statistics(GDALRasterBand &band, const CellStats &stats);
/* False when the file records no statistics (a file not made here). */
bool read_statistics(GDALRasterBand &band, bool &has_range, double &min, double &max,
                     std::int64_t &nulls);

void write_title(GDALDataset &ds, const std::string &title);
std::string read_title(GDALDataset &ds);

void write_cats(GDALDataset &ds, const Categories &cats);
/* False (cats emptied) when the file has no category record. */
bool read_cats(GDALDataset &ds, Categories &cats);

void write_history(GDALDataset &ds, const History &hist);
/* False (hist emptied) when the file has no history. */
bool read_history(GDALDataset &ds, History &hist);

/* A map's dataset for its metadata: the one a map waiting to be put in
 * place keeps open, or one opened for the purpose. */
struct MapDataset {
    GDALDatasetUniquePtr opened; /* null for a dataset kept open */
    GDALDataset *ds = nullptr;
    GDALDataset &operator*() const { return *ds; }
    GDALDataset *operator->() const { return ds; }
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
