/*
 * The cells of a map that a reader needs, a strip of map rows at a time.
 *
 * A reader names the map rows and columns it will use; only the tiles that
 * hold them are ever read.  A strip is a run of whole tile rows holding
 * needed rows, cut to the first and last of them, across the runs of tile
 * columns holding needed columns; each strip is one RasterIO call per run of
 * columns, so its tiles are decoded on several threads (straight from the
 * file for a map of the workspace's own form, by GDAL for any other or for
 * a strip whose tiles cannot be read so), and the next strip is read on a
 * thread of its own while the caller uses this one.
 */
#pragma once

#include <gdal_priv.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "lookout/raster.h"
#include "raster/cell_buffer.h"
#include "raster/own_map_file.h"

namespace lookout {

class MapStrips {
public:
    /* The file: own, when it has the workspace's form (its tiles are read
     * from path), and band, which gives GDAL's band of it (opened at the
     * first call, on the caller's thread only).  rows and cols: the map
     * rows and columns needed, ascending, each once.  what names the map in
     * messages.  Reads nothing yet. */
    MapStrips(const OwnMapFile *own, const std::string &path,
              std::function<GDALRasterBand &()> band, RASTER_MAP_TYPE type,
              const std::vector<int> &rows, const std::vector<int> &cols, std::string what);
    ~MapStrips();
    MapStrips(const MapStrips &) = delete;
    MapStrips &operator=(const MapStrips &) = delete;

    /* The needed cells of map row mr (which must be one of rows), as cells
     * of the map's type; valid until the next call. */
    const unsigned char *row(int mr);
    /* Where map column mc (one of cols) lies in a row, in cells. */
    int offset_of(int mc) const;
    /* Waits for a strip being read ahead, so that the band can be used on
     * this thread; the strip is kept. */
    void settle();

private:
    struct Span {
        int first = 0, count = 0;
        int offset = 0; /* columns: where the run starts in a strip row */
    };
    /* Reads strip s into cells through GDAL; its complaint, if any. */
    std::string read_with_gdal(GDALRasterBand &band, const Span &strip, CellBuffer &cells) const;
    /* Starts reading strip s into next_. */
    void read_ahead(size_t s);
    void load(size_t s);

    const OwnMapFile *own_;
    std::string path_;
    std::function<GDALRasterBand &()> band_;
    RASTER_MAP_TYPE type_;
    size_t cell_bytes_;
    std::string what_;
    std::vector<Span> strips_; /* map rows, ascending */
    std::vector<Span> runs_;   /* map columns, ascending */
    size_t row_cells_ = 0;     /* cells in a strip row: all the runs */

    size_t current_ = 0; /* strips_[current_] is in strip_ when have_ */
    bool have_ = false;
    CellBuffer strip_;
    /* The strip read on another thread meanwhile, straight from the file's
     * tiles where that can be done (else GDAL reads it once it is wanted,
     * on the caller's thread), or by GDAL; the result is GDAL's complaint,
     * if any. */
    struct Read {
        bool for_gdal = false; /* the tiles could not be read straight */
        std::string failure;
    };
    size_t next_ = 0;
    CellBuffer next_cells_;
    std::future<Read> reading_;
};

}  // namespace lookout
