/* A GeoTIFF's tiles compressed on several threads and written raw
 * (deflate_tiles.h). */
#include "deflate_tiles.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <cerrno>
#include <cstring>

namespace files {

namespace {

/* Tiles are 4-byte cells. */
constexpr size_t kCellBytes = 4;
/* Block rows in hand: one being gathered while the one before is
 * compressed (a third, at 4001 x 4001, only costs its memory). */
constexpr size_t kRowsInHand = 2;

/* One tile row through the TIFF's predictor, in place, as its encoder
 * applies it before it compresses: 2 differences of the 32-bit integers, 3
 * the bytes of the floats in planes, most significant first (row holds a
 * copy of the cells), then their differences. */
void predict(int predictor, unsigned char *cells, size_t cols, unsigned char *row) {
    if (predictor == 2) {
        for (size_t i = cols - 1; i > 0; --i) {
            std::uint32_t v, before;
            std::memcpy(&v, cells + i * kCellBytes, kCellBytes);
            std::memcpy(&before, cells + (i - 1) * kCellBytes, kCellBytes);
            v -= before;
            std::memcpy(cells + i * kCellBytes, &v, kCellBytes);
        }
    } else if (predictor == 3) {
        std::memcpy(row, cells, cols * kCellBytes);
        for (size_t i = 0; i < cols; ++i)
            for (size_t b = 0; b < kCellBytes; ++b) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                cells[b * cols + i] = row[kCellBytes * i + b];
#else
                cells[(kCellBytes - 1 - b) * cols + i] = row[kCellBytes * i + b];
#endif
            }
        for (size_t k = cols * kCellBytes - 1; k > 0; --k)
            cells[k] = static_cast<unsigned char>(cells[k] - cells[k - 1]);
    }
}

}  // namespace

struct DeflateTiles::Row {
    std::vector<unsigned char> cells;
    int pending = 0; /* its tiles put and not yet compressed */
};

struct DeflateTiles::Tile {
    std::uint32_t index = 0;
    Row *row = nullptr;
    unsigned char *cells = nullptr;
    std::vector<unsigned char> packed;
    bool done = false, ok = true;
};

bool deflate_tiling(TIFF *tiff, DeflateTiling &tiling) {
    if (!tiff || !TIFFIsTiled(tiff) || TIFFIsByteSwapped(tiff)) return false;
    std::uint32_t width = 0, length = 0;
    std::uint16_t bits = 0, samples = 0, compression = 0, predictor = 1, planar = 0;
    int quality = -1;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &length) ||
        !TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(tiff, TIFFTAG_ZIPQUALITY, &quality);
#ifdef TIFFTAG_DEFLATE_SUBCODEC
    int subcodec = DEFLATE_SUBCODEC_LIBDEFLATE;
    TIFFGetField(tiff, TIFFTAG_DEFLATE_SUBCODEC, &subcodec);
    if (subcodec != DEFLATE_SUBCODEC_LIBDEFLATE) return false;
#endif
    /* With no level set (zlib's default), libtiff's encoder gives
     * libdeflate level 7; a level set is left to it. */
    if (bits != 32 || samples != 1 || compression != COMPRESSION_ADOBE_DEFLATE || quality != -1 ||
        (predictor != 1 && predictor != 2 && predictor != 3) || width == 0 || length == 0)
        return false;
    tiling = {static_cast<int>(width), static_cast<int>(length), predictor, 7};
    return true;
}

DeflateTiles::DeflateTiles(TIFF *tiff, const DeflateTiling &tiling, std::uint32_t null_cell,
                           int threads)
    : tiff_(tiff),
      tiling_(tiling),
      tile_bytes_(static_cast<size_t>(tiling.tile_cols) * tiling.tile_rows * kCellBytes),
      null_cell_(null_cell) {
    for (size_t i = 0; i < kRowsInHand; ++i) rows_.push_back(std::make_unique<Row>());
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

DeflateTiles::~DeflateTiles() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.clear();
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : threads_) t.join();
}

unsigned char *DeflateTiles::block_row(int count) {
    Row &row = *rows_[next_row_++ % rows_.size()];
    /* The buffer's tiles of a block row before are compressed first; the
     * tiles done meanwhile are written. */
    for (;;) {
        write_ready(false);
        std::unique_lock<std::mutex> hold(lock_);
        if (row.pending == 0) break;
        tile_done_.wait(hold);
    }
    row.cells.resize(static_cast<size_t>(count) * tile_bytes_);
    filling_ = &row;
    return row.cells.data();
}

bool DeflateTiles::put(int first, int count, int skip, const std::vector<char> &nulls) {
    {
        const std::vector<unsigned char> *null_bytes = nullptr;
        for (int t = skip; t < count && !null_bytes; ++t)
            if (nulls[static_cast<size_t>(t)]) null_bytes = &null_tile();
        std::lock_guard<std::mutex> hold(lock_);
        filling_->pending = 0;
        for (int t = skip; t < count; ++t) {
            auto tile = std::make_unique<Tile>();
            tile->index = static_cast<std::uint32_t>(first + t);
            if (nulls[static_cast<size_t>(t)]) {
                tile->packed = *null_bytes;
                tile->ok = !null_bytes->empty();
                tile->done = true;
            } else {
                tile->row = filling_;
                tile->cells = filling_->cells.data() + static_cast<size_t>(t) * tile_bytes_;
                ++filling_->pending;
                queue_.push_back(tile.get());
            }
            tiles_.push_back(std::move(tile));
        }
    }
    work_ready_.notify_all();
    filling_ = nullptr;
    return write_ready(false);
}

bool DeflateTiles::finish() { return write_ready(true); }

void DeflateTiles::work() {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(tiling_.level);
    std::vector<unsigned char> row(static_cast<size_t>(tiling_.tile_cols) * kCellBytes), packed;
    for (;;) {
        Tile *tile = nullptr;
        {
            std::unique_lock<std::mutex> hold(lock_);
            work_ready_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            tile = queue_.front();
            queue_.pop_front();
        }
        const size_t made = compress(compressor, tile->cells, row, packed);
        std::vector<unsigned char> bytes(packed.begin(),
                                         packed.begin() + static_cast<std::ptrdiff_t>(made));
        {
            std::lock_guard<std::mutex> hold(lock_);
            tile->packed = std::move(bytes);
            tile->ok = made > 0;
            tile->done = true;
            --tile->row->pending;
        }
        tile_done_.notify_all();
    }
    if (compressor) libdeflate_free_compressor(compressor);
}

size_t DeflateTiles::compress(libdeflate_compressor *compressor, unsigned char *cells,
                              std::vector<unsigned char> &row,
                              std::vector<unsigned char> &packed) const {
    if (!compressor) return 0;
    const size_t row_bytes = row.size();
    for (int r = 0; r < tiling_.tile_rows; ++r)
        predict(tiling_.predictor, cells + r * row_bytes, static_cast<size_t>(tiling_.tile_cols),
                row.data());
    /* Kept by the caller from tile to tile: a buffer this large made for
     * each tile would come fresh from the system every time. */
    packed.resize(libdeflate_zlib_compress_bound(compressor, tile_bytes_));
    return libdeflate_zlib_compress(compressor, cells, tile_bytes_, packed.data(), packed.size());
}

/* Made on the caller's thread the first time a block row has such a tile;
 * empty when it could not be compressed. */
const std::vector<unsigned char> &DeflateTiles::null_tile() {
    if (null_packed_.empty()) {
        std::vector<unsigned char> cells(tile_bytes_), row(tiling_.tile_cols * kCellBytes);
        for (size_t k = 0; k < tile_bytes_; k += kCellBytes)
            std::memcpy(cells.data() + k, &null_cell_, kCellBytes);
        libdeflate_compressor *compressor = libdeflate_alloc_compressor(tiling_.level);
        null_packed_.resize(compress(compressor, cells.data(), row, null_packed_));
        if (compressor) libdeflate_free_compressor(compressor);
    }
    return null_packed_;
}

bool DeflateTiles::write_ready(bool wait_all) {
    for (;;) {
        std::unique_ptr<Tile> tile;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (wait_all)
                tile_done_.wait(hold, [&] { return tiles_.empty() || tiles_.front()->done; });
            if (tiles_.empty() || !tiles_.front()->done) return !failed_;
            tile = std::move(tiles_.front());
            tiles_.pop_front();
            if (failed_) continue;
        }
        if (!tile->ok) {
            failed_ = true;
            continue;
        }
        const auto size = static_cast<tmsize_t>(tile->packed.size());
        errno = 0;
        if (TIFFWriteRawTile(tiff_, tile->index, tile->packed.data(), size) != size) {
            failed_ = true;
            os_error_ = errno;
        }
    }
}

}  // namespace files
