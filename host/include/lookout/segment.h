/*
 * The segment store: a matrix of fixed-size values kept in a file, cut into
 * tiles of which only a few live in memory at a time (least recently used
 * goes out).  Values are raw bytes, never interpreted; a cell never written
 * reads as zero bytes.  Every I/O failure is a fatal error, with the
 * system's reason, and so is a cell outside the store; the functions return
 * 1 when they return at all.
 */
#pragma once

#include <sys/types.h>

#include <memory>

struct SegmentStore;

struct SEGMENT {
    std::unique_ptr<SegmentStore> store;
    SEGMENT();
    ~SEGMENT();
    SEGMENT(const SEGMENT &) = delete;
    SEGMENT &operator=(const SEGMENT &) = delete;
};

/* Writes an empty store of nrows x ncols values of len bytes, in tiles of
 * srows x scols, to the file open on fd. */
int Segment_format(int fd, off_t nrows, off_t ncols, int srows, int scols, int len);
/* Opens the store formatted in the file open (read-write) on fd, keeping
 * nseg tiles in memory. */
int Segment_init(SEGMENT *seg, int fd, int nseg);
int Segment_get(SEGMENT *seg, void *buf, off_t row, off_t col);
int Segment_put(SEGMENT *seg, const void *buf, off_t row, off_t col);
int Segment_get_row(SEGMENT *seg, void *buf, off_t row);
int Segment_put_row(SEGMENT *seg, const void *buf, off_t row);
/* Writes the tiles in memory back to the file. */
int Segment_flush(SEGMENT *seg);
/* Frees the memory, dropping changes not yet flushed; the descriptor stays
 * open for the caller. */
int Segment_release(SEGMENT *seg);
