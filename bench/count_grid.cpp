/*
 * Sums byte maps into a grid of 32-bit counts that starts at zero, and writes the total as a tiled
 * GeoTIFF. The constructor takes its size and geotransform from a raster; add() uses them to turn
 * a map's origin into a row and column offset and sums the map's cells from there. Only the
 * raster's path is kept, so write() opens it again to copy its spatial reference. GDAL's drivers
 * must be registered beforehand, since nothing here does it.
 */
#include "count_grid.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <cpl_error.h>

#include "gdal_dataset.h"

namespace lookout::bench {
namespace {

void north_up_transform(GDALDataset &ds, const std::string &what, double *t) {
    if (ds.GetGeoTransform(t) != CE_None) throw std::runtime_error(what + " has no georeferencing");
    if (t[2] != 0.0 || t[4] != 0.0) throw std::runtime_error(what + " is a rotated grid");
}

// Where a map's first cell lies in the grid, in whole cells; a map off the
// grid's cells is refused rather than added askew.
int offset_cells(double from, double to, double cell, const std::string &what) {
    // The sign of cell carries the direction: with 10 m cells, x from 700000 to 700250 gives 25
    // columns, and y from 4100000 to 4099900 with a cell of -10 gives 10 rows down.
    const double cells = (to - from) / cell;
    const double whole = std::round(cells);
    // The tolerance, a millionth of a cell, absorbs rounding in the division; an origin half a
    // cell off, say 70.5 cells, is refused.
    if (std::fabs(cells - whole) > 1e-6)
        throw std::runtime_error(what + " is off the grid's cells");
    return static_cast<int>(whole);
}

}  // namespace

CountGrid::CountGrid(const std::string &path) : source_(path) {
    Dataset ds = open_raster(path);
    rows_ = ds->GetRasterYSize();
    cols_ = ds->GetRasterXSize();
    north_up_transform(*ds, path, transform_);
    counts_.assign(static_cast<size_t>(rows_) * cols_, 0);
}

void CountGrid::add(GDALDataset &map, const std::string &what) {
    double t[6];
    north_up_transform(map, what, t);
    if (t[1] != transform_[1] || t[5] != transform_[5])
        throw std::runtime_error(what + " has cells of another size");
    const int first_col = offset_cells(transform_[0], t[0], t[1], what);
    const int first_row = offset_cells(transform_[3], t[3], t[5], what);
    const int rows = map.GetRasterYSize();
    const int cols = map.GetRasterXSize();
    // The summing loop indexes counts_ unchecked, so this test is what keeps it in bounds. Like
    // the read below, it fails before any count has changed.
    if (first_row < 0 || first_col < 0 || first_row + rows > rows_ || first_col + cols > cols_)
        throw std::runtime_error(what + " reaches beyond the grid");

    cells_.resize(static_cast<size_t>(rows) * cols);
    CPLErrorReset();
    if (map.GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, cells_.data(), cols, rows,
                                       GDT_Byte, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot read", what);
    for (int r = 0; r < rows; ++r) {
        const uint8_t *in = &cells_[static_cast<size_t>(r) * cols];
        // In a grid 10 columns wide, a map placed at row 2, column 4 has its row 1 start at index
        // (2 + 1) * 10 + 4 = 34.
        int32_t *out = &counts_[static_cast<size_t>(first_row + r) * cols_ + first_col];
        for (int c = 0; c < cols; ++c) out[c] += in[c];
    }
}

void CountGrid::write(const std::string &path) const {
    Dataset source = open_raster(source_);
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (gtiff == nullptr) throw std::runtime_error("GDAL has no GTiff driver");
    const char *create_options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
    CPLErrorReset();
    Dataset ds(gtiff->Create(path.c_str(), cols_, rows_, 1, GDT_Int32, create_options));
    if (!ds) throw gdal_failure("cannot create", path);
    double t[6];
    std::copy(transform_, transform_ + 6, t);
    if (ds->SetGeoTransform(t) != CE_None || ds->SetSpatialRef(source->GetSpatialRef()) != CE_None)
        throw gdal_failure("cannot georeference", path);
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols_, rows_,
                                       const_cast<int32_t *>(counts_.data()), cols_, rows_,
                                       GDT_Int32, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot write", path);
    // A failure while the cached tiles are flushed shows only in the error
    // state.
    CPLErrorReset();
    // release() gives up ownership first, so the handle's own closer does not close the dataset a
    // second time.
    GDALClose(ds.release());
    if (CPLGetLastErrorType() >= CE_Failure) throw gdal_failure("cannot write", path);
}

}  // namespace lookout::bench
