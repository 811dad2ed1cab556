/*
 * Reading a map in the current region.
 *
 * Rows are read from the file a strip at a time: whole tile rows of the map,
 * across only the columns the region uses, in one RasterIO call, so that GDAL
 * decodes the strip's tiles on several threads; the next strip is read on a
 * thread of its own meanwhile.  Region rows then come out of the strip by a
 * straight copy (the region is the map's grid) or by a gather through a
 * column index.
 */
#include "raster/map_reader.h"
#include "gis/host_messages.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "gdal/gdal_support.h"
#include "raster/cell_convert.h"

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

}  // namespace

MapReader::MapReader(const FoundMap &map, const Cell_head &region)
    : map_(map), ds_(gdal_open(map.path)), region_(region) {
    band_ = ds_->GetRasterBand(1);
    type_ = map_type_of(band_->GetRasterDataType());
    cell_bytes_ = Rast_cell_size(type_);
    grid_ = grid_of(*ds_, map.path);

    if (same_grid(grid_, region_)) {
        /* Computing the index through the centres would give the same
         * answer; this is exact by construction. */
        row_of_.resize(static_cast<size_t>(region_.rows));
        for (int r = 0; r < region_.rows; r++) row_of_[static_cast<size_t>(r)] = r;
        direct_cols_ = true;
        col_lo_ = 0;
        col_span_ = grid_.cols;
    } else {
        row_of_ = centre_index(region_.rows, region_.north, region_.ns_res, grid_.north,
                               grid_.ns_res, grid_.rows, -1);
        col_of_ = centre_index(region_.cols, region_.west, region_.ew_res, grid_.west, grid_.ew_res,
                               grid_.cols, +1);
        int lo = grid_.cols, hi = -1;
        for (int c : col_of_)
            if (c >= 0) {
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
        col_lo_ = hi >= 0 ? lo : 0;
        col_span_ = hi >= 0 ? hi - lo + 1 : 0;
        for (int &c : col_of_)
            if (c >= 0) c -= col_lo_;
    }

    /* Whole tile rows, and enough tiles in a strip for every core to have
     * one or two to decode. */
    int bx = 0, by = 0;
    band_->GetBlockSize(&bx, &by);
    by = std::max(by, 1);
    bx = std::max(bx, 1);
    int tiles_across = std::max(1, (col_span_ + bx - 1) / bx);
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int tile_rows = std::max(1, (2 * cores + tiles_across - 1) / tiles_across);
    /* Keep a strip within about 256 MB, whatever the width of the map. */
    size_t row_bytes = std::max<size_t>(1, static_cast<size_t>(col_span_) * cell_bytes_);
    size_t max_rows = std::max<size_t>(1, (size_t{256} << 20) / row_bytes);
    strip_rows_ = static_cast<int>(
        std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(tile_rows) * by, max_rows)));
    strip_rows_ = std::min(strip_rows_, std::max(grid_.rows, 1));
}

MapReader::~MapReader() {
    if (reading_.valid()) reading_.wait();
}

void MapReader::read_ahead(int first) {
    const int count = std::min(strip_rows_, grid_.rows - first);
    next_.resize(static_cast<size_t>(count) * static_cast<size_t>(col_span_) * cell_bytes_);
    next_first_ = first;
    reading_ = std::async(std::launch::async, [this, first, count] {
        return strip_io(*band_, GF_Read, col_lo_, first, col_span_, count, next_.data(),
                        gdal_type_of(type_));
    });
}

void MapReader::load_strip(int mr) {
    int first = mr / strip_rows_ * strip_rows_;
    if (first != next_first_) {
        if (reading_.valid()) reading_.wait();
        read_ahead(first);
    }
    const std::string failure = reading_.get();
    next_first_ = -1;
    if (!failure.empty())
        G_fatal_error(host_text("Cannot read raster map <%s@%s>: %s"), map_.name.c_str(),
                      map_.mapset.c_str(), failure.c_str());
    strip_.swap(next_);
    strip_first_ = first;
    strip_count_ = std::min(strip_rows_, grid_.rows - first);
    if (first + strip_count_ < grid_.rows) read_ahead(first + strip_count_);
}

void MapReader::get_row(void *buf, int row, RASTER_MAP_TYPE want) {
    if (row < 0 || row >= region_.rows)
        G_fatal_error(
            host_text("Reading raster map <%s@%s>: row %d is outside the %d rows of the region"),
            map_.name.c_str(), map_.mapset.c_str(), row, region_.rows);
    int mr = row_of_[static_cast<size_t>(row)];
    if (mr < 0 || col_span_ == 0) {
        Rast_set_null_value(buf, region_.cols, want);
        return;
    }
    if (strip_first_ < 0 || mr < strip_first_ || mr >= strip_first_ + strip_count_) load_strip(mr);
    const unsigned char *src = strip_.data() + static_cast<size_t>(mr - strip_first_) *
                                                   static_cast<size_t>(col_span_) * cell_bytes_;
    convert_cells(src, type_, buf, want, static_cast<size_t>(region_.cols),
                  direct_cols_ ? nullptr : col_of_.data());
}

}  // namespace lookout
