// Raster files written and read for the tests.
#include "raster_files.h"

#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fractal_terrain.h"

namespace lookout_test {

// What was read before a failure is kept: a file that doesn't open gives a default RasterFile, a
// band number out of range one with its size but no cells.
RasterFile read_raster(const std::string &path, int number) {
    GDALAllRegister();
    RasterFile file;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!ds) return file;
    file.rows = ds->GetRasterYSize();
    file.cols = ds->GetRasterXSize();
    ds->GetGeoTransform(file.transform);
    if (const OGRSpatialReference *srs = ds->GetSpatialRef()) {
        char *wkt = nullptr;
        srs->exportToWkt(&wkt);
        file.wkt = wkt;
        CPLFree(wkt);
    }
    if (number < 1 || number > ds->GetRasterCount()) return file;
    GDALRasterBand *band = ds->GetRasterBand(number);
    int has_nodata = 0;
    double nodata = band->GetNoDataValue(&has_nodata);
    if (has_nodata) file.nodata = nodata;
    file.cells.resize(static_cast<size_t>(file.rows) * file.cols);
    // The buffer is Float64 whatever the band's type, and GDAL converts. After a failed read the
    // cells are emptied, so the loop below has nothing to do.
    if (band->RasterIO(GF_Read, 0, 0, file.cols, file.rows, file.cells.data(), file.cols, file.rows,
                       GDT_Float64, 0, 0) != CE_None)
        file.cells.clear();
    // NaN equals nothing, itself included, so a NaN nodata value needs the isnan() pair.
    for (double &cell : file.cells)
        if (file.nodata && (cell == *file.nodata || (std::isnan(cell) && std::isnan(*file.nodata))))
            cell = std::nan("");
    return file;
}

// The cells are row-major and must number at least rows * cols, as RasterIO() gets only a bare
// pointer.
void write_raster(const std::string &path, GDALDataType type, int rows, int cols,
                  const std::vector<double> &cells, std::optional<double> nodata) {
    GDALAllRegister();
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::unique_ptr<GDALDataset> ds(gtiff->Create(path.c_str(), cols, rows, 1, type, nullptr));
    ASSERT_TRUE(ds) << path;
    // Cells are 40 wide and 30 high, rows running south: row 2, column 3 has its upper left corner
    // at 500120, 3999940.
    double transform[6] = {500000.0, 40.0, 0.0, 4000000.0, 0.0, -30.0};
    ds->SetGeoTransform(transform);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    ds->SetSpatialRef(&srs);
    GDALRasterBand *band = ds->GetRasterBand(1);
    if (nodata) band->SetNoDataValue(*nodata);
    // RasterIO() takes a non-const buffer for both directions; with GF_Write it only reads from
    // it.
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, const_cast<double *>(cells.data()), cols,
                             rows, GDT_Float64, 0, 0),
              CE_None);
}

void write_terrain(const std::string &path, int rows, int cols) {
    std::vector<float> heights = lookout::fractal_terrain(rows, cols, 7, 0.5, 200.0);
    write_raster(path, GDT_Float32, rows, cols, std::vector<double>(heights.begin(), heights.end()),
                 std::nan(""));
}

void warp_to_lat_long(const std::string &from, const std::string &to) {
    GDALAllRegister();
    GDALDatasetH src = GDALOpen(from.c_str(), GA_ReadOnly);
    ASSERT_NE(src, nullptr);
    const char *args[] = {"-t_srs", "EPSG:4326", "-r", "bilinear", nullptr};
    GDALWarpAppOptions *options = GDALWarpAppOptionsNew(const_cast<char **>(args), nullptr);
    int failed = 0;
    // Given no destination dataset, GDALWarp() creates one at the path, which the caller must
    // close.
    GDALDatasetH out = GDALWarp(to.c_str(), nullptr, 1, &src, options, &failed);
    GDALWarpAppOptionsFree(options);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(failed, 0);
    GDALClose(out);
    GDALClose(src);
}

}  // namespace lookout_test
