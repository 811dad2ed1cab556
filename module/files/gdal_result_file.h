/*
 * A run's result rows written straight into a new raster file with a GDAL
 * driver that creates files (GeoTIFF): the rows are gathered a block row of
 * the file at a time and handed to GDAL, which compresses the blocks on its
 * own threads when the creation options ask for them (NUM_THREADS), while
 * the run goes on.  The file ends as an exported workspace map ends:
 * georeferenced, the nulls as nodata, the metadata items given, and the
 * band's statistics and null count recorded as the workspace records them
 * for its maps (the same sums, in the same order, printed alike).  GDAL's
 * drivers must be registered; what GDAL cannot do throws WriteError, but
 * put() never throws (the run's threads are in the middle of their work):
 * a row GDAL fails to store is remembered, and no row after it is written,
 * until finish() throws it; the run's feedback can stop the run as soon as
 * failed() says so.
 */
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <lookout/cell_stats.h>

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

    ResultFile file_;
    GDALDatasetUniquePtr ds_;
    size_t cell_bytes_;
    int band_rows_ = 1; /* rows gathered before they go to GDAL */
    int first_row_ = 0; /* the file row of the first row gathered */
    int gathered_ = 0;
    std::vector<unsigned char> rows_;
    lookout::CellStats stats_;
    std::string failure_; /* why a row could not be stored */
};

}  // namespace files
