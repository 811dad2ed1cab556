/*
 * Reading a map row by row, or a window of rows and columns at once, in a
 * grid of the caller's choice (the current region): each cell takes the
 * value of the map cell under its centre, null outside the map, converted to
 * the type asked for.
 */
#pragma once

#include <gdal_priv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/map_files.h"
#include "raster/map_strips.h"
#include "raster/own_map_file.h"

namespace lookout {

class MapReader {
public:
    /* Opens the file; reads no cells.  A file of the workspace's own form
     * is read without GDAL until something needs GDAL's band. */
    MapReader(const FoundMap &map, const Cell_head &region);
    MapReader(const MapReader &) = delete;
    MapReader &operator=(const MapReader &) = delete;

    RASTER_MAP_TYPE type() const { return type_; }
    const FoundMap &map() const { return map_; }

    /* Row row of the region into buf (region.cols cells of type want). */
    void get_row(void *buf, int row, RASTER_MAP_TYPE want);
    /* Region rows first_row.. and columns first_col.. into buf, rows x cols
     * cells of type want, row after row; the same cells get_row gives. */
    void get_window(void *buf, int first_row, int rows, int first_col, int cols,
                    RASTER_MAP_TYPE want);
    /* Region cells (rows[k], cols[k]) into buf, n cells of type want; the
     * same cells get_row gives. */
    void get_cells(void *buf, size_t n, const int *rows, const int *cols, RASTER_MAP_TYPE want);

private:
    /* The map rows (or columns) that region rows (columns) first..first+n-1
     * use, ascending, each once. */
    static std::vector<int> used(const std::vector<int> &index, int first, int n);
    /* Map columns of region columns first.. as offsets into a row of
     * strips; -1 outside the map. */
    std::vector<int> gather_index(const MapStrips &strips, int first, int n) const;
    std::string what() const;
    /* The band of the map's file, opened by GDAL at the first call. */
    GDALRasterBand &band();
    /* Strips of the map rows and columns given (as MapStrips takes them). */
    std::unique_ptr<MapStrips> strips(const std::vector<int> &rows, const std::vector<int> &cols);

    FoundMap map_;
    std::optional<OwnMapFile> own_; /* the file, when in the workspace's form */
    GDALDatasetUniquePtr ds_;
    GDALRasterBand *band_ = nullptr;
    RASTER_MAP_TYPE type_;
    Cell_head region_; /* the grid rows are read in */

    std::vector<int> row_of_; /* region row -> map row, -1 outside */
    std::vector<int> col_of_; /* region col -> map col, -1 outside */

    /* Rows read one at a time: the strips of every cell the region uses,
     * made at the first row asked for. */
    std::unique_ptr<MapStrips> rows_;
    std::vector<int> row_index_; /* region col -> offset in a strip row */
    bool direct_cols_ = false;   /* a strip row is the region row itself */
};

}  // namespace lookout
