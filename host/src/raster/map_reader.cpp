/*
 * Reading a map in the current region.
 *
 * Rows come out of strips of the map's tiles (raster/map_strips.h) by a
 * straight copy or a gather through a column index.  A window whose cells
 * are a block of map cells one for one, of the type asked for, is read
 * straight into the caller's buffer, with one RasterIO call for GDAL; any
 * other window is gathered out of strips that hold only its own cells.
 * Either way a file of the workspace's own form (raster/own_map_file.h) is
 * read from its tiles themselves, which needs no GDAL, and any other by
 * GDAL, decoding its tiles on several threads.
 */
#include "raster/map_reader.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "gis/tile_threads.h"
#include "raster/cell_convert.h"
#include "raster/direct_tiles.h"

namespace lookout {

namespace {

/* Index of the map cell (rows or columns) holding the coordinate at the
 * centre of region cell i, or -1 when it lies outside the map.  along is
 * +1 when map and region indices grow with the coordinate (columns), -1 when
 * they shrink (rows). */
std::vector<int> centre_index(int n, double region_edge, double region_res, double map_edge,
                              double map_res, int map_n, int along) {
    std::vector<int> index(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double centre = region_edge + along * (i + 0.5) * region_res;
        double k = std::floor(along * (centre - map_edge) / map_res);
        index[static_cast<size_t>(i)] = (k >= 0 && k < map_n) ? static_cast<int>(k) : -1;
    }
    return index;
}

std::vector<int> identity_index(int n) {
    std::vector<int> index(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) index[static_cast<size_t>(i)] = i;
    return index;
}

/* True when index[first..first+n-1] are consecutive map cells. */
bool one_for_one(const std::vector<int> &index, int first, int n) {
    const int start = index[static_cast<size_t>(first)];
    if (start < 0) return false;
    for (int i = 1; i < n; i++)
        if (index[static_cast<size_t>(first + i)] != start + i) return false;
    return true;
}

}  // namespace

MapReader::MapReader(const FoundMap &map, const Cell_head &region)
    : map_(map), own_(read_own_map_file(map.path)), region_(region) {
    Cell_head grid; /* the map's own */
    if (own_) {
        type_ = own_->type;
        grid = own_->grid;
    } else {
        type_ = map_type_of(band().GetRasterDataType());
        grid = grid_of(*ds_, map.path);
    }

    if (same_grid(grid, region_)) {
        /* Computing the index through the centres would give the same
         * answer; this is exact by construction. */
        row_of_ = identity_index(region_.rows);
        col_of_ = identity_index(region_.cols);
    } else {
        row_of_ = centre_index(region_.rows, region_.north, region_.ns_res, grid.north, grid.ns_res,
                               grid.rows, -1);
        col_of_ = centre_index(region_.cols, region_.west, region_.ew_res, grid.west, grid.ew_res,
                               grid.cols, +1);
    }
}

std::string MapReader::what() const { return map_.name + "@" + map_.mapset; }

GDALRasterBand &MapReader::band() {
    if (!band_) {
        ds_ = open_map_file(map_.path);
        band_ = ds_->GetRasterBand(1);
    }
    return *band_;
}

std::unique_ptr<MapStrips> MapReader::strips(const std::vector<int> &rows,
                                             const std::vector<int> &cols) {
    return std::make_unique<MapStrips>(
        own_ ? &*own_ : nullptr, map_.path, [this]() -> GDALRasterBand & { return band(); }, type_,
        rows, cols, what());
}

std::vector<int> MapReader::used(const std::vector<int> &index, int first, int n) {
    std::vector<int> cells;
    for (int i = first; i < first + n; i++) {
        int k = index[static_cast<size_t>(i)];
        /* Region and map indices grow together, so a repeat is the last. */
        if (k >= 0 && (cells.empty() || cells.back() != k)) cells.push_back(k);
    }
    return cells;
}

std::vector<int> MapReader::gather_index(const MapStrips &strips, int first, int n) const {
    std::vector<int> index(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        int mc = col_of_[static_cast<size_t>(first + i)];
        index[static_cast<size_t>(i)] = mc < 0 ? -1 : strips.offset_of(mc);
    }
    return index;
}

void MapReader::get_row(void *buf, int row, RASTER_MAP_TYPE want) {
    if (row < 0 || row >= region_.rows)
        G_fatal_error(
            host_text("Reading raster map <%s>: row %d is outside the %d rows of the region"),
            what().c_str(), row, region_.rows);
    int mr = row_of_[static_cast<size_t>(row)];
    if (mr >= 0 && !rows_) {
        std::vector<int> cols = used(col_of_, 0, region_.cols);
        rows_ = strips(used(row_of_, 0, region_.rows), cols);
        direct_cols_ = one_for_one(col_of_, 0, region_.cols);
        if (!direct_cols_) row_index_ = gather_index(*rows_, 0, region_.cols);
    }
    if (mr < 0) {
        Rast_set_null_value(buf, region_.cols, want);
        return;
    }
    convert_cells(rows_->row(mr), type_, buf, want, static_cast<size_t>(region_.cols),
                  direct_cols_ ? nullptr : row_index_.data());
}

void MapReader::get_window(void *buf, int first_row, int rows, int first_col, int cols,
                           RASTER_MAP_TYPE want) {
    if (rows < 0 || cols < 0 || first_row < 0 || first_col < 0 || first_row > region_.rows - rows ||
        first_col > region_.cols - cols)
        G_fatal_error(host_text("Reading raster map <%s>: a window of %d x %d cells at row %d, "
                                "column %d is not within the %d x %d cells of the region"),
                      what().c_str(), rows, cols, first_row, first_col, region_.rows, region_.cols);
    if (rows == 0 || cols == 0) return;
    /* The band is this thread's from here on. */
    if (rows_) rows_->settle();

    const size_t row_cells = static_cast<size_t>(cols);
    const size_t row_bytes = row_cells * Rast_cell_size(want);
    unsigned char *out = static_cast<unsigned char *>(buf);
    if (want == type_ && one_for_one(row_of_, first_row, rows) &&
        one_for_one(col_of_, first_col, cols)) {
        const int map_col = col_of_[static_cast<size_t>(first_col)];
        /* The workspace's own maps: their tiles read and decoded straight
         * into the caller's cells. */
        if (own_ &&
            read_direct_tiles(*own_, map_.path, map_col, row_of_[static_cast<size_t>(first_row)],
                              cols, rows, out, row_bytes, Rast_cell_size(want),
                              tile_threads()) == DirectRead::done)
            return;
        /* Any other: GDAL decodes the tiles into its cache, where they stay until
         * the map is closed: on several threads it decodes them a few at a
         * time, in one call; on one it would keep the whole window a second
         * time, so it is given a row of tiles at a time, each dropped from
         * the cache once copied. */
        int block_cols = 0, block_rows = 0;
        band().GetBlockSize(&block_cols, &block_rows);
        const bool by_tile_rows = tile_threads() == 1;
        for (int r = 0; r < rows;) {
            const int map_row = row_of_[static_cast<size_t>(first_row + r)];
            const int count =
                by_tile_rows ? std::min(rows - r, block_rows - map_row % block_rows) : rows - r;
            const std::string failure =
                strip_io(*band_, GF_Read, map_col, map_row, cols, count,
                         out + static_cast<size_t>(r) * row_bytes, gdal_type_of(want), row_bytes);
            if (!failure.empty())
                G_fatal_error(host_text("Cannot read raster map <%s>: %s"), what().c_str(),
                              failure.c_str());
            band_->FlushCache(false);
            r += count;
        }
        /* The decoders' tiles, freed by the flushes, would stay in the C
         * library's heaps beside the caller's cells for the rest of the
         * run: on many threads, 6 to 10 MB after a 4001 x 4001 window. */
        malloc_trim(0);
        return;
    }

    const std::unique_ptr<MapStrips> strips =
        this->strips(used(row_of_, first_row, rows), used(col_of_, first_col, cols));
    const bool straight = one_for_one(col_of_, first_col, cols);
    const std::vector<int> index =
        straight ? std::vector<int>() : gather_index(*strips, first_col, cols);
    for (int r = 0; r < rows; r++) {
        unsigned char *dst = out + static_cast<size_t>(r) * row_bytes;
        int mr = row_of_[static_cast<size_t>(first_row + r)];
        if (mr < 0)
            Rast_set_null_value(dst, cols, want);
        else
            convert_cells(strips->row(mr), type_, dst, want, row_cells,
                          straight ? nullptr : index.data());
    }
}

void MapReader::get_cells(void *buf, size_t n, const int *rows, const int *cols,
                          RASTER_MAP_TYPE want) {
    for (size_t k = 0; k < n; ++k)
        if (rows[k] < 0 || rows[k] >= region_.rows || cols[k] < 0 || cols[k] >= region_.cols)
            G_fatal_error(host_text("Reading raster map <%s>: the cell at row %d, column %d is not "
                                    "within the %d x %d cells of the region"),
                          what().c_str(), rows[k], cols[k], region_.rows, region_.cols);
    if (n == 0) return;
    if (rows_) rows_->settle();

    unsigned char *out = static_cast<unsigned char *>(buf);
    const size_t out_bytes = Rast_cell_size(want);
    const size_t cell_bytes = Rast_cell_size(type_);
    /* The cells in the order of their map cells, those outside the map null
     * and left out. */
    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k) {
        if (row_of_[static_cast<size_t>(rows[k])] >= 0 &&
            col_of_[static_cast<size_t>(cols[k])] >= 0)
            order.push_back(k);
        else
            Rast_set_null_value(out + k * out_bytes, 1, want);
    }
    auto map_row = [&](size_t k) { return row_of_[static_cast<size_t>(rows[k])]; };
    auto map_col = [&](size_t k) { return col_of_[static_cast<size_t>(cols[k])]; };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::make_pair(map_row(a), map_col(a)) < std::make_pair(map_row(b), map_col(b));
    });
    int tile_rows = 0;
    if (own_) {
        tile_rows = own_->layout.tile_rows;
    } else {
        int tile_cols = 0;
        band().GetBlockSize(&tile_cols, &tile_rows);
    }
    tile_rows = std::max(tile_rows, 1);

    /* A row of tiles at a time: strips of the rows and columns its cells
     * use hold exactly the tiles that hold them (strips of all the cells
     * would hold every tile where a used tile row crosses a used tile
     * column). */
    for (size_t from = 0; from < order.size();) {
        const int tile_row = map_row(order[from]) / tile_rows;
        size_t to = from;
        std::vector<int> used_rows, used_cols;
        for (; to < order.size() && map_row(order[to]) / tile_rows == tile_row; ++to) {
            if (used_rows.empty() || used_rows.back() != map_row(order[to]))
                used_rows.push_back(map_row(order[to]));
            used_cols.push_back(map_col(order[to]));
        }
        std::sort(used_cols.begin(), used_cols.end());
        used_cols.erase(std::unique(used_cols.begin(), used_cols.end()), used_cols.end());
        const std::unique_ptr<MapStrips> strips = this->strips(used_rows, used_cols);
        for (; from < to; ++from) {
            const size_t k = order[from];
            const unsigned char *row = strips->row(map_row(k));
            convert_cells(row + static_cast<size_t>(strips->offset_of(map_col(k))) * cell_bytes,
                          type_, out + k * out_bytes, want, 1);
        }
    }
}

}  // namespace lookout
