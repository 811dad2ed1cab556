/*
 * Exporting a map to a file of any GDAL format that can be written.
 *
 * The map's GeoTIFF already holds the georeferencing, the nodata value and
 * the metadata, so an export is GDAL's CreateCopy of it: each driver keeps
 * as much of them as its format can hold.
 */
#include <cpl_string.h>

#include <filesystem>

#include "gdal/gdal_progress.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/map_io.h"
#include "raster/map_files.h"

namespace lookout {

namespace {

GDALDriver &writable_driver(const std::string &format) {
    gdal_setup_all_formats();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(format.c_str());
    if (!driver || !driver->GetMetadataItem(GDAL_DCAP_RASTER))
        G_fatal_error(
            host_text("<%s> is not a raster format known to GDAL (`gdalinfo --formats` lists "
                      "them)"),
            format.c_str());
    if (!driver->GetMetadataItem(GDAL_DCAP_CREATE) &&
        !driver->GetMetadataItem(GDAL_DCAP_CREATECOPY))
        G_fatal_error(host_text("GDAL can read the %s format but not write it"), format.c_str());
    return *driver;
}

}  // namespace

void export_map(const std::string &name, const std::string &path, const ExportOptions &options) {
    FoundMap map = locate_map(name.c_str(), "");
    GDALDriver &driver = writable_driver(options.format);
    std::error_code ec;
    if (std::filesystem::equivalent(path, map.path, ec))
        G_fatal_error(host_text("<%s> is the file of map <%s> itself"), path.c_str(), name.c_str());

    GDALDatasetUniquePtr src = gdal_open(map.path);
    CPLStringList create;
    if (EQUAL(driver.GetDescription(), "GTiff")) {
        /* DEFLATE rather than ZSTD: every GeoTIFF reader knows it. */
        bool integer = src->GetRasterBand(1)->GetRasterDataType() == GDT_Int32;
        create.SetNameValue("TILED", "YES");
        create.SetNameValue("COMPRESS", "DEFLATE");
        create.SetNameValue("PREDICTOR", integer ? "2" : "3");
        create.SetNameValue("BIGTIFF", "IF_SAFER");
    }

    GdalProgress progress;
    CPLErrorReset();
    /* Strict: a format that cannot hold the map's values (8-bit PNG for an
     * FCELL map) is an error, not a file of silently converted numbers. */
    GDALDatasetUniquePtr out(driver.CreateCopy(path.c_str(), src.get(), TRUE, create.List(),
                                               options.progress ? gdal_progress : nullptr,
                                               &progress));
    bool failed = !out;
    if (out) {
        GDALClose(GDALDataset::ToHandle(out.release()));
        failed = CPLGetLastErrorType() >= CE_Failure;
    }
    if (failed) {
        std::string reason = gdal_reason();
        /* A partial file would pass for an export in a directory listing. */
        driver.QuietDelete(path.c_str());
        G_fatal_error(host_text("Cannot export raster map <%s> to <%s>%s%s"), name.c_str(),
                      path.c_str(), reason.empty() ? "" : ": ", reason.c_str());
    }
}

}  // namespace lookout
