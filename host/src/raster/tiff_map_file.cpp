/* New map files written with the TIFF library alone; see tiff_map_file.h. */
#include "raster/tiff_map_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gis/host_messages.h"
#include "gis/tile_threads.h"
#include "lookout/pooled_thread.h"
#include "raster/cell_convert.h"
#include "raster/io_reason.h"

namespace lookout {
namespace {

// Turns a map's cells into a tiled GeoTIFF without GDAL. create opens the file, sets the tags that
// fix its layout and readies the tile tables; compress_tiles then differences and packs a row of
// tiles in memory on several threads, and append_tiles hands the packed bytes to the TIFF library
// under their tile numbers. Metadata and units gather in memory until close sets them as one tag
// and flushes the directory, so tiles and items must come before close, which drops the handle.
// The library's complaints collect in said_, and one is enough for create or close to fail.
constexpr int kTileSize = kMapBlockSize;
/* ZSTD's fastest level, as the maps GDAL writes are given. */
constexpr int kZstdLevel = 1;
/* A BigTIFF when the cells, uncompressed, pass half a classic TIFF's 4 GB:
 * compression does not shrink every map, nor its directory stay small. */
constexpr double kBigTiffCells = 2000000000.0;

/* Horizontal differencing, as the TIFF library does it for its predictor
 * 2: each cell's bits, as an unsigned integer, less those of the cell
 * before it in the tile's row. */
template <class Word>
void difference(unsigned char *tile) {
    for (int r = 0; r < kTileSize; ++r) {
        Word *row = reinterpret_cast<Word *>(tile) + static_cast<size_t>(r) * kTileSize;
        // Right to left, so that row[c - 1] still holds its own bits when it is subtracted: 5, 7,
        // 10 becomes 5, 2, 3. A falling value wraps round as unsigned, which adding back undoes.
        for (int c = kTileSize - 1; c > 0; --c) row[c] -= row[c - 1];
    }
}

/* The nodata value's text, as GDAL writes it. */
std::string nodata_text(RASTER_MAP_TYPE type) {
    if (type != CELL_TYPE) return "nan";
    char text[32];
    // 18 digits print any 32-bit integer whole, with no exponent.
    std::snprintf(text, sizeof text, "%.18g", static_cast<double>(kNullCell));
    return text;
}

}  // namespace

// Rounds up, so a partly filled last tile counts: 600 columns give (600 + 255) / 256 = 3 tiles.
TiffMapFile::TiffMapFile(RASTER_MAP_TYPE type, int cols)
    : cell_bytes_(Rast_cell_size(type)), tiles_across_((cols + kTileSize - 1) / kTileSize) {}

std::unique_ptr<TiffMapFile> TiffMapFile::create(const std::string &path, const Cell_head &grid,
                                                 RASTER_MAP_TYPE type, const GeoTiffKeys &keys,
                                                 std::string &failure, int &os_error) {
    os_error = 0;
    auto file = std::make_unique<TiffMapFile>(type, grid.cols);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (is_io_errno(errno)) os_error = errno;
        failure = strerror(errno);
        return nullptr;
    }
    // Computed in double, where the product cannot overflow an int: 20000 x 30000 cells of 4 bytes
    // are 2.4e9, past the limit, and make a BigTIFF.
    const double cells = static_cast<double>(grid.rows) * grid.cols * file->cell_bytes_;
    // Cleared so that a failure the library reports without setting errno is not blamed on an
    // older system error.
    errno = 0;
    file->tiff_ = open_tiff(fd, path, cells > kBigTiffCells ? "w8" : "w", file->said_);
    TIFF *tiff = file->tiff_.get();
    // open_tiff has already closed fd when it gives null, so it must not be closed again here.
    if (!tiff) {
        if (is_io_errno(errno)) os_error = errno;
        failure = io_reason(errno, file->said_.error);
        return nullptr;
    }
    know_map_tags(tiff);
    const auto bits = static_cast<std::uint16_t>(8 * file->cell_bytes_);
    const std::uint16_t format = type == CELL_TYPE ? SAMPLEFORMAT_INT : SAMPLEFORMAT_IEEEFP;
    const double scale[3] = {grid.ew_res, grid.ns_res, 0.0};
    // Ties the corner of cell (0, 0) to (west, north). With west 1000, north 5000 and cells of 10,
    // the corner 3 columns across and 2 rows down lies at (1030, 4980).
    const double tie[6] = {0.0, 0.0, 0.0, grid.west, grid.north, 0.0};
    const std::string nodata = nodata_text(type);
    // The chain stops at the first refusal, and its order matters: the predictor tag belongs to
    // the codec, so the compression must be set before it, and TIFFWriteCheck needs the size and
    // layout tags in place.
    const bool set =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(grid.cols)) &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(grid.rows)) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits) &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1}) &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(kTileSize)) &&
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(kTileSize)) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format) &&
        TIFFSetField(tiff, kPixelScaleTag, 3, scale) && TIFFSetField(tiff, kTiepointTag, 6, tie) &&
        TIFFSetField(tiff, kKeyDirectoryTag, static_cast<int>(keys.directory.size()),
                     keys.directory.data()) &&
        (keys.doubles.empty() ||
         TIFFSetField(tiff, kDoubleParamsTag, static_cast<int>(keys.doubles.size()),
                      keys.doubles.data())) &&
        (keys.ascii.empty() || TIFFSetField(tiff, kAsciiParamsTag, keys.ascii.c_str())) &&
        TIFFSetField(tiff, kNodataTag, nodata.c_str()) &&
        /* The tiles' offsets and sizes, all 0 (none in the file) until
         * written: a map of nulls only has them too. */
        TIFFWriteCheck(tiff, 1, path.c_str());
    // A warning counts as failure too, even when each call returned success.
    if (!set || file->said_.complained) {
        if (is_io_errno(errno)) os_error = errno;
        failure =
            io_reason(errno, file->said_.error.empty() ? host_text("the TIFF library refused a tag")
                                                       : file->said_.error);
        return nullptr;
    }
    return file;
}

TiffMapFile::~TiffMapFile() {
    tiff_.reset();
    // Contexts are raw pointers freed here alone, so a worker that was taken must be back in the
    // list by now.
    for (const std::unique_ptr<Worker> &worker : workers_) ZSTD_freeCCtx(worker->context);
}

std::unique_ptr<TiffMapFile::Worker> TiffMapFile::take_worker() {
    {
        std::lock_guard<std::mutex> guard(workers_lock_);
        if (!workers_.empty()) {
            std::unique_ptr<Worker> worker = std::move(workers_.back());
            workers_.pop_back();
            return worker;
        }
    }
    // Made outside the lock, so that other threads can take or return workers meanwhile.
    auto worker = std::make_unique<Worker>();
    worker->context = ZSTD_createCCtx();
    if (!worker->context) return nullptr;
    const size_t tile_bytes = static_cast<size_t>(kTileSize) * kTileSize * cell_bytes_;
    worker->tile.resize(tile_bytes);
    // The bound is ZSTD's worst case for a tile, so compression cannot run out of room.
    worker->packed.resize(ZSTD_compressBound(tile_bytes));
    return worker;
}

void TiffMapFile::give_back(std::unique_ptr<Worker> worker) {
    std::lock_guard<std::mutex> guard(workers_lock_);
    workers_.push_back(std::move(worker));
}

std::string TiffMapFile::compress_tiles(const std::vector<int> &across,
                                        const std::function<bool(int, unsigned char *)> &make,
                                        std::vector<PackedTile> &tiles) {
    const size_t count = across.size();
    const size_t tile_bytes = static_cast<size_t>(kTileSize) * kTileSize * cell_bytes_;
    // One slot for each tile asked for: a thread fills just the slot of the index it drew, so no
    // lock is needed and the order of across survives. Nothing here touches the TIFF handle.
    std::vector<std::vector<unsigned char>> packed(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::unique_ptr<Worker> worker = take_worker();
        if (!worker) {
            failed = true;
            return;
        }
        // fetch_add gives each index to one thread. A failure elsewhere ends the loop after the
        // tile in hand.
        for (size_t k; !failed && (k = next.fetch_add(1)) < count;) {
            unsigned char *cells = worker->tile.data();
            /* A tile of nulls only stays out of the file. */
            if (!make(across[k], cells)) continue;
            // Chosen by width, not type: floating point cells are differenced as integers too.
            // This overwrites the worker's tile, which the next make must therefore lay out in
            // full.
            if (cell_bytes_ == 4)
                difference<std::uint32_t>(cells);
            else
                difference<std::uint64_t>(cells);
            CellBuffer &out = worker->packed;
            const size_t made = ZSTD_compressCCtx(worker->context, out.data(), out.size(), cells,
                                                  tile_bytes, kZstdLevel);
            if (ZSTD_isError(made)) {
                failed = true;
                // Not a return, so that the worker is still given back; the loop's test of failed
                // then ends it.
                continue;
            }
            packed[k].assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
        }
        give_back(std::move(worker));
    };
    /* Pooled threads, as the tiles of the elevation map were read on. */
    run_on_pooled_threads(std::min<int>(tile_threads(), static_cast<int>(count)), work);
    if (failed) return host_text("a tile could not be compressed");
    tiles.clear();
    for (size_t k = 0; k < count; ++k)
        if (!packed[k].empty()) tiles.push_back({across[k], std::move(packed[k])});
    return std::string();
}

std::string TiffMapFile::append_tiles(int down, const std::vector<PackedTile> &tiles) {
    for (const PackedTile &packed : tiles) {
        // Tiles are numbered row after row: with 3 across, down 2 and across 1 give 2 * 3 + 1 = 7.
        const auto tile =
            static_cast<std::uint32_t>(down) * static_cast<std::uint32_t>(tiles_across_) +
            static_cast<std::uint32_t>(packed.across);
        const auto bytes = static_cast<tmsize_t>(packed.bytes.size());
        errno = 0;
        // The raw call bypasses the library's codec and predictor, so the bytes must already be
        // differenced and compressed.
        if (TIFFWriteRawTile(tiff_.get(), tile, const_cast<unsigned char *>(packed.bytes.data()),
                             bytes) != bytes)
            return io_reason(errno, said_.error.empty() ? strerror(errno) : said_.error);
    }
    return std::string();
}

namespace {

/* Keys are one whatever their case, as in GDAL's lists. */
bool same_key(const std::string &a, const std::string &b) {
    // Sizes are compared first, as std::equal would otherwise read past a shorter b. The casts
    // matter because toupper is undefined for negative chars.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> TiffMapFile::item(Of of, const std::string &key) const {
    for (const auto &[k, value] : list(of))
        if (same_key(k, key)) return value;
    return std::nullopt;
}

void TiffMapFile::set_item(Of of, const std::string &key, const std::string &value) {
    MetadataList &items = list(of);
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const auto &i) { return same_key(i.first, key); });
    // Erasing before appending keeps one entry a key, moves a changed one to the end with its new
    // spelling, and makes an empty value a removal.
    if (it != items.end()) items.erase(it);
    if (!value.empty()) items.emplace_back(key, value);
}

std::vector<std::string> TiffMapFile::keys(Of of) const {
    std::vector<std::string> keys;
    for (const auto &[key, value] : list(of)) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(), metadata_key_before);
    return keys;
}

std::string TiffMapFile::close() {
    // A second close does nothing and reports success.
    if (!tiff_) return std::string();
    const std::string xml = metadata_xml(dataset_, band_, units_);
    errno = 0;
    bool written = xml.empty() || TIFFSetField(tiff_.get(), kMetadataTag, xml.c_str());
    // The flush stands first so that it runs even when the metadata tag was refused.
    written = TIFFFlush(tiff_.get()) && written;
    // Saved before the handle goes, since closing may change errno. said_ is read afterwards, to
    // catch complaints made while closing.
    const int err = errno;
    tiff_.reset();
    if (written && !said_.complained) return std::string();
    return io_reason(
        err, said_.error.empty() ? host_text("the TIFF library gave no reason") : said_.error);
}

}  // namespace lookout
