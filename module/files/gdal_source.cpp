/* Windows of a raster file's band read on several threads (gdal_source.h). */
#include "gdal_source.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include <lookout/pooled_thread.h>

#include "text.h"
#include "window_pieces.h"

namespace files {

namespace {

/* The band's cells as the import keeps them and the module reads them.
 * From is what they are read as: double for integers (a CELL map's cells
 * are whole numbers from the int32 range, INT32_MIN its null), float or
 * double for floating-point bands. */
template <class Cell, class From>
struct Convert {
    bool integer;
    bool has_nodata;
    double nodata;

    /* The cell, or null; counts a value the map cannot hold in unheld. */
    Cell operator()(From v, bool masked, long long &unheld) const {
        if (integer) {
            if ((has_nodata && static_cast<double>(v) == nodata) || masked) return null();
            const double d = static_cast<double>(v);
            if (!(d > -2147483649.0 && d < 2147483648.0) || d == -2147483648.0) {
                ++unheld;
                return null();
            }
            return static_cast<Cell>(static_cast<int32_t>(d));
        }
        const From nd = static_cast<From>(nodata);
        if ((has_nodata && (v == nd || (std::isnan(nodata) && std::isnan(v)))) || masked)
            return null();
        if (!std::isfinite(v)) {
            ++unheld;
            return null();
        }
        /* (A pattern is of whole numbers: one of fractions is refused
         * before the run.) */
        return static_cast<Cell>(v);
    }
    static Cell null() {
        if constexpr (std::is_integral_v<Cell>)
            return std::numeric_limits<int32_t>::min();
        else
            return std::numeric_limits<float>::quiet_NaN();
    }
};

/* GDAL's last complaint, without the line end some drivers leave. */
std::string gdal_reason() {
    std::string reason = CPLGetLastErrorMsg();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    return reason;
}

/* What cannot be read, in the words of the workspace's import, with GDAL's
 * reason: a file that holds its own cells is damaged or truncated; one
 * that takes them from other files (a VRT) is only named. */
std::string cannot_read(const Piece &p, const core::Window &w, const std::string &path,
                        bool own_cells) {
    const std::string what =
        own_cells ? format_text(_("Cannot read rows %d to %d of <%s>: it is damaged or truncated"),
                                w.first_row + p.row + 1, w.first_row + p.row + p.rows, path.c_str())
                  : format_text(_("Cannot read <%s>"), path.c_str());
    const std::string reason = gdal_reason();
    return reason.empty() ? what : what + ": " + reason;
}

}  // namespace

template <class Cell>
GdalWindows<Cell>::GdalWindows(std::string path, int band, int threads)
    : path_(std::move(path)), band_(band), threads_(std::max(1, threads)) {}

template <class Cell>
void GdalWindows<Cell>::read(const core::Window &w, Cell *cells) {
    if (w.rows <= 0 || w.cols <= 0) return;
    std::mutex lock;
    std::string failure;
    std::vector<Piece> pieces;
    std::atomic<size_t> next{0};
    const auto fail = [&](const std::string &why) {
        std::lock_guard<std::mutex> hold(lock);
        if (failure.empty()) failure = why;
    };

    /* The window is cut into pieces with a dataset opened here, which the
     * first thread to start reads with; each other thread reads pieces
     * with a dataset of its own until none is left.  A thread for each
     * piece at most: a small window is read without opening the file again
     * on threads that would find nothing left to read. */
    const auto open_band = [&](GDALDatasetUniquePtr &ds) -> GDALRasterBand * {
        CPLErrorReset();
        ds.reset(GDALDataset::Open(path_.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        GDALRasterBand *band =
            ds && band_ <= ds->GetRasterCount() ? ds->GetRasterBand(band_) : nullptr;
        if (!band) {
            const std::string what = format_text(_("Cannot open raster file <%s>"), path_.c_str());
            const std::string reason = gdal_reason();
            fail(reason.empty() ? what : what + ": " + reason);
        }
        return band;
    };
    GDALDatasetUniquePtr first;
    if (GDALRasterBand *band = open_band(first)) {
        int bx = 1, by = 1;
        band->GetBlockSize(&bx, &by);
        const size_t target = std::max<size_t>(size_t{1} << 16, w.cells() / (8 * threads_));
        pieces = pieces_of(w, std::max(bx, 1), std::max(by, 1), target);
    }
    if (!failure.empty()) throw ReadError(failure);

    const auto work = [&] {
        GDALDatasetUniquePtr ds;
        {
            std::lock_guard<std::mutex> hold(lock);
            ds = std::move(first);
        }
        GDALRasterBand *band = ds ? ds->GetRasterBand(band_) : open_band(ds);
        if (!band) return;
        const bool own_cells = !EQUAL(ds->GetDriver()->GetDescription(), "VRT");
        const GDALDataType type = band->GetRasterDataType();
        const bool integer = GDALDataTypeIsInteger(type);
        int has_nodata = 0;
        const double nodata = band->GetNoDataValue(&has_nodata);
        GDALRasterBand *mask =
            band->GetMaskFlags() & (GMF_ALL_VALID | GMF_NODATA) ? nullptr : band->GetMaskBand();
        std::vector<double> wide;
        std::vector<float> narrow;
        std::vector<GByte> valid;
        long long unheld = 0;
        for (size_t k; (k = next.fetch_add(1)) < pieces.size();) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure.empty()) break;
            }
            const Piece &p = pieces[k];
            const size_t n = static_cast<size_t>(p.rows) * p.cols;
            const int x = w.first_col + p.col, y = w.first_row + p.row;
            const bool as_float = type == GDT_Float32;
            if (as_float)
                narrow.resize(n);
            else
                wide.resize(n);
            CPLErrorReset();
            if (band->RasterIO(GF_Read, x, y, p.cols, p.rows,
                               as_float ? static_cast<void *>(narrow.data()) : wide.data(), p.cols,
                               p.rows, as_float ? GDT_Float32 : GDT_Float64, 0, 0,
                               nullptr) != CE_None) {
                fail(cannot_read(p, w, path_, own_cells));
                break;
            }
            if (mask) {
                valid.resize(n);
                if (mask->RasterIO(GF_Read, x, y, p.cols, p.rows, valid.data(), p.cols, p.rows,
                                   GDT_Byte, 0, 0, nullptr) != CE_None) {
                    fail(cannot_read(p, w, path_, own_cells));
                    break;
                }
            }
            const auto convert_piece = [&](auto *from) {
                using From = std::remove_pointer_t<decltype(from)>;
                const Convert<Cell, From> convert{integer, has_nodata != 0, nodata};
                for (int r = 0; r < p.rows; ++r) {
                    Cell *out = cells + static_cast<size_t>(p.row + r) * w.cols + p.col;
                    const size_t at = static_cast<size_t>(r) * p.cols;
                    for (int c = 0; c < p.cols; ++c)
                        out[c] = convert(from[at + c], mask && !valid[at + c], unheld);
                }
            };
            if (as_float)
                convert_piece(narrow.data());
            else
                convert_piece(wide.data());
            /* The piece's blocks are not read again: they go, so that the
             * file's cells do not stay in memory beside the window's. */
            band->FlushCache(false);
            if (mask) mask->FlushCache(false);
        }
        unheld_ += unheld;
    };
    lookout::run_on_pooled_threads(
        static_cast<int>(std::min<size_t>(static_cast<size_t>(threads_), pieces.size())), work);
    if (!failure.empty()) throw ReadError(failure);
}

template class GdalWindows<float>;
template class GdalWindows<int32_t>;

}  // namespace files
