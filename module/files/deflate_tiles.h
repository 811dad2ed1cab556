/*
 * The tiles of a GeoTIFF that GDAL made, tiled and compressed with DEFLATE
 * and a predictor, compressed here on threads of their own and written raw
 * into the file's TIFF in the order of the tiles, as GDAL's driver writes
 * them: the same predictor and the same libdeflate level, so the same
 * bytes.  GDAL's driver (3.6) compresses a few tiles at a time and writes
 * each in turn, so that a costly tile holds up the threads done with the
 * cheap ones beside it (at 4001 x 4001 it keeps about half of 15 threads
 * busy); here whichever thread is free takes the next tile of the block
 * rows in hand.  The file must have been written to once through GDAL (its
 * directory goes to disk then) before the first raw tile.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct tiff TIFF;
struct libdeflate_compressor;

namespace files {

/* How a file's tiles are compressed, as read from its TIFF. */
struct DeflateTiling {
    int tile_cols = 0, tile_rows = 0;
    int predictor = 1; /* 1 none, 2 integer differences, 3 floating point */
    int level = 7;     /* libdeflate's */
};

/* The tiling of the TIFF when this class can write its tiles: one band of
 * 32-bit cells, tiled, DEFLATE with no predictor or one of the two above;
 * nothing otherwise. */
bool deflate_tiling(TIFF *tiff, DeflateTiling &tiling);

class DeflateTiles {
public:
    /* Tiles of the TIFF compressed on threads threads (at least one);
     * null_cell is the 4 bytes of a null cell, as a tile of nulls holds
     * them. */
    DeflateTiles(TIFF *tiff, const DeflateTiling &tiling, std::uint32_t null_cell, int threads);
    ~DeflateTiles();
    DeflateTiles(const DeflateTiles &) = delete;
    DeflateTiles &operator=(const DeflateTiles &) = delete;

    /* A buffer for a block row of count tiles, one after another, each
     * row-major, every cell of which the caller writes (the buffer is
     * compressed in place) until it gives it to put(). */
    unsigned char *block_row(int count);
    /* The block row last asked for: tiles first to first + count - 1 of
     * the file, from its tile skip on (the tiles before it are written
     * otherwise).  Where nulls[t] is set, tile t holds nothing but null
     * cells and its part of the buffer was never written: it takes the
     * bytes of such a tile, compressed once (most of a large map around a
     * small window is such tiles).  Tiles compressed by now are written;
     * false once one could not be, and nothing more is written then. */
    bool put(int first, int count, int skip, const std::vector<char> &nulls);
    /* Every tile put written; false as put(). */
    bool finish();
    /* The errno the failed write left (0 for none). */
    int os_error() const { return os_error_; }

private:
    struct Tile;
    struct Row;
    void work();
    bool write_ready(bool wait_all);
    /* A tile of cells compressed into packed, its buffer predicted in place
     * (row is a tile row of scratch); the bytes made, 0 when it could not
     * be. */
    size_t compress(libdeflate_compressor *compressor, unsigned char *cells,
                    std::vector<unsigned char> &row, std::vector<unsigned char> &packed) const;
    const std::vector<unsigned char> &null_tile();

    TIFF *tiff_;
    DeflateTiling tiling_;
    size_t tile_bytes_;
    std::uint32_t null_cell_;
    std::vector<unsigned char> null_packed_; /* a tile of nulls, once compressed */
    std::vector<std::unique_ptr<Row>> rows_; /* the block rows' buffers, in turn */
    size_t next_row_ = 0;                    /* the buffer block_row() gives next */
    Row *filling_ = nullptr;
    std::deque<std::unique_ptr<Tile>> tiles_; /* put, not yet written, in order */
    std::deque<Tile *> queue_;                /* put, not yet compressed */
    std::mutex lock_;
    std::condition_variable work_ready_, tile_done_;
    bool stopping_ = false;
    bool failed_ = false; /* the caller's thread's alone */
    int os_error_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace files
