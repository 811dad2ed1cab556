/*
 * Tiles read and decoded on threads of our own; see direct_tiles.h.
 */
#include "raster/direct_tiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lookout/pooled_thread.h"
#include "raster/cell_buffer.h"

namespace lookout {
namespace {

/* Undoes horizontal differencing: each cell's bits, as an unsigned
 * integer, were stored less those of the cell before it in the tile's row. */
template <class Word>
void undo_differences(unsigned char *tile, const TileLayout &layout) {
    for (int r = 0; r < layout.tile_rows; ++r) {
        Word *row = reinterpret_cast<Word *>(tile) + static_cast<size_t>(r) * layout.tile_cols;
        for (int c = 1; c < layout.tile_cols; ++c) row[c] += row[c - 1];
    }
}

/* A tile of the block, where it is in the file. */
struct TileAt {
    int across = 0, down = 0; /* tile column and row */
    std::uint64_t offset = 0, bytes = 0;
};

/* A thread's decoder and buffers, kept from one read to the next: small
 * reads (a cell, or a window of a few) would otherwise allocate a tile's
 * buffer and a decoder each time, and the system would zero the buffer's
 * fresh pages again (a 256 x 256 tile of floats is 256 KB, beyond what the
 * C library keeps in its heaps). */
struct TileDecoder {
    CellBuffer packed, cells;
    ZSTD_DCtx *zstd = ZSTD_createDCtx();

    TileDecoder() = default;
    TileDecoder(const TileDecoder &) = delete;
    TileDecoder &operator=(const TileDecoder &) = delete;
    ~TileDecoder() { ZSTD_freeDCtx(zstd); }
};

TileDecoder &thread_decoder() {
    thread_local TileDecoder decoder;
    return decoder;
}

}  // namespace

DirectRead read_direct_tiles(const OwnMapFile &file, const std::string &path, int col, int row,
                             int cols, int rows, void *buf, size_t line_bytes, size_t cell_bytes,
                             int threads) {
    const TileLayout &layout = file.layout;
    if (rows <= 0 || cols <= 0 || cell_bytes != layout.cell_bytes) return DirectRead::not_done;

    /* Handed out a tile column at a time, down each: the threads then write
     * rows of the block far apart, so that the first touch of a fresh
     * block's memory (which the system zeroes a huge page at a time, one
     * thread to a page) goes on on all threads.  A tile row at a time, the
     * threads waited for the one or two pages that a tile row of a wide
     * block spans: a 4001 x 4001 block took 12 ms to read on 15 threads,
     * against 9 ms so. */
    std::vector<TileAt> tiles;
    for (int across = col / layout.tile_cols; across <= (col + cols - 1) / layout.tile_cols;
         ++across)
        for (int down = row / layout.tile_rows; down <= (row + rows - 1) / layout.tile_rows;
             ++down) {
            const auto tile = static_cast<size_t>(down) * static_cast<size_t>(layout.tiles_across) +
                              static_cast<size_t>(across);
            if (tile >= layout.offsets.size()) return DirectRead::not_done;
            tiles.push_back({across, down, layout.offsets[tile], layout.bytes[tile]});
        }

    /* A tile the file does not hold reads as nodata, or as zeros without
     * one, as GDAL reads it. */
    const double nodata = file.nodata;
    unsigned char fill[8] = {};
    if (file.has_nodata && cell_bytes == 8) {
        std::memcpy(fill, &nodata, 8);
    } else if (file.has_nodata && layout.floats) {
        /* A value beyond a float's range has no float to be: GDAL's call. */
        if (std::isfinite(nodata) && std::fabs(nodata) > std::numeric_limits<float>::max())
            return DirectRead::not_done;
        const float f = static_cast<float>(nodata);
        std::memcpy(fill, &f, 4);
    } else if (file.has_nodata) {
        /* Nor has a fraction, or a value beyond the cells' range, a cell. */
        if (!(nodata >= std::numeric_limits<std::int32_t>::min() &&
              nodata <= std::numeric_limits<std::int32_t>::max()) ||
            nodata != std::trunc(nodata))
            return DirectRead::not_done;
        const auto i = static_cast<std::int32_t>(nodata);
        std::memcpy(fill, &i, 4);
    }

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DirectRead::not_done;
    unsigned char *out = static_cast<unsigned char *>(buf);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        TileDecoder &decoder = thread_decoder();
        CellBuffer &packed = decoder.packed, &cells = decoder.cells;
        ZSTD_DCtx *zstd = decoder.zstd;
        if (!zstd) failed = true;
        if (cells.size() < layout.tile_bytes()) cells.resize(layout.tile_bytes());
        for (size_t k; !failed && (k = next.fetch_add(1)) < tiles.size();) {
            const TileAt &t = tiles[k];
            const bool held = t.bytes > 0;
            if (held) {
                if (packed.size() < t.bytes) packed.resize(t.bytes);
                const ssize_t got = pread(fd, packed.data(), t.bytes, static_cast<off_t>(t.offset));
                const size_t made =
                    got == static_cast<ssize_t>(t.bytes)
                        ? ZSTD_decompressDCtx(zstd, cells.data(), layout.tile_bytes(),
                                              packed.data(), t.bytes)
                        : 0;
                if (made != layout.tile_bytes()) {
                    failed = true;
                    break;
                }
                if (layout.differenced) {
                    if (cell_bytes == 4)
                        undo_differences<std::uint32_t>(cells.data(), layout);
                    else
                        undo_differences<std::uint64_t>(cells.data(), layout);
                }
            }
            /* The tile's part of the block, row by row. */
            const int c0 = std::max(col, t.across * layout.tile_cols);
            const int c1 = std::min(col + cols, (t.across + 1) * layout.tile_cols);
            const int r0 = std::max(row, t.down * layout.tile_rows);
            const int r1 = std::min(row + rows, (t.down + 1) * layout.tile_rows);
            for (int r = r0; r < r1; ++r) {
                unsigned char *to = out + static_cast<size_t>(r - row) * line_bytes +
                                    static_cast<size_t>(c0 - col) * cell_bytes;
                if (!held) {
                    for (int c = c0; c < c1; ++c, to += cell_bytes)
                        std::memcpy(to, fill, cell_bytes);
                    continue;
                }
                const size_t from =
                    (static_cast<size_t>(r - t.down * layout.tile_rows) * layout.tile_cols +
                     static_cast<size_t>(c0 - t.across * layout.tile_cols)) *
                    cell_bytes;
                std::memcpy(to, cells.data() + from, static_cast<size_t>(c1 - c0) * cell_bytes);
            }
        }
    };
    /* Pooled threads: those of the probe for threads, and of the steps
     * before, are used again. */
    run_on_pooled_threads(std::min<int>(std::max(threads, 1), static_cast<int>(tiles.size())),
                          work);
    close(fd);
    return failed ? DirectRead::not_done : DirectRead::done;
}

}  // namespace lookout
