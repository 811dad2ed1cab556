/*
 * A run's elevations and pattern read straight from a band of a raster file
 * GDAL reads, its own grid being the run's: only the window asked for is
 * read, in shares of whole block rows on several threads, each with a
 * dataset of its own (a dataset is not to be shared between threads).  The
 * cells come out as the workspace's import and the module's read of the map
 * it makes would give them, so that a run over the file leaves what a run
 * over the imported map leaves:
 *   - integer bands as whole numbers (a CELL map), floating-point bands as
 *     Float32 or Float64 (an FCELL or DCELL map), then as floats;
 *   - null: the nodata value, cells a mask (alpha, a per-dataset mask)
 *     leaves out, and cells that hold no value of the map's type (infinite
 *     or not a number; for integers beyond the int32 range, or INT32_MIN),
 *     which unheld() counts;
 *   - scale and offset are not applied, as the import does not.
 * GDAL's drivers must be registered.  A file or window GDAL cannot open or
 * read throws ReadError.
 */
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "run_io.h"

namespace files {

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class Cell>
class GdalWindows : public core::WindowSource<Cell> {
public:
    /* Band band (from 1) of the file at path, on threads threads (at least
     * one). */
    GdalWindows(std::string path, int band, int threads);
    void read(const core::Window &window, Cell *cells) override;
    /* Cells read so far that held no value of the map's type. */
    long long unheld() const { return unheld_; }

private:
    std::string path_;
    int band_, threads_;
    std::atomic<long long> unheld_{0};
};
using GdalElevation = GdalWindows<float>;
using GdalPattern = GdalWindows<int32_t>;

}  // namespace files
