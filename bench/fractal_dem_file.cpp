// Writes fractal_terrain() grids as GeoTIFFs that GDAL-based programs read the
// same way lookout-ws imports them.
#include "fractal_dem_file.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "fractal_terrain.h"
#include "gdal_dataset.h"

namespace lookout::bench {
namespace {

// Whether cell (row, col) is nodata under options (see null_corners).
bool is_null_corner(const FractalDemOptions &options, int row, int col) {
    const long n = options.null_corners;
    return row + col < n || 2L * ((options.rows - 1 - row) + (options.cols - 1 - col)) < n;
}

}  // namespace

void write_fractal_dem(const std::string &path, const FractalDemOptions &options) {
    GDALAllRegister();
    std::vector<float> z = fractal_terrain(options.rows, options.cols, options.seed,
                                           options.roughness, options.relief);
    if (options.null_corners > 0)
        for (int r = 0; r < options.rows; ++r)
            for (int c = 0; c < options.cols; ++c)
                if (is_null_corner(options, r, c))
                    z[static_cast<size_t>(r) * options.cols + c] = std::nanf("");

    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (gtiff == nullptr) throw std::runtime_error("GDAL has no GTiff driver");
    // Tiled like the workspace's own maps, but uncompressed: no reader of the
    // benchmark's input pays for decompression.
    const char *create_options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
    CPLErrorReset();
    Dataset ds(
        gtiff->Create(path.c_str(), options.cols, options.rows, 1, GDT_Float32, create_options));
    if (!ds) throw gdal_failure("cannot create", path);

    double transform[6] = {kDemWest, kDemCellSize, 0.0, kDemNorth, 0.0, -kDemCellSize};
    OGRSpatialReference srs;
    srs.importFromEPSG(kDemEpsg);
    if (ds->SetGeoTransform(transform) != CE_None || ds->SetSpatialRef(&srs) != CE_None)
        throw gdal_failure("cannot georeference", path);

    GDALRasterBand *band = ds->GetRasterBand(1);
    if (options.null_corners > 0 && band->SetNoDataValue(std::nan("")) != CE_None)
        throw gdal_failure("cannot set the nodata value of", path);
    if (band->RasterIO(GF_Write, 0, 0, options.cols, options.rows, z.data(), options.cols,
                       options.rows, GDT_Float32, 0, 0, nullptr) != CE_None)
        throw gdal_failure("cannot write", path);
    // Closing flushes the cached tiles, and a failure there (a full disk) is
    // a failed write too; GDALClose reports it only through the error state.
    CPLErrorReset();
    GDALClose(ds.release());
    if (CPLGetLastErrorType() >= CE_Failure) throw gdal_failure("cannot write", path);
}

Viewpoint centre_viewpoint(const std::string &path) {
    GDALAllRegister();
    Dataset ds = open_raster(path);
    double t[6];
    if (ds->GetGeoTransform(t) != CE_None)
        throw std::runtime_error(path + " has no georeferencing");
    if (t[2] != 0.0 || t[4] != 0.0) throw std::runtime_error(path + " is a rotated grid");

    const int rows = ds->GetRasterYSize();
    const int cols = ds->GetRasterXSize();
    const double row = (rows - 1) / 2;
    const double col = (cols - 1) / 2;
    const double width = cols * std::fabs(t[1]);
    const double height = rows * std::fabs(t[5]);
    return {t[0] + (col + 0.5) * t[1], t[3] + (row + 0.5) * t[5],
            std::ceil(std::hypot(width, height))};
}

}  // namespace lookout::bench
