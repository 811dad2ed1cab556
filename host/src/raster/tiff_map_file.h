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

/* A whole tile of a row of tiles, its cells laid out as the file keeps
 * them. */
struct NewTile {
    int across = 0; /* its column of tiles */
    CellBuffer cells;
};

class TiffMapFile final : public MapFileItems {
public:
    /* A new file at path for a map of grid and type, georeferenced by keys;
     * null, with the TIFF library's reason in failure, when it cannot be
     * made. */
    static std::unique_ptr<TiffMapFile> create(const std::string &path, const Cell_head &grid,
                                               RASTER_MAP_TYPE type, const GeoTiffKeys &keys,
                                               std::string &failure);
    ~TiffMapFile() override;
    TiffMapFile(const TiffMapFile &) = delete;
    TiffMapFile &operator=(const TiffMapFile &) = delete;

    /* Compresses the first count tiles, of row of tiles down (their cells
     * are changed), and appends them to the file; the reason when that
     * fails. */
    std::string write_tiles(int down, std::vector<NewTile> &tiles, size_t count);

    std::optional<std::string> item(Of of, const std::string &key) const override;
    void set_item(Of of, const std::string &key, const std::string &value) override;
    std::vector<std::string> keys(Of of) const override;
    std::string units() const override { return units_; }
    void set_units(const std::string &units) override { units_ = units; }
    /* Writes the metadata and the directory, and closes the file. */
    std::string close() override;

private:
    TiffMapFile(RASTER_MAP_TYPE type, int cols);
    MetadataList &list(Of of) { return of == Of::dataset ? dataset_ : band_; }
    const MetadataList &list(Of of) const { return of == Of::dataset ? dataset_ : band_; }
    /* A compression context of the file's, made when none is free. */
    ZSTD_CCtx_s *take_context();
    void give_back(ZSTD_CCtx_s *context);

    TiffSaid said_; /* before tiff_, which reports to it until closed */
    TiffHandle tiff_;
    size_t cell_bytes_;
    int tiles_across_;
    MetadataList dataset_, band_;
    std::string units_;
    std::vector<std::vector<unsigned char>> packed_; /* the tiles compressed */
    std::mutex contexts_lock_;
    std::vector<ZSTD_CCtx_s *> contexts_;
};

}  // namespace lookout
