/*
 * A run's result rows written straight into a new raster file with a GDAL
 * driver that creates files (GeoTIFF): the rows are gathered a block row of
 * the file at a time into its blocks, which go out one by one past GDAL's
 * cache of blocks while the run goes on.  A GeoTIFF tiled and compressed
 * with DEFLATE on threads (NUM_THREADS) has its tiles compressed here on as
 * many threads and written raw, the same bytes GDAL's driver would write
 * (deflate_tiles.h); any other file has them compressed by the driver, on
 * its own threads when NUM_THREADS asks for them.  The file ends as an
 * exported workspace map ends: georeferenced, the nulls as nodata, the
 * metadata items given, and the band's statistics and null count recorded
 * as the workspace records them for its maps (the same sums, in the same
 * order, printed alike).  GDAL's drivers must be registered; what GDAL
 * cannot do throws WriteError, but put() never throws (the run's threads
 * are in the middle of their work): a row GDAL fails to store is
 * remembered, and no row after it is written, until finish() throws it;
 * the run's feedback can stop the run as soon as failed() says so.
 */
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <lookout/cell_stats.h>

#include "deflate_tiles.h"

#include "mode_table.h"
#include "run_io.h"

namespace files {

struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/* What a result file holds beside its cells. */
struct ResultFile {
    std::string path;                          /* the new file */
    std::string shown;                         /* its name in messages (empty: path) */
    std::string format;                        /* a GDAL driver that creates files */
    std::vector<std::string> creation_options; /* KEY=VALUE, as given to the driver */
    core::CellType type = core::CellType::float32;
    int rows = 0, cols = 0;
    double transform[6] = {0, 1, 0, 0, 0, -1}; /* GDAL's geotransform */
    std::string crs_wkt;                       /* empty: none */
    /* The dataset's metadata items, in order; an empty value is left out. */
    std::vector<std::pair<std::string, std::string>> items;
    std::string units; /* the band's, empty for none */
};

class ResultRows : public core::RowSink {
public:
    /* Creates the file; WriteError when GDAL cannot. */
    explicit ResultRows(const ResultFile &file);
    ~ResultRows() override;
    ResultRows(const ResultRows &) = delete;
    ResultRows &operator=(const ResultRows &) = delete;

    void put(const core::ResultRow &row) override;
    /* Whether a row could not be stored. */
    bool failed() const { return !failure_.empty(); }
    /* Records the statistics and closes the file, every row put; WriteError
     * when GDAL failed or fails to store it. */
    void finish();

private:
    void flush();
    void block_row_of(size_t b, int r, const unsigned char *cells, int first, int end);

    ResultFile file_;
    GDALDatasetUniquePtr ds_;
    size_t cell_bytes_;
    int block_cols_ = 1, block_rows_ = 1; /* the file's blocks */
    size_t across_ = 1;                   /* blocks in a block row */
    size_t block_cells_ = 1;
    int block_row_ = 0; /* the block row being gathered */
    int gathered_ = 0;  /* its rows put so far */
    /* The block row's blocks, one after another, each row-major: in
     * blocks_, or in a buffer of tiles_ when it compresses them. */
    std::vector<unsigned char> blocks_;
    unsigned char *gather_ = nullptr;
    /* Per block of the block row, the rows of it filled in so far (the
     * rows after them, up to the row given last, are nulls), and whether it
     * is a block of nulls only that was never written. */
    std::vector<int> filled_;
    std::vector<char> nulls_;
    std::unique_ptr<DeflateTiles> tiles_; /* after ds_: it goes first */
    lookout::CellStats stats_;
    std::string failure_; /* why a row could not be stored */
};

}  // namespace files
