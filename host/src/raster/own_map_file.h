/*
 * A map file in the form the workspace writes, read with the TIFF library
 * alone: its grid, cell type, nodata value and where its tiles are, without
 * GDAL's opening of the file (its dataset, its directory of tiles and its
 * look for files beside it), which a run would pay for each of the three
 * opens of its input map.  Files of any other form, and any file
 * the TIFF library has a word to say about, are GDAL's to open, so that
 * what is said about them is what GDAL says.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lookout/gis.h"
#include "lookout/raster.h"

namespace lookout {

/* The tiles of a map file, as reading them depends on it. */
struct TileLayout {
    int tile_cols = 0, tile_rows = 0; /* cells of a tile */
    int tiles_across = 0;
    size_t cell_bytes = 0;
    bool floats = false;      /* the cells are floating point */
    bool differenced = false; /* horizontal differencing of the cells' bits */
    /* Of each tile, row after row of tiles: where in the file, and how many
     * bytes (0 for a tile the file does not hold). */
    std::vector<std::uint64_t> offsets, bytes;

    size_t tile_bytes() const {
        return static_cast<size_t>(tile_cols) * static_cast<size_t>(tile_rows) * cell_bytes;
    }
};

/* What a map file says about itself, each as GDAL would give it: the grid
 * as grid_of, the type as map_type_of, the nodata value as its band's. */
struct OwnMapFile {
    Cell_head grid{};
    RASTER_MAP_TYPE type = CELL_TYPE;
    bool has_nodata = false;
    double nodata = 0.0;
    TileLayout layout;
};

/* The map file at path when it has the workspace's own form: a tiled
 * GeoTIFF of one sample a cell (Int32, Float32 or Float64) in this
 * machine's byte order, ZSTD with or without horizontal differencing,
 * georeferenced north-up by a cell size and a tie point at its corner,
 * with no file beside it that GDAL would read.  Nothing for any other
 * file, one it cannot open or one it finds fault with.  A map this process
 * wrote and keeps open is closed first, which puts all of it in its file. */
std::optional<OwnMapFile> read_own_map_file(const std::string &path);

}  // namespace lookout
