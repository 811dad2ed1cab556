/* Result rows straight into a new raster file (gdal_result_file.h). */
#include "gdal_result_file.h"

#include <cpl_string.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "deflate_tiles.h"
#include "text.h"

namespace files {

namespace {

GDALDataType gdal_type(core::CellType type) {
    return type == core::CellType::int32 ? GDT_Int32 : GDT_Float32;
}

std::string gdal_reason() {
    std::string reason = CPLGetLastErrorMsg();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    return reason.empty() ? std::string(_("GDAL gave no reason")) : reason;
}

/* Why GDAL failed to store the file: the system's reason when it ran out of
 * room or could not write (GDAL's own words name only the call that
 * failed), else GDAL's.  os_error is the errno the failed call left. */
WriteError cannot_write(const files::ResultFile &file, int os_error = 0) {
    const std::string &path = file.shown.empty() ? file.path : file.shown;
    const bool system = os_error == ENOSPC || os_error == EDQUOT || os_error == EFBIG ||
                        os_error == EIO || os_error == EROFS;
    return WriteError(format_text(_("Cannot write %s: %s"), path.c_str(),
                                  system ? std::strerror(os_error) : gdal_reason().c_str()));
}

/* The threads NUM_THREADS asks for when the options ask for a GeoTIFF
 * tiled and compressed with DEFLATE, and for nothing else the tiles
 * written here would not take as GDAL's driver takes it (a predictor, the
 * tiles' size, BigTIFF or not), else 0.  Such options go to the driver
 * without NUM_THREADS, into create. */
int own_threads(const ResultFile &file, CPLStringList &create) {
    static const char *const kTaken[] = {"TILED",      "COMPRESS",   "PREDICTOR",  "BIGTIFF",
                                         "BLOCKXSIZE", "BLOCKYSIZE", "NUM_THREADS"};
    if (!EQUAL(file.format.c_str(), "GTiff")) return 0;
    int threads = 0;
    bool tiled = false, deflate = false;
    for (const std::string &option : file.creation_options) {
        const size_t eq = option.find('=');
        if (eq == std::string::npos) return 0;
        const std::string key = option.substr(0, eq);
        const char *value = option.c_str() + eq + 1;
        if (std::none_of(std::begin(kTaken), std::end(kTaken),
                         [&](const char *k) { return EQUAL(k, key.c_str()); }))
            return 0;
        if (EQUAL(key.c_str(), "NUM_THREADS")) threads = std::atoi(value);
        if (EQUAL(key.c_str(), "TILED")) tiled = CPLTestBool(value);
        if (EQUAL(key.c_str(), "COMPRESS")) deflate = EQUAL(value, "DEFLATE");
    }
    if (threads <= 0 || !tiled || !deflate) return 0;
    for (const std::string &option : file.creation_options)
        if (!STARTS_WITH_CI(option.c_str(), "NUM_THREADS=")) create.AddString(option.c_str());
    return threads;
}

/* Whether the GeoTIFF driver's TIFF handles are this program's libtiff's:
 * a GDAL built with a libtiff of its own (it then says "INTERNAL") or
 * another version of it hands out handles that the raw tile writer must
 * not touch. */
bool gdal_uses_our_libtiff(GDALDriver *driver) {
    const char *theirs = driver->GetMetadataItem("LIBTIFF");
    return theirs && std::strcmp(theirs, TIFFGetVersion()) == 0;
}

/* The bits of a null cell of the type. */
uint32_t null_cell(core::CellType type) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t bits = static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
    if (type != core::CellType::int32) std::memcpy(&bits, &nan, sizeof bits);
    return bits;
}

/* Null cells of the type, n of them, at out. */
void fill_null(core::CellType type, void *out, size_t n) {
    const uint32_t bits = null_cell(type);
    std::fill_n(static_cast<uint32_t *>(out), n, bits);
}

}  // namespace

ResultRows::ResultRows(const ResultFile &file) : file_(file), cell_bytes_(sizeof(float)) {
    static_assert(sizeof(float) == sizeof(int32_t), "both cell types are four bytes");
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(file.format.c_str());
    if (!driver)
        throw WriteError(format_text(_("Cannot write %s: GDAL has no %s driver"),
                                     (file.shown.empty() ? file.path : file.shown).c_str(),
                                     file.format.c_str()));
    CPLStringList create;
    const int threads = own_threads(file, create);
    if (threads == 0)
        for (const std::string &option : file.creation_options) create.AddString(option.c_str());
    CPLErrorReset();
    ds_.reset(driver->Create(file.path.c_str(), file.cols, file.rows, 1, gdal_type(file.type),
                             create.List()));
    if (!ds_) throw cannot_write(file);
    ds_->SetGeoTransform(file_.transform);
    if (!file.crs_wkt.empty()) ds_->SetProjection(file.crs_wkt.c_str());
    for (const auto &[key, value] : file.items)
        if (!value.empty()) ds_->SetMetadataItem(key.c_str(), value.c_str());
    GDALRasterBand *band = ds_->GetRasterBand(1);
    band->SetNoDataValue(file.type == core::CellType::int32
                             ? static_cast<double>(INT_MIN)
                             : std::numeric_limits<double>::quiet_NaN());
    if (!file.units.empty()) band->SetUnitType(file.units.c_str());
    band->GetBlockSize(&block_cols_, &block_rows_);
    block_cols_ = std::max(block_cols_, 1);
    block_rows_ = std::max(block_rows_, 1);
    across_ = (file.cols + block_cols_ - 1) / block_cols_;
    block_cells_ = static_cast<size_t>(block_cols_) * block_rows_;
    DeflateTiling tiling;
    TIFF *tiff = threads > 0 && gdal_uses_our_libtiff(driver)
                     ? static_cast<TIFF *>(ds_->GetInternalHandle("TIFF_HANDLE"))
                     : nullptr;
    if (deflate_tiling(tiff, tiling) && tiling.tile_cols == block_cols_ &&
        tiling.tile_rows == block_rows_)
        tiles_ = std::make_unique<DeflateTiles>(tiff, tiling, null_cell(file.type), threads);
    else
        blocks_.resize(across_ * block_cells_ * cell_bytes_);
}

ResultRows::~ResultRows() = default;

void ResultRows::put(const core::ResultRow &row) {
    if (failed()) return;
    const int first = row.cells ? row.first_col : file_.cols;
    const int end = row.cells ? row.first_col + row.cols : file_.cols;
    const auto *cells = static_cast<const unsigned char *>(row.cells);
    if (gathered_ == 0) {
        gather_ = tiles_ ? tiles_->block_row(static_cast<int>(across_)) : blocks_.data();
        filled_.assign(across_, 0);
    }
    /* The row into the blocks it gives cells to, after the rows of nulls
     * before it that were left out; the other blocks' rows are filled in
     * when the block row is done, unless nothing but nulls went there. */
    for (size_t b = 0; b < across_; ++b) {
        const int from = static_cast<int>(b) * block_cols_;
        const int to = std::min(from + block_cols_, file_.cols);
        if (std::clamp(end, from, to) <= std::clamp(first, from, to)) continue;
        for (int r = filled_[b]; r < gathered_; ++r) block_row_of(b, r, nullptr, 0, 0);
        block_row_of(b, gathered_, cells, first, end);
        filled_[b] = gathered_ + 1;
    }
    stats_.add_nulls(static_cast<std::int64_t>(file_.cols - (end - first)));
    if (file_.type == core::CellType::int32)
        stats_.add_row(static_cast<const int32_t *>(row.cells), static_cast<size_t>(end - first));
    else
        stats_.add_row(static_cast<const float *>(row.cells), static_cast<size_t>(end - first));
    if (++gathered_ == block_rows_ || block_row_ * block_rows_ + gathered_ == file_.rows) {
        try {
            flush();
        } catch (const WriteError &e) {
            failure_ = e.what();
        }
    }
}

/* Row r of block b of the block row gathered: the row's cells (columns
 * first to end) that fall in the block, nulls beside them, and zero beyond
 * the grid's last column, as GDAL's cache would leave a block there. */
void ResultRows::block_row_of(size_t b, int r, const unsigned char *cells, int first, int end) {
    const int from = static_cast<int>(b) * block_cols_;
    const int to = std::min(from + block_cols_, file_.cols);
    const int a = cells ? std::clamp(first, from, to) : to, z = cells ? std::clamp(end, a, to) : to;
    unsigned char *out =
        gather_ + (b * block_cells_ + static_cast<size_t>(r) * block_cols_) * cell_bytes_;
    fill_null(file_.type, out, static_cast<size_t>(a - from));
    if (z > a)
        std::memcpy(out + static_cast<size_t>(a - from) * cell_bytes_,
                    cells + static_cast<size_t>(a - first) * cell_bytes_,
                    static_cast<size_t>(z - a) * cell_bytes_);
    fill_null(file_.type, out + static_cast<size_t>(z - from) * cell_bytes_,
              static_cast<size_t>(to - z));
    std::memset(out + static_cast<size_t>(to - from) * cell_bytes_, 0,
                static_cast<size_t>(from + block_cols_ - to) * cell_bytes_);
}

void ResultRows::flush() {
    if (gathered_ == 0) return;
    const size_t through_gdal = !tiles_ ? across_ : block_row_ == 0 ? 1 : 0;
    /* A whole block of nulls only, never written, is compressed once for
     * all such blocks (blocks at the grid's edge hold zeros too, and a
     * block GDAL writes is GDAL's); the rest are filled in. */
    nulls_.assign(across_, 0);
    for (size_t b = 0; b < across_; ++b) {
        const bool whole =
            gathered_ == block_rows_ && static_cast<int>(b + 1) * block_cols_ <= file_.cols;
        if (tiles_ && b >= through_gdal && whole && filled_[b] == 0) {
            nulls_[b] = 1;
            continue;
        }
        for (int r = filled_[b]; r < gathered_; ++r) block_row_of(b, r, nullptr, 0, 0);
        std::memset(gather_ + (b * block_cells_ + static_cast<size_t>(gathered_) * block_cols_) *
                                  cell_bytes_,
                    0, static_cast<size_t>(block_rows_ - gathered_) * block_cols_ * cell_bytes_);
    }
    /* Block by block past GDAL's cache, which would only copy them again:
     * through GDAL's driver, which compresses them on its own threads when
     * NUM_THREADS asks it to, or, the first aside (which GDAL writes, its
     * file's directory with it), compressed here and written raw. */
    GDALRasterBand *band = ds_->GetRasterBand(1);
    CPLErrorReset();
    errno = 0;
    for (size_t b = 0; b < through_gdal; ++b)
        if (band->WriteBlock(static_cast<int>(b), block_row_,
                             gather_ + b * block_cells_ * cell_bytes_) != CE_None ||
            CPLGetLastErrorType() >= CE_Failure)
            throw cannot_write(file_, errno);
    /* GDAL's driver holds the block it was given last until it is flushed:
     * the raw tiles come after it in the file, as they would from GDAL. */
    if (tiles_ && through_gdal > 0) {
        ds_->FlushCache(false);
        if (CPLGetLastErrorType() >= CE_Failure) throw cannot_write(file_, errno);
    }
    if (tiles_ && !tiles_->put(block_row_ * static_cast<int>(across_), static_cast<int>(across_),
                               static_cast<int>(through_gdal), nulls_))
        throw cannot_write(file_, tiles_->os_error());
    ++block_row_;
    gathered_ = 0;
}

void ResultRows::finish() {
    if (failed()) throw WriteError(failure_);
    flush();
    if (tiles_) {
        if (!tiles_->finish()) throw cannot_write(file_, tiles_->os_error());
        tiles_.reset();
    }
    GDALRasterBand *band = ds_->GetRasterBand(1);
    /* As the workspace records a map's statistics. */
    for (const auto &[key, value] : stats_.items())
        band->SetMetadataItem(key.c_str(), value.c_str());
    CPLErrorReset();
    errno = 0;
    GDALDataset *ds = ds_.release();
    GDALClose(GDALDataset::ToHandle(ds));
    if (CPLGetLastErrorType() >= CE_Failure) throw cannot_write(file_, errno);
}

}  // namespace files
