/*
 * Turns a list of observers into one grid of counts by running GDAL's viewshed once for each
 * point. The elevations are read into memory a single time, and every worker opens its own dataset
 * over those shared cells, which nobody changes while the workers run. Workers draw point indices
 * from an atomic counter, compute their views in parallel, and take turns under one mutex to add
 * them to the grid. The same mutex guards the stored failure, which reaches the caller once the
 * workers have ended.
 */
#include "gdal_views.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <cpl_string.h>
#include <gdal_alg.h>

#include "gdal_dataset.h"

namespace lookout::bench {
namespace {

// Reads the whole text as a number or throws, naming what. std::stod stops at the first character
// it cannot use, so "12abc" gives used = 2 against a size of 6 and is refused; its own exceptions
// for no number and for out of range are both logic errors and end in the same message.
double number(const std::string &text, const std::string &what) {
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::logic_error &) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw std::runtime_error(what + " is not a number: '" + text + "'");
    return value;
}

// The DEM's first band as Float32 in memory, read once for every thread,
// with its size and georeferencing.
struct Elevations {
    int rows = 0;
    int cols = 0;
    double transform[6] = {};
    std::string wkt;
    // Empty when the band declares no nodata value, which keeps that case apart from a declared 0.
    std::optional<double> nodata;
    std::vector<float> cells;
};

Elevations read_elevations(const std::string &path) {
    Dataset ds = open_raster(path);
    Elevations dem;
    dem.rows = ds->GetRasterYSize();
    dem.cols = ds->GetRasterXSize();
    if (ds->GetGeoTransform(dem.transform) != CE_None)
        throw std::runtime_error(path + " has no georeferencing");
    dem.wkt = ds->GetProjectionRef();
    dem.cells.resize(static_cast<size_t>(dem.rows) * dem.cols);
    GDALRasterBand *band = ds->GetRasterBand(1);
    CPLErrorReset();
    if (band->RasterIO(GF_Read, 0, 0, dem.cols, dem.rows, dem.cells.data(), dem.cols, dem.rows,
                       GDT_Float32, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot read", path);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    if (has_nodata) dem.nodata = nodata;
    return dem;
}

// A dataset of this thread's own over the shared cells: GDAL's viewshed
// reads them as it reads a file, without the block cache that every
// thread's file would share behind one lock.
Dataset over(const Elevations &dem) {
    // The name carries the address of the cells, not a copy, so dem must outlive the dataset and
    // its vector must not be resized meanwhile. CPLSPrintf returns a buffer that GDAL reuses,
    // hence the copy into a string.
    const std::string name =
        CPLSPrintf("MEM:::DATAPOINTER=%p,PIXELS=%d,LINES=%d,BANDS=1,DATATYPE=Float32",
                   static_cast<const void *>(dem.cells.data()), dem.cols, dem.rows);
    CPLErrorReset();
    Dataset ds(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) throw gdal_failure("cannot open the elevations in memory", "");
    double transform[6];
    std::copy(dem.transform, dem.transform + 6, transform);
    ds->SetGeoTransform(transform);
    ds->SetProjection(dem.wkt.c_str());
    if (dem.nodata) ds->GetRasterBand(1)->SetNoDataValue(*dem.nodata);
    return ds;
}

}  // namespace

std::vector<Point> read_points(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Point> points;
    std::string line;
    // Drops the header line, whatever it says.
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream fields(line);
        std::string name, x, y;
        std::getline(fields, name, ',');
        std::getline(fields, x, ',');
        // A line with too few fields leaves x or y empty, which number() then refuses; fields
        // after the third are ignored.
        std::getline(fields, y, ',');
        points.push_back(
            {name, number(x, path + ": x of " + name), number(y, path + ": y of " + name)});
    }
    return points;
}

void sum_views(const std::string &dem_path, const std::vector<Point> &points, double obs_elev,
               double max_dist, int threads, CountGrid &counts) {
    if (threads < 1) throw std::runtime_error("no thread to compute the views on");
    const Elevations elevations = read_elevations(dem_path);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex adding;
    std::exception_ptr failure;

    auto work = [&] {
        try {
            // Opened inside the try block, since an exception leaving a std::thread's function
            // would end the program.
            Dataset dem = over(elevations);
            // next++ hands each index to one worker only. A worker that sees stop set gives up the
            // point it has just drawn.
            for (size_t i = next++; i < points.size() && !stop; i = next++) {
                const Point &p = points[i];
                /* gdal_viewshed's values: visible 1 (-vv 1), invisible and
                 * out of range 0, no nodata, no curvature (-cc 0), its
                 * default edge mode. */
                CPLErrorReset();
                Dataset view(GDALDataset::FromHandle(GDALViewshedGenerate(
                    dem->GetRasterBand(1), "MEM", "", nullptr, p.x, p.y, obs_elev, 0.0, 1.0, 0.0,
                    0.0, -1.0, 0.0, GVM_Edge, max_dist, nullptr, nullptr, GVOT_NORMAL, nullptr)));
                if (!view) throw gdal_failure("no view from", p.name);
                // Taken only after the view is computed, so that the slow part runs in parallel
                // and just the adding is serialised.
                const std::lock_guard<std::mutex> lock(adding);
                counts.add(*view, "the view from " + p.name);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(adding);
            // Later failures are dropped; views already added stay in counts.
            if (!failure) failure = std::current_exception();
            stop = true;
        }
    };

    if (threads == 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread &t : pool) t.join();
    }
    // Reached after every worker has been joined, so failure can be read without the lock.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace lookout::bench
