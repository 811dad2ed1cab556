/*
 * Writing a new map: rows north to south into a scratch GeoTIFF of the
 * mapset, renamed into place when finished, so that no reader ever sees a
 * half-written map and a failed run leaves the earlier map of the name.
 */
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "gis/early_writeback.h"
#include "lookout/cell_stats.h"
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/cell_buffer.h"
#include "raster/map_items.h"
#include "raster/tiff_map_file.h"

namespace lookout {

class MapWriter {
public:
    /* A new map name of the current mapset on grid.  Fatal error for an
     * illegal name, a name of another mapset, or an existing map when
     * overwrite is false. */
    MapWriter(const std::string &name, RASTER_MAP_TYPE type, const Cell_head &grid, bool overwrite);
    ~MapWriter();
    MapWriter(const MapWriter &) = delete;
    MapWriter &operator=(const MapWriter &) = delete;

    RASTER_MAP_TYPE type() const { return type_; }
    const std::string &name() const { return name_; }
    const std::string &mapset() const { return mapset_; }
    bool overwrite() const { return overwrite_; }
    /* The metadata of the file being written, set before finish(). */
    MapItems &items();

    /* The next row, grid.cols cells of type from. */
    void put_row(const void *buf, RASTER_MAP_TYPE from);
    /* The next row, of which only the cols cells from column first_col are
     * given; the rest are null. */
    void put_row_part(const void *buf, int first_col, int cols, RASTER_MAP_TYPE from);
    /* Writes what is left (rows never put become null, with a warning),
     * records the statistics and closes the file, which then is complete and
     * the caller's: a scratch file, returned, to be put in place (or
     * dropped) by the caller. */
    std::string complete();
    /* complete(), then the file put in place (put_map_in_place). */
    void finish();

private:
    /* Drops the new map, when neither completed nor finished: an earlier
     * map of the name stays as it was. */
    void discard();
    /* Cells given in a row of a strip: columns first .. end - 1. */
    struct Given {
        int first = 0, end = 0;
    };
    /* Rows of a strip, and once it is full, its way to the file: counted
     * into the statistics on one thread and encoded on another while the
     * caller fills the next. */
    struct Strip {
        CellBuffer cells;
        std::vector<Given> given;
        int first = 0, count = 0; /* map rows first .. first + count - 1 */
        std::shared_future<void> counted;
        /* Its tiles in the file; the failure's reason, if any. */
        std::shared_future<std::string> encoded;
    };

    void write_strip();
    /* Adds the strip's cells to the statistics, row by row. */
    void count_strip(const Strip &strip);
    /* Makes tile t of the strip, laid out as the file keeps it; whether it
     * holds a cell other than null. */
    bool make_tile(const Strip &strip, int t, unsigned char *tile) const;
    /* Writes the strip's tiles that hold a cell other than null, once those
     * of the strip before are (encoded_before). */
    std::string encode_strip(const Strip &strip,
                             const std::shared_future<std::string> &encoded_before);
    /* Waits for the oldest strip in flight and hands it back; a failure
     * there is reported here, on the caller's thread. */
    Strip wait_for_strip();
    /* Waits for the coordinate system to be in the file; a failure there
     * is reported on the caller's thread. */
    void wait_for_georeferencing();

    std::string name_;
    std::string mapset_;
    bool overwrite_;
    std::string scratch_path_;
    RASTER_MAP_TYPE type_;
    Cell_head grid_;
    size_t cell_bytes_;
    /* The file: written by the host itself where the workspace keeps its
     * coordinate system as GeoTIFF keys, else by GDAL. */
    std::unique_ptr<TiffMapFile> tiff_;
    GDALDatasetUniquePtr ds_;
    GDALRasterBand *band_ = nullptr;
    std::unique_ptr<MapItems> gdal_items_;
    /* The file's tiles go to disk as strips are written, not all at the
     * sync that makes the finished map durable. */
    std::unique_ptr<EarlyWriteback> writeback_;

    /* The strip being filled: rows waiting for a whole tile row; only the
     * cells given in each row are set. */
    Strip strip_;
    int strip_first_ = 0; /* map row of the strip's first row */
    int strip_count_ = 0;
    /* The strips before, in flight, oldest first: two, so that one strip's
     * tiles are compressed while the tiles of the one before are still
     * being compressed or written. */
    static constexpr size_t kStripsInFlight = 2;
    std::deque<Strip> in_flight_;
    /* The tile handed to GDAL, kept for the next. */
    CellBuffer gdal_tile_;
    /* Nulls of strips that gave no cells, counted without a thread. */
    std::int64_t skipped_nulls_ = 0;
    /* Giving the file its coordinate system, begun as the map is made. */
    std::future<std::string> georeferencing_;
    int strip_rows_ = 0;
    int rows_put_ = 0;
    CellStats stats_;
    bool done_ = false;
};

}  // namespace lookout
