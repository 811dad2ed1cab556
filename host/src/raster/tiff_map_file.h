/*
 * A new map file written with the TIFF library and ZSTD alone, in the form
 * GDAL gives the workspace's maps: tiled 256 x 256, one sample a cell,
 * horizontal differencing and ZSTD at level 1, georeferenced by a cell size,
 * a tie point and the workspace's GeoTIFF keys, the nodata value and the
 * metadata in GDAL's tags; tiles that are never written take no room and
 * read as nodata.  GDAL reads it as it reads the files it makes itself, to
 * the last character of every tag, but a run that writes a map this way
 * never has to load GDAL.  Tiles are compressed on the tile threads and
 * appended in order; the directory goes at the end, when the file is
 * closed.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/cell_buffer.h"
#include "raster/geotiff_keys.h"
#include "raster/map_items.h"
#include "raster/metadata_xml.h"
#include "raster/tiff_tags.h"

struct ZSTD_CCtx_s;

namespace lookout {

/* A tile compressed, as the file keeps it. */
struct PackedTile {
    int across = 0; /* its column of tiles */
    std::vector<unsigned char> bytes;
};

class TiffMapFile final : public MapFileItems {
public:
    /* A new file at path for a map of grid and type, georeferenced by keys;
     * null, with the reason in failure, when it cannot be made: the TIFF
     * library's, or the system's when it failed to store the file (then
     * os_error is its errno, else 0). */
    static std::unique_ptr<TiffMapFile> create(const std::string &path, const Cell_head &grid,
                                               RASTER_MAP_TYPE type, const GeoTiffKeys &keys,
                                               std::string &failure, int &os_error);
    /* A file of a map of type and cols columns, not yet made: create makes
     * one. */
    TiffMapFile(RASTER_MAP_TYPE type, int cols);
    ~TiffMapFile() override;
    TiffMapFile(const TiffMapFile &) = delete;
    TiffMapFile &operator=(const TiffMapFile &) = delete;

    /* Makes the tiles at the columns across on the tile threads, with make
     * (which lays out a tile's cells as the file keeps them, and says
     * whether any is other than null), and compresses them into tiles, in
     * order; tiles of nulls only are left out.  The reason when that
     * fails.  Several rows of tiles may be compressed at once. */
    std::string compress_tiles(const std::vector<int> &across,
                               const std::function<bool(int, unsigned char *)> &make,
                               std::vector<PackedTile> &tiles);
    /* Appends the tiles of row of tiles down to the file; one row at a
     * time.  The reason when that fails (the system's, when it failed to
     * store them). */
    std::string append_tiles(int down, const std::vector<PackedTile> &tiles);

    std::optional<std::string> item(Of of, const std::string &key) const override;
    void set_item(Of of, const std::string &key, const std::string &value) override;
    std::vector<std::string> keys(Of of) const override;
    std::string units() const override { return units_; }
    void set_units(const std::string &units) override { units_ = units; }
    /* Writes the metadata and the directory, and closes the file; the
     * reason when that fails, as append_tiles. */
    std::string close() override;

private:
    MetadataList &list(Of of) { return of == Of::dataset ? dataset_ : band_; }
    const MetadataList &list(Of of) const { return of == Of::dataset ? dataset_ : band_; }
    /* What a tile thread works with, kept from one row of tiles to the
     * next: a compression context, a tile, and room for the tile
     * compressed at its largest.  A buffer of that size made for every tile
     * came fresh from the system each time, and faulting in its pages took
     * more time than compressing into it. */
    struct Worker {
        ZSTD_CCtx_s *context = nullptr;
        CellBuffer tile, packed;
    };
    /* A worker of the file's, made when none is free; null when no context
     * can be had. */
    std::unique_ptr<Worker> take_worker();
    void give_back(std::unique_ptr<Worker> worker);

    TiffSaid said_; /* before tiff_, which reports to it until closed */
    TiffHandle tiff_;
    size_t cell_bytes_;
    int tiles_across_;
    MetadataList dataset_, band_;
    std::string units_;
    std::mutex workers_lock_;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace lookout
