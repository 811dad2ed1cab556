/* Result rows straight into a new raster file (gdal_result_file.h). */
#include "gdal_result_file.h"

#include <cpl_string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "text.h"

namespace files {

namespace {

/* Rows handed to GDAL at once, at least: a file of strips of a row or two
 * would take them a row at a time, at a cost. */
constexpr int kFewestRows = 64;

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

/* Null cells of the type, n of them, at out. */
void fill_null(core::CellType type, void *out, size_t n) {
    if (type == core::CellType::int32)
        std::fill_n(static_cast<int32_t *>(out), n, std::numeric_limits<int32_t>::min());
    else
        std::fill_n(static_cast<float *>(out), n, std::numeric_limits<float>::quiet_NaN());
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
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    by = std::max(by, 1);
    band_rows_ = std::min(file.rows, (std::max(by, kFewestRows) + by - 1) / by * by);
    rows_.resize(static_cast<size_t>(band_rows_) * file.cols * cell_bytes_);
}

ResultRows::~ResultRows() = default;

void ResultRows::put(const core::ResultRow &row) {
    if (failed()) return;
    const size_t cols = static_cast<size_t>(file_.cols);
    unsigned char *out = rows_.data() + static_cast<size_t>(gathered_) * cols * cell_bytes_;
    if (!row.cells) {
        fill_null(file_.type, out, cols);
        stats_.add_nulls(static_cast<std::int64_t>(cols));
    } else {
        const size_t before = static_cast<size_t>(row.first_col);
        const size_t after = cols - before - static_cast<size_t>(row.cols);
        fill_null(file_.type, out, before);
        std::memcpy(out + before * cell_bytes_, row.cells,
                    static_cast<size_t>(row.cols) * cell_bytes_);
        fill_null(file_.type, out + (before + row.cols) * cell_bytes_, after);
        stats_.add_nulls(static_cast<std::int64_t>(before + after));
        if (file_.type == core::CellType::int32)
            stats_.add_row(static_cast<const int32_t *>(row.cells), static_cast<size_t>(row.cols));
        else
            stats_.add_row(static_cast<const float *>(row.cells), static_cast<size_t>(row.cols));
    }
    if (++gathered_ == band_rows_ || first_row_ + gathered_ == file_.rows) {
        try {
            flush();
        } catch (const WriteError &e) {
            failure_ = e.what();
        }
    }
}

void ResultRows::flush() {
    if (gathered_ == 0) return;
    CPLErrorReset();
    errno = 0;
    if (ds_->GetRasterBand(1)->RasterIO(GF_Write, 0, first_row_, file_.cols, gathered_,
                                        rows_.data(), file_.cols, gathered_, gdal_type(file_.type),
                                        0, 0, nullptr) != CE_None)
        throw cannot_write(file_, errno);
    ds_->FlushCache(false);
    if (CPLGetLastErrorType() >= CE_Failure) throw cannot_write(file_, errno);
    first_row_ += gathered_;
    gathered_ = 0;
}

void ResultRows::finish() {
    if (failed()) throw WriteError(failure_);
    flush();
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
