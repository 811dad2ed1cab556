/*
 * Writing a new map through a scratch file.
 *
 * Rows are gathered into a strip of one tile row (256 map rows), so that
 * every tile is complete when GDAL compresses it and no tile is ever read
 * back.  A full strip is counted and written on a thread of its own while
 * the caller fills the next one, so producing rows and encoding them overlap.
 * Only the tiles that hold a cell other than null are written, a run of
 * adjacent ones per RasterIO call; the file is sparse, so the others take no
 * room and read as null.  A row given in part sets only its part of the
 * strip: the nulls around it are filled in only inside tiles that are
 * written, so that a small window in a huge map costs about the window.
 * Statistics are gathered on the way and stored as the band's statistics,
 * so that neither `lookout-ws info` nor gdalinfo has to read the map again
 * to give its range.
 */
#include "raster/map_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "gdal/gdal_support.h"
#include "gdal/kept_open.h"
#include "gis/host_messages.h"
#include "lookout/workspace.h"
#include "raster/cell_convert.h"
#include "raster/map_files.h"
#include "raster/map_metadata.h"

namespace lookout {

template <class T>
bool CellStats::add_row(const T *row, size_t n) {
    const std::int64_t nulls_before = nulls;
    cells += static_cast<std::int64_t>(n);
    for (size_t i = 0; i < n; i++) {
        if (is_null(row[i])) {
            nulls++;
            continue;
        }
        double v = static_cast<double>(row[i]);
        if (!seen) {
            shift = min = max = v;
            seen = true;
        }
        min = std::min(min, v);
        max = std::max(max, v);
        double d = v - shift;
        sum += d;
        sum2 += d * d;
    }
    return nulls - nulls_before < static_cast<std::int64_t>(n);
}

void CellStats::add_nulls(std::int64_t n) {
    cells += n;
    nulls += n;
}

namespace {

/* Counts n cells of type at cells; true when any is not null. */
bool count_cells(CellStats &stats, const unsigned char *cells, int n, RASTER_MAP_TYPE type) {
    const size_t count = static_cast<size_t>(n);
    switch (type) {
        case CELL_TYPE: return stats.add_row(reinterpret_cast<const CELL *>(cells), count);
        case FCELL_TYPE: return stats.add_row(reinterpret_cast<const FCELL *>(cells), count);
        default: return stats.add_row(reinterpret_cast<const DCELL *>(cells), count);
    }
}

}  // namespace

double CellStats::mean() const {
    std::int64_t n = cells - nulls;
    return n > 0 ? shift + sum / static_cast<double>(n) : 0.0;
}

double CellStats::stddev() const {
    std::int64_t n = cells - nulls;
    if (n <= 0) return 0.0;
    double var = (sum2 - sum * sum / static_cast<double>(n)) / static_cast<double>(n);
    return var > 0.0 ? std::sqrt(var) : 0.0;
}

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
    ds_ = create_map_file(scratch_path_, grid.rows, grid.cols, type);
    set_grid(*ds_, grid);
    band_ = ds_->GetRasterBand(1);
    band_->SetNoDataValue(type == CELL_TYPE ? static_cast<double>(kNullCell) : std::nan(""));
    /* GDAL turns the coordinate system into GeoTIFF keys with PROJ, whose
     * database lookups take several milliseconds: on a thread of its own,
     * while the caller computes its first rows.  The keys are written there
     * and then, so that the thread writing the first strip has no lookups
     * left to do. */
    georeferencing_ = std::async(kStripLaunch, [this, wkt = workspace_crs_wkt()] {
        CPLErrorReset();
        if (!wkt.empty() && ds_->SetProjection(wkt.c_str()) != CE_None) return gdal_reason();
        ds_->FlushCache(false);
        return CPLGetLastErrorType() >= CE_Failure ? gdal_reason() : std::string();
    });

    strip_rows_ = std::min(kMapBlockSize, grid.rows);
    strip_.resize(static_cast<size_t>(strip_rows_) * static_cast<size_t>(grid.cols) * cell_bytes_);
    given_.resize(static_cast<size_t>(strip_rows_));
}

MapWriter::~MapWriter() {
    if (!done_) discard();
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
    unsigned char *dst =
        strip_.data() + (static_cast<size_t>(strip_count_) * row_cells + first_col) * cell_bytes_;
    if (cols > 0) convert_cells(buf, from, dst, type_, static_cast<size_t>(cols));
    given_[static_cast<size_t>(strip_count_)] = Given{first_col, first_col + cols};
    strip_count_++;
    rows_put_++;
    if (strip_count_ == strip_rows_ || rows_put_ == grid_.rows) write_strip();
}

void MapWriter::write_strip() {
    if (strip_count_ == 0) return;
    wait_for_georeferencing();
    wait_for_strip();
    const auto gives_cells = [](const Given &g) { return g.end > g.first; };
    if (std::none_of(given_.begin(), given_.begin() + strip_count_, gives_cells)) {
        /* Nothing to write: no thread to start, only nulls to count (in
         * order, the strip before being done). */
        stats_.add_nulls(static_cast<std::int64_t>(strip_count_) * grid_.cols);
        strip_first_ += strip_count_;
        strip_count_ = 0;
        return;
    }
    written_.swap(strip_);
    written_given_.swap(given_);
    strip_.resize(written_.size());
    given_.resize(written_given_.size());
    const int first = strip_first_, count = strip_count_;
    writing_ =
        std::async(kStripLaunch, [this, first, count] { return encode_strip(first, count); });
    strip_first_ += strip_count_;
    strip_count_ = 0;
}

std::string MapWriter::encode_strip(int first, int count) {
    const int cols = grid_.cols;
    const size_t row_cells = static_cast<size_t>(cols);
    const int tiles = (cols + kMapBlockSize - 1) / kMapBlockSize;
    std::vector<char> written(static_cast<size_t>(tiles), 0);
    unsigned char *cells = written_.data();

    /* Row by row and left to right, as whole rows would be counted, so that
     * the statistics come out the same to the last bit. */
    for (int r = 0; r < count; r++) {
        const Given g = written_given_[static_cast<size_t>(r)];
        stats_.add_nulls(cols - (g.end - g.first));
        const unsigned char *row = cells + static_cast<size_t>(r) * row_cells * cell_bytes_;
        for (int c = g.first; c < g.end;) {
            const int tile = c / kMapBlockSize;
            const int end = std::min(g.end, (tile + 1) * kMapBlockSize);
            const unsigned char *part = row + static_cast<size_t>(c) * cell_bytes_;
            if (count_cells(stats_, part, end - c, type_)) written[static_cast<size_t>(tile)] = 1;
            c = end;
        }
    }

    for (int t = 0; t < tiles;) {
        if (!written[static_cast<size_t>(t)]) {
            t++;
            continue;
        }
        int t_end = t;
        while (t_end < tiles && written[static_cast<size_t>(t_end)]) t_end++;
        const int lo = t * kMapBlockSize, hi = std::min(cols, t_end * kMapBlockSize);
        /* The cells of the run that no row gave are null. */
        for (int r = 0; r < count; r++) {
            const Given g = written_given_[static_cast<size_t>(r)];
            unsigned char *row = cells + static_cast<size_t>(r) * row_cells * cell_bytes_;
            /* A row given no cells has first == end: all of the run. */
            const int given_lo = std::clamp(g.first, lo, hi), given_hi = std::clamp(g.end, lo, hi);
            Rast_set_null_value(row + static_cast<size_t>(lo) * cell_bytes_, given_lo - lo, type_);
            Rast_set_null_value(row + static_cast<size_t>(given_hi) * cell_bytes_, hi - given_hi,
                                type_);
        }
        std::string failure =
            strip_io(*band_, GF_Write, lo, first, hi - lo, count,
                     cells + static_cast<size_t>(lo) * cell_bytes_, gdal_type_of(type_),
                     static_cast<GSpacing>(row_cells * cell_bytes_));
        if (!failure.empty()) return failure;
        t = t_end;
    }
    /* The strip's tiles are complete: encoded and out of GDAL's cache now,
     * they cost no memory while the next strips fill it. */
    CPLErrorReset();
    if (band_->FlushCache(false) != CE_None) return gdal_reason();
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

void MapWriter::wait_for_strip() {
    if (!writing_.valid()) return;
    const std::string failure = writing_.get();
    if (!failure.empty())
        G_fatal_error(host_text("Cannot write raster map <%s>: %s"), name_.c_str(),
                      failure.c_str());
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
    wait_for_strip();
    write_statistics(*band_, stats_);

    CPLErrorReset();
    ds_->FlushCache(true);
    if (CPLGetLastErrorType() >= CE_Failure)
        gdal_fatal(format(host_text("Cannot write raster map <%s>"), name_.c_str()));
    /* Complete on disk; open still for the metadata that follows, until
     * it is put in place. */
    keep_open(scratch_path_, name_, std::move(ds_));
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
    /* The strip in flight must be done with the file before it goes; what
     * became of it no longer matters. */
    if (georeferencing_.valid()) georeferencing_.wait();
    if (writing_.valid()) writing_.wait();
    ds_.reset();
    unlink(scratch_path_.c_str());
    forget_scratch_file(scratch_path_);
}

}  // namespace lookout
