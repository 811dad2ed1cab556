/*
 * Reading a map row by row in a grid of the caller's choice (the current
 * region): each cell takes the value of the map cell under its centre, null
 * outside the map, converted to the type asked for.
 */
#pragma once

#include <gdal_priv.h>

#include <future>
#include <string>
#include <vector>

#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/map_files.h"

namespace lookout {

class MapReader {
public:
    MapReader(const FoundMap &map, const Cell_head &region);
    ~MapReader();
    MapReader(const MapReader &) = delete;
    MapReader &operator=(const MapReader &) = delete;

    RASTER_MAP_TYPE type() const { return type_; }
    const Cell_head &map_grid() const { return grid_; }
    const FoundMap &map() const { return map_; }

    /* Row row of the region into buf (region.cols cells of type want). */
    void get_row(void *buf, int row, RASTER_MAP_TYPE want);

private:
    /* Makes the strip of map rows holding map row mr the one in memory. */
    void load_strip(int mr);
    /* Starts reading the strip that begins at map row first into next_. */
    void read_ahead(int first);

    FoundMap map_;
    GDALDatasetUniquePtr ds_;
    GDALRasterBand *band_ = nullptr;
    RASTER_MAP_TYPE type_;
    size_t cell_bytes_;
    Cell_head grid_;   /* the map's own grid */
    Cell_head region_; /* the grid rows are read in */

    std::vector<int> row_of_;       /* region row -> map row, -1 outside */
    std::vector<int> col_of_;       /* region col -> map col - col_lo_, -1 outside */
    bool direct_cols_ = false;      /* region cols are exactly the map cols */
    int col_lo_ = 0, col_span_ = 0; /* map columns that the region uses */

    int strip_rows_ = 0;   /* map rows per strip, whole tile rows */
    int strip_first_ = -1; /* first map row in memory, -1 for none */
    int strip_count_ = 0;
    std::vector<unsigned char> strip_;
    /* The following strip, read on another thread while the caller uses
     * this one (maps are mostly read from north to south); the result is
     * GDAL's complaint, if any. */
    int next_first_ = -1;
    std::vector<unsigned char> next_;
    std::future<std::string> reading_;
};

}  // namespace lookout
