/*
 * Writing a new map through a scratch file.
 *
 * Rows are gathered into a strip of one tile row (256 map rows), so that
 * every tile is complete when it is compressed and no tile is ever read
 * back.  The host writes the file itself (tiff_map_file.h) where the
 * workspace keeps its coordinate system as GeoTIFF keys, so that a run
 * need not load GDAL; GDAL writes it in older workspaces.  A full strip is
 * counted into the statistics on one thread and encoded on another while
 * the caller fills the next one, and two strips may be in flight, the
 * tiles of one compressed while those of the other are, or are written:
 * producing rows, counting them and encoding them overlap.
 * Only the tiles that hold a cell other than null are written, each made
 * and compressed whole on the tile threads (for a file GDAL writes, on its
 * own threads, without keeping it in its cache); the file is sparse, so
 * the others take no room and read as null.  A row given in part sets only
 * its part of the strip: the nulls around it are filled in only inside
 * tiles that are written, so that a small window in a huge map costs about
 * the window.
 * Statistics are gathered on the way and stored as the band's statistics,
 * so that neither `lookout-ws info` nor gdalinfo has to read the map again
 * to give its range.
 */
#include "raster/map_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gdal/gdal_geotiff_keys.h"
#include "gdal/gdal_map_items.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/workspace.h"
#include "raster/cell_convert.h"
#include "raster/io_reason.h"
#include "raster/kept_open.h"
#include "raster/map_files.h"
#include "raster/map_metadata.h"

namespace lookout {

namespace {

/* Counts n cells of type at cells. */
void count_cells(CellStats &stats, const unsigned char *cells, int n, RASTER_MAP_TYPE type) {
    const size_t count = static_cast<size_t>(n);
    switch (type) {
        case CELL_TYPE: stats.add_row(reinterpret_cast<const CELL *>(cells), count); break;
        case FCELL_TYPE: stats.add_row(reinterpret_cast<const FCELL *>(cells), count); break;
        default: stats.add_row(reinterpret_cast<const DCELL *>(cells), count); break;
    }
}

template <class T>
bool only_nulls(const T *cells, size_t n) {
    size_t i = 0;
    for (; i + kNullRun <= n; i += kNullRun)
        if (!all_null(cells + i)) return false;
    for (; i < n; i++)
        if (holds_value(cells[i])) return false;
    return true;
}

/* Whether the n cells of type at cells are all null. */
bool only_nulls(const unsigned char *cells, int n, RASTER_MAP_TYPE type) {
    const size_t count = static_cast<size_t>(n);
    switch (type) {
        case CELL_TYPE: return only_nulls(reinterpret_cast<const CELL *>(cells), count);
        case FCELL_TYPE: return only_nulls(reinterpret_cast<const FCELL *>(cells), count);
        default: return only_nulls(reinterpret_cast<const DCELL *>(cells), count);
    }
}

}  // namespace

MapWriter::MapWriter(const std::string &name, RASTER_MAP_TYPE type, const Cell_head &grid,
                     bool overwrite)
    : overwrite_(overwrite), type_(type), grid_(grid), cell_bytes_(Rast_cell_size(type)) {
    std::string plain, mapset;
    if (!split_map_name(name, plain, mapset)) plain = name;
    if (!mapset.empty() && mapset != current_mapset())
        G_fatal_error(
            host_text("Raster map <%s> cannot be written: maps are made only in the current "
                      "mapset <%s>"),
            name.c_str(), current_mapset().c_str());
    std::string problem = map_name_problem(plain);
    if (!problem.empty())
        G_fatal_error(host_text("<%s> is not a legal map name: %s"), plain.c_str(),
                      problem.c_str());
    problem = map_file_problem(plain);
    if (!problem.empty())
        G_fatal_error(host_text("<%s> cannot name a map here: %s"), plain.c_str(), problem.c_str());
    name_ = plain;
    mapset_ = current_mapset();
    if (!overwrite && (access(map_path(plain, mapset_).c_str(), F_OK) == 0 ||
                       !pending_map_file(plain, mapset_).empty()))
        G_fatal_error(host_text("Raster map <%s> already exists; give --overwrite to replace it"),
                      plain.c_str());
    if (grid.rows <= 0 || grid.cols <= 0)
        G_fatal_error(host_text("Cannot create raster map <%s> of %d x %d cells"), plain.c_str(),
                      grid.rows, grid.cols);

    scratch_path_ = new_scratch_file(".tif");
    const GeoTiffKeys keys = read_geotiff_keys(workspace_crs_keys_file());
    std::string failure;
    int os_error = 0;
    if (!keys.empty())
        tiff_ = TiffMapFile::create(scratch_path_, grid, type, keys, failure, os_error);
    /* GDAL could not store the file either. */
    if (os_error != 0)
        G_fatal_error(host_text("Cannot write raster map <%s>: %s"), plain.c_str(),
                      failure.c_str());
    if (!tiff_) {
        if (!failure.empty()) G_debug(1, "map file written through GDAL: %s", failure.c_str());
        ds_ = create_map_file(scratch_path_, grid.rows, grid.cols, type);
        set_grid(*ds_, grid);
        band_ = ds_->GetRasterBand(1);
        band_->SetNoDataValue(type == CELL_TYPE ? static_cast<double>(kNullCell) : std::nan(""));
        gdal_items_ = std::make_unique<GdalMapFile>(*ds_);
    }
    writeback_ = std::make_unique<EarlyWriteback>(scratch_path_);
    /* Without the keys (an older workspace), GDAL makes the keys with PROJ,
     * whose start and database lookups take 15 ms and more: on a thread of
     * its own, while the caller computes its first rows, and written there
     * and then, so that the thread writing the first strip has nothing left
     * to do. */
    if (ds_ && !set_geotiff_keys(*ds_, keys))
        georeferencing_ = std::async(kStripLaunch, [this, wkt = workspace_crs_wkt()] {
            GdalIoFailure io;
            CPLErrorReset();
            if (!wkt.empty() && ds_->SetProjection(wkt.c_str()) != CE_None) return gdal_reason();
            ds_->FlushCache(false);
            return CPLGetLastErrorType() >= CE_Failure ? io.reason(scratch_path_, gdal_reason())
                                                       : std::string();
        });

    strip_rows_ = std::min(kMapBlockSize, grid.rows);
    strip_.cells.resize(static_cast<size_t>(strip_rows_) * static_cast<size_t>(grid.cols) *
                        cell_bytes_);
    strip_.given.resize(static_cast<size_t>(strip_rows_));
}

MapWriter::~MapWriter() {
    if (!done_) discard();
}

MapItems &MapWriter::items() {
    if (tiff_) return *tiff_;
    return *gdal_items_;
}

void MapWriter::put_row(const void *buf, RASTER_MAP_TYPE from) {
    put_row_part(buf, 0, grid_.cols, from);
}

void MapWriter::put_row_part(const void *buf, int first_col, int cols, RASTER_MAP_TYPE from) {
    if (done_) G_fatal_error(host_text("Raster map <%s> is already closed"), name_.c_str());
    if (rows_put_ >= grid_.rows)
        G_fatal_error(host_text("Raster map <%s>: more than the %d rows of its grid written"),
                      name_.c_str(), grid_.rows);
    if (first_col < 0 || cols < 0 || first_col > grid_.cols - cols)
        G_fatal_error(host_text("Raster map <%s>: %d cells from column %d are not within a row "
                                "of %d cells"),
                      name_.c_str(), cols, first_col, grid_.cols);
    const size_t row_cells = static_cast<size_t>(grid_.cols);
    unsigned char *dst = strip_.cells.data() +
                         (static_cast<size_t>(strip_count_) * row_cells + first_col) * cell_bytes_;
    if (cols > 0) convert_cells(buf, from, dst, type_, static_cast<size_t>(cols));
    strip_.given[static_cast<size_t>(strip_count_)] = Given{first_col, first_col + cols};
    strip_count_++;
    rows_put_++;
    if (strip_count_ == strip_rows_ || rows_put_ == grid_.rows) write_strip();
}

void MapWriter::write_strip() {
    if (strip_count_ == 0) return;
    wait_for_georeferencing();
    const auto gives_cells = [](const Given &g) { return g.end > g.first; };
    const auto given = strip_.given.begin();
    if (std::none_of(given, given + strip_count_, gives_cells)) {
        /* Nothing to write: no thread to start, only nulls to count. */
        skipped_nulls_ += static_cast<std::int64_t>(strip_count_) * grid_.cols;
        strip_first_ += strip_count_;
        strip_count_ = 0;
        return;
    }
    /* The oldest strip in flight, when there are as many as may be, gives
     * its buffers back for the next. */
    Strip spare;
    if (in_flight_.size() == kStripsInFlight) spare = wait_for_strip();
    const Strip *before = in_flight_.empty() ? nullptr : &in_flight_.back();
    Strip &out = in_flight_.emplace_back();
    out.cells.swap(strip_.cells);
    out.given.swap(strip_.given);
    strip_.cells.swap(spare.cells);
    strip_.given.swap(spare.given);
    strip_.cells.resize(out.cells.size());
    strip_.given.resize(out.given.size());
    out.first = strip_first_;
    out.count = strip_count_;
    /* Counted in order, as the statistics must add up the same to the
     * bit; encoded beside the strip before, written after it. */
    std::shared_future<void> counted_before;
    std::shared_future<std::string> encoded_before;
    if (before) {
        counted_before = before->counted;
        encoded_before = before->encoded;
    }
    out.counted = std::async(kStripLaunch, [this, &out, counted_before] {
                      if (counted_before.valid()) counted_before.wait();
                      count_strip(out);
                  }).share();
    out.encoded = std::async(kStripLaunch, [this, &out, encoded_before] {
                      return encode_strip(out, encoded_before);
                  }).share();
    strip_first_ += strip_count_;
    strip_count_ = 0;
}

void MapWriter::count_strip(const Strip &strip) {
    const int cols = grid_.cols;
    const size_t row_bytes = static_cast<size_t>(cols) * cell_bytes_;
    /* Row by row and left to right, as whole rows would be counted, so that
     * the statistics come out the same to the last bit. */
    for (int r = 0; r < strip.count; r++) {
        const Given g = strip.given[static_cast<size_t>(r)];
        stats_.add_nulls(cols - (g.end - g.first));
        const unsigned char *row = strip.cells.data() + static_cast<size_t>(r) * row_bytes;
        count_cells(stats_, row + static_cast<size_t>(g.first) * cell_bytes_, g.end - g.first,
                    type_);
    }
}

bool MapWriter::make_tile(const Strip &strip, int t, unsigned char *tile) const {
    const int cols = grid_.cols;
    const size_t row_bytes = static_cast<size_t>(cols) * cell_bytes_;
    const size_t tile_row_bytes = static_cast<size_t>(kMapBlockSize) * cell_bytes_;
    const int lo = t * kMapBlockSize, hi = std::min(cols, lo + kMapBlockSize);
    bool values = false;
    for (int r = 0; r < kMapBlockSize; r++) {
        unsigned char *to = tile + static_cast<size_t>(r) * tile_row_bytes;
        const Given g = r < strip.count ? strip.given[static_cast<size_t>(r)] : Given{};
        /* A row given no cells has first == end: none of the tile. */
        const int from = std::clamp(g.first, lo, hi), end = std::clamp(g.end, lo, hi);
        Rast_set_null_value(to, from - lo, type_);
        if (end > from) {
            unsigned char *given = to + static_cast<size_t>(from - lo) * cell_bytes_;
            std::memcpy(given,
                        strip.cells.data() + static_cast<size_t>(r) * row_bytes +
                            static_cast<size_t>(from) * cell_bytes_,
                        static_cast<size_t>(end - from) * cell_bytes_);
            values = values || !only_nulls(given, end - from, type_);
        }
        Rast_set_null_value(to + static_cast<size_t>(std::max(end, from) - lo) * cell_bytes_,
                            kMapBlockSize - (std::max(end, from) - lo), type_);
    }
    return values;
}

std::string MapWriter::encode_strip(const Strip &strip,
                                    const std::shared_future<std::string> &encoded_before) {
    const int tiles_across = (grid_.cols + kMapBlockSize - 1) / kMapBlockSize;
    /* The tiles that some row gives cells of; those whose given cells are
     * all null are left out as they are made. */
    std::vector<char> given(static_cast<size_t>(tiles_across), 0);
    for (int r = 0; r < strip.count; r++) {
        const Given g = strip.given[static_cast<size_t>(r)];
        if (g.end > g.first)
            std::fill(given.begin() + g.first / kMapBlockSize,
                      given.begin() + (g.end - 1) / kMapBlockSize + 1, 1);
    }
    std::vector<int> across;
    for (int t = 0; t < tiles_across; t++)
        if (given[static_cast<size_t>(t)]) across.push_back(t);
    const int down = strip.first / kMapBlockSize;

    /* Each tile is made whole, laid out as the file keeps it, with nulls
     * where no row gave cells and beyond the map's edge, and compressed at
     * once: here, each on one of the tile threads; for GDAL, which does it
     * on its threads without copying it into its cache first, one by one. */
    if (tiff_) {
        std::vector<PackedTile> tiles;
        std::string failure = tiff_->compress_tiles(
            across, [&](int t, unsigned char *tile) { return make_tile(strip, t, tile); }, tiles);
        if (encoded_before.valid()) encoded_before.wait();
        if (failure.empty()) failure = tiff_->append_tiles(down, tiles);
        if (!failure.empty()) return failure;
    } else {
        /* GDAL takes one strip's tiles at a time. */
        if (encoded_before.valid()) encoded_before.wait();
        gdal_tile_.resize(static_cast<size_t>(kMapBlockSize) * kMapBlockSize * cell_bytes_);
        GdalIoFailure io;
        for (int t : across) {
            if (!make_tile(strip, t, gdal_tile_.data())) continue;
            CPLErrorReset();
            if (band_->WriteBlock(t, down, gdal_tile_.data()) != CE_None) {
                const std::string reason = gdal_reason();
                return io.reason(scratch_path_,
                                 reason.empty() ? host_text("GDAL gave no reason") : reason);
            }
        }
    }
    writeback_->start();
    return std::string();
}

void MapWriter::wait_for_georeferencing() {
    if (!georeferencing_.valid()) return;
    const std::string failure = georeferencing_.get();
    if (failure.empty()) return;
    const std::string what = format(
        host_text("Cannot give raster map <%s> the workspace's coordinate system"), name_.c_str());
    G_fatal_error("%s: %s", what.c_str(), failure.c_str());
}

MapWriter::Strip MapWriter::wait_for_strip() {
    /* Its threads hold it where it is until they are done. */
    in_flight_.front().counted.wait();
    const std::string failure = in_flight_.front().encoded.get();
    Strip oldest = std::move(in_flight_.front());
    in_flight_.pop_front();
    if (!failure.empty())
        G_fatal_error(host_text("Cannot write raster map <%s>: %s"), name_.c_str(),
                      failure.c_str());
    return oldest;
}

std::string MapWriter::complete() {
    if (done_) G_fatal_error(host_text("Raster map <%s> is already closed"), name_.c_str());
    if (rows_put_ < grid_.rows) {
        G_warning(host_text("Raster map <%s>: only %d of %d rows were written; the rest are null"),
                  name_.c_str(), rows_put_, grid_.rows);
        std::vector<unsigned char> nulls(static_cast<size_t>(grid_.cols) * cell_bytes_);
        Rast_set_null_value(nulls.data(), grid_.cols, type_);
        while (rows_put_ < grid_.rows) put_row(nulls.data(), type_);
    }
    wait_for_georeferencing();
    while (!in_flight_.empty()) wait_for_strip();
    stats_.add_nulls(skipped_nulls_);
    write_statistics(items(), stats_);

    /* Complete on disk, but for the directory of a file written here;
     * open still for the metadata that follows, until it is put in place. */
    if (tiff_) {
        keep_open(scratch_path_, name_, std::move(tiff_));
    } else {
        GdalIoFailure io;
        CPLErrorReset();
        ds_->FlushCache(true);
        if (CPLGetLastErrorType() >= CE_Failure) {
            const std::string reason = gdal_reason();
            G_fatal_error(
                host_text("Cannot write raster map <%s>: %s"), name_.c_str(),
                io.reason(scratch_path_, reason.empty() ? host_text("GDAL gave no reason") : reason)
                    .c_str());
        }
        gdal_items_.reset();
        keep_open(scratch_path_, name_, std::make_unique<GdalMapFile>(std::move(ds_)));
    }
    done_ = true;
    return scratch_path_;
}

void MapWriter::finish() {
    if (done_) return;
    put_map_in_place(complete(), name_, mapset_, overwrite_);
}

void MapWriter::discard() {
    if (done_) return;
    done_ = true;
    /* The strips in flight must be done with the file before it goes; what
     * became of them no longer matters. */
    if (georeferencing_.valid()) georeferencing_.wait();
    for (const Strip &strip : in_flight_) {
        strip.counted.wait();
        strip.encoded.wait();
    }
    gdal_items_.reset();
    ds_.reset();
    tiff_.reset();
    unlink(scratch_path_.c_str());
    forget_scratch_file(scratch_path_);
}

}  // namespace lookout
