// lookout-viewshed-sum: adds up single-observer visibility maps into one
// count grid, the way a user of a one-observer-at-a-time program gets a
// cumulative viewshed. bench/many.sh times it as part of that program's
// total.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "gdal_dataset.h"

namespace {

using lookout::bench::Dataset;
using lookout::bench::gdal_failure;
using lookout::bench::open_raster;

const char kUsage[] =
    "Usage: lookout-viewshed-sum GRID.tif OUTPUT.tif < LIST\n"
    "\n"
    "Reads the paths of single-byte visibility maps from standard input, one\n"
    "a line, and writes OUTPUT.tif, an Int32 GeoTIFF on GRID.tif's grid that\n"
    "holds every cell's sum of the maps' values (0 wherever no map reaches).\n"
    "Each map may cover any window of the grid, on the same cells.\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error or failure.\n";

struct Grid {
    int rows = 0;
    int cols = 0;
    double transform[6] = {};
};

Grid grid_of(GDALDataset &ds, const std::string &path) {
    Grid g;
    g.rows = ds.GetRasterYSize();
    g.cols = ds.GetRasterXSize();
    if (ds.GetGeoTransform(g.transform) != CE_None)
        throw std::runtime_error(path + " has no georeferencing");
    if (g.transform[2] != 0.0 || g.transform[4] != 0.0)
        throw std::runtime_error(path + " is a rotated grid");
    return g;
}

// Where a map's first cell lies in the grid, in whole cells; a map off the
// grid's cells or beyond its edges is refused rather than added askew.
int offset_cells(double from, double to, double cell, const std::string &path) {
    const double cells = (to - from) / cell;
    const double whole = std::round(cells);
    if (std::fabs(cells - whole) > 1e-6)
        throw std::runtime_error(path + " is off the grid's cells");
    return static_cast<int>(whole);
}

void add_map(const Grid &grid, const std::string &path, std::vector<int32_t> &sum,
             std::vector<uint8_t> &cells) {
    Dataset ds = open_raster(path);
    const Grid map = grid_of(*ds, path);
    if (map.transform[1] != grid.transform[1] || map.transform[5] != grid.transform[5])
        throw std::runtime_error(path + " has cells of another size");
    const int first_col =
        offset_cells(grid.transform[0], map.transform[0], grid.transform[1], path);
    const int first_row =
        offset_cells(grid.transform[3], map.transform[3], grid.transform[5], path);
    if (first_row < 0 || first_col < 0 || first_row + map.rows > grid.rows ||
        first_col + map.cols > grid.cols)
        throw std::runtime_error(path + " reaches beyond the grid");

    cells.resize(static_cast<size_t>(map.rows) * map.cols);
    CPLErrorReset();
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, map.cols, map.rows, cells.data(), map.cols,
                                       map.rows, GDT_Byte, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot read", path);
    for (int r = 0; r < map.rows; ++r) {
        const uint8_t *in = &cells[static_cast<size_t>(r) * map.cols];
        int32_t *out = &sum[static_cast<size_t>(first_row + r) * grid.cols + first_col];
        for (int c = 0; c < map.cols; ++c) out[c] += in[c];
    }
}

void write_sum(const std::string &grid_path, const Grid &grid, const std::string &path,
               const std::vector<int32_t> &sum) {
    Dataset source = open_raster(grid_path);
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (gtiff == nullptr) throw std::runtime_error("GDAL has no GTiff driver");
    const char *create_options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
    CPLErrorReset();
    Dataset ds(gtiff->Create(path.c_str(), grid.cols, grid.rows, 1, GDT_Int32, create_options));
    if (!ds) throw gdal_failure("cannot create", path);
    double transform[6];
    std::copy(grid.transform, grid.transform + 6, transform);
    if (ds->SetGeoTransform(transform) != CE_None ||
        ds->SetSpatialRef(source->GetSpatialRef()) != CE_None)
        throw gdal_failure("cannot georeference", path);
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, grid.cols, grid.rows,
                                       const_cast<int32_t *>(sum.data()), grid.cols, grid.rows,
                                       GDT_Int32, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot write", path);
    // A failure while the cached tiles are flushed shows only in the error
    // state.
    CPLErrorReset();
    GDALClose(ds.release());
    if (CPLGetLastErrorType() >= CE_Failure) throw gdal_failure("cannot write", path);
}

int run(const std::vector<std::string> &args) {
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "%sERROR: give the grid and the output file\n", kUsage);
        return 2;
    }
    GDALAllRegister();
    Grid grid;
    {
        Dataset ds = open_raster(args[0]);
        grid = grid_of(*ds, args[0]);
    }
    std::vector<int32_t> sum(static_cast<size_t>(grid.rows) * grid.cols, 0);
    std::vector<uint8_t> cells;
    for (std::string path; std::getline(std::cin, path);)
        if (!path.empty()) add_map(grid, path, sum, cells);
    write_sum(args[0], grid, args[1], sum);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERROR: not enough memory\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 2;
    }
}
