/*
 * Reading a block of a map's cells straight from its file: the tiles' bytes
 * read with pread and decoded (ZSTD, with or without horizontal
 * differencing) on several threads of our own, straight into the caller's
 * buffer.  That is the form the workspace writes its maps in, and it takes
 * about two thirds of the time GDAL takes for the same tiles on one thread
 * (its block cache, and the copy out of it, are skipped); on many threads
 * both take about as long as the first touch of the caller's pages.
 * Maps in any other form are left to GDAL.
 */
#pragma once

#include <string>

#include "raster/own_map_file.h"

namespace lookout {

/* What read_direct_tiles did. */
enum class DirectRead {
    done,
    /* The file is not in a form read here, or a tile could not be read or
     * decoded: the caller reads the block through GDAL, which reports what
     * is wrong in its own words. */
    not_done,
};

/* The cols x rows cells from map row row, column col, of file (the map
 * file at path, as read_own_map_file found it), into buf, rows line_bytes
 * apart, each cell of cell_bytes bytes as the file holds them; tiles the
 * file does not hold (a sparse file's) read as its nodata value, as GDAL
 * reads them.  On `threads` threads. */
DirectRead read_direct_tiles(const OwnMapFile &file, const std::string &path, int col, int row,
                             int cols, int rows, void *buf, size_t line_bytes, size_t cell_bytes,
                             int threads);

}  // namespace lookout
