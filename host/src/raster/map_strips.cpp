/*
 * Strips of the needed tiles of a map, the next one read ahead.
 */
#include "raster/map_strips.h"

#include <algorithm>
#include <thread>

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "gis/tile_threads.h"
#include "lookout/gis.h"
#include "raster/direct_tiles.h"

namespace lookout {

namespace {

/* Groups ascending indices into spans: a new span starts where the next
 * index lies in a block (of block cells) beyond the one after the span's
 * last block, or would make the span longer than max_blocks blocks.  Each
 * span runs from its first index to its last. */
template <class Span>
std::vector<Span> spans_of(const std::vector<int> &indices, int block, int max_blocks) {
    std::vector<Span> spans;
    int first_block = 0, last_block = 0;
    for (int i : indices) {
        int b = i / block;
        if (spans.empty() || b > last_block + 1 || b - first_block >= max_blocks) {
            spans.push_back(Span{i, 0, 0});
            first_block = b;
        }
        spans.back().count = i - spans.back().first + 1;
        last_block = b;
    }
    return spans;
}

}  // namespace

MapStrips::MapStrips(const OwnMapFile *own, const std::string &path,
                     std::function<GDALRasterBand &()> band, RASTER_MAP_TYPE type,
                     const std::vector<int> &rows, const std::vector<int> &cols, std::string what)
    : own_(own),
      path_(path),
      band_(std::move(band)),
      type_(type),
      cell_bytes_(Rast_cell_size(type)),
      what_(std::move(what)) {
    int bx = 0, by = 0, map_cols = 0;
    if (own_) {
        bx = own_->layout.tile_cols;
        by = own_->layout.tile_rows;
        map_cols = own_->grid.cols;
    } else {
        band_().GetBlockSize(&bx, &by);
        map_cols = band_().GetXSize();
    }
    bx = std::max(bx, 1);
    by = std::max(by, 1);

    runs_ = spans_of<Span>(cols, bx, map_cols / bx + 2);
    for (Span &run : runs_) {
        run.offset = static_cast<int>(row_cells_);
        row_cells_ += static_cast<size_t>(run.count);
    }
    /* Enough tiles in a strip for every core to have one or two to decode,
     * and a strip within about 256 MB, however wide the map. */
    size_t tiles_across = 0;
    for (const Span &run : runs_)
        tiles_across += static_cast<size_t>((run.first + run.count - 1) / bx - run.first / bx + 1);
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    size_t tile_rows =
        std::max<size_t>(1, (2 * cores + tiles_across - 1) / std::max<size_t>(tiles_across, 1));
    size_t row_bytes = std::max<size_t>(1, row_cells_ * cell_bytes_);
    size_t max_tile_rows =
        std::max<size_t>(1, (size_t{256} << 20) / row_bytes / static_cast<size_t>(by));
    strips_ = spans_of<Span>(rows, by, static_cast<int>(std::min(tile_rows, max_tile_rows)));
}

MapStrips::~MapStrips() {
    if (reading_.valid()) reading_.wait();
}

int MapStrips::offset_of(int mc) const {
    auto run = std::upper_bound(runs_.begin(), runs_.end(), mc,
                                [](int c, const Span &s) { return c < s.first; });
    if (run == runs_.begin() || mc - (--run)->first >= run->count)
        G_fatal_error(host_text("Reading raster map <%s>: column %d was not asked for"),
                      what_.c_str(), mc);
    return run->offset + (mc - run->first);
}

void MapStrips::settle() {
    if (reading_.valid()) reading_.wait();
}

std::string MapStrips::read_with_gdal(GDALRasterBand &band, const Span &strip,
                                      CellBuffer &cells) const {
    const GSpacing line = static_cast<GSpacing>(row_cells_ * cell_bytes_);
    for (const Span &run : runs_) {
        std::string failure =
            strip_io(band, GF_Read, run.first, strip.first, run.count, strip.count,
                     cells.data() + static_cast<size_t>(run.offset) * cell_bytes_,
                     gdal_type_of(type_), line);
        if (!failure.empty()) return failure;
    }
    return std::string();
}

void MapStrips::read_ahead(size_t s) {
    const Span strip = strips_[s];
    next_cells_.resize(static_cast<size_t>(strip.count) * row_cells_ * cell_bytes_);
    next_ = s;
    /* GDAL's band is had on the caller's thread, before the reading. */
    GDALRasterBand *band = own_ ? nullptr : &band_();
    reading_ = std::async(kStripLaunch, [this, strip, band] {
        if (band) return Read{false, read_with_gdal(*band, strip, next_cells_)};
        const size_t line = row_cells_ * cell_bytes_;
        for (const Span &run : runs_)
            if (read_direct_tiles(
                    *own_, path_, run.first, strip.first, run.count, strip.count,
                    next_cells_.data() + static_cast<size_t>(run.offset) * cell_bytes_, line,
                    cell_bytes_, tile_threads()) != DirectRead::done)
                return Read{true, std::string()};
        return Read{};
    });
}

void MapStrips::load(size_t s) {
    if (!reading_.valid() || next_ != s) {
        settle();
        read_ahead(s);
    }
    Read read = reading_.get();
    /* A strip that could not be read from the tiles themselves is GDAL's,
     * which says what is wrong with them. */
    if (read.for_gdal) read.failure = read_with_gdal(band_(), strips_[s], next_cells_);
    if (!read.failure.empty())
        G_fatal_error(host_text("Cannot read raster map <%s>: %s"), what_.c_str(),
                      read.failure.c_str());
    strip_.swap(next_cells_);
    current_ = s;
    have_ = true;
    if (s + 1 < strips_.size()) read_ahead(s + 1);
}

const unsigned char *MapStrips::row(int mr) {
    if (!have_ || mr < strips_[current_].first ||
        mr >= strips_[current_].first + strips_[current_].count) {
        auto strip = std::upper_bound(strips_.begin(), strips_.end(), mr,
                                      [](int r, const Span &s) { return r < s.first; });
        if (strip == strips_.begin() || mr - (--strip)->first >= strip->count)
            G_fatal_error(host_text("Reading raster map <%s>: row %d was not asked for"),
                          what_.c_str(), mr);
        load(static_cast<size_t>(strip - strips_.begin()));
    }
    return strip_.data() +
           static_cast<size_t>(mr - strips_[current_].first) * row_cells_ * cell_bytes_;
}

}  // namespace lookout
