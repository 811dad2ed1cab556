/*
 * GeoTIFF keys made once by GDAL and handed on as they stand; see
 * gdal_geotiff_keys.h.
 */
#include "gdal/gdal_geotiff_keys.h"

#include <tiffio.h>
#include <unistd.h>

#include "raster/tiff_tags.h"

namespace lookout {
namespace {

TIFF *tiff_of(GDALDataset &ds) { return static_cast<TIFF *>(ds.GetInternalHandle("TIFF_HANDLE")); }

}  // namespace

bool write_geotiff_keys_file(const std::string &path, const std::string &wkt) {
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver || wkt.empty()) return false;
    CPLErrorReset();
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), 1, 1, 1, GDT_Byte, nullptr));
    bool made = ds && ds->SetProjection(wkt.c_str()) == CE_None;
    ds.reset();
    made = made && CPLGetLastErrorType() < CE_Failure;
    CPLErrorReset();
    /* A system that the keys cannot hold GDAL keeps beside the file, which a
     * copy of the keys would lose: such a workspace's maps are given the
     * system itself, as they were before. */
    const std::string beside = path + ".aux.xml";
    if (access(beside.c_str(), F_OK) == 0) {
        unlink(beside.c_str());
        made = false;
    }
    if (made && !read_geotiff_keys(path).empty()) return true;
    unlink(path.c_str());
    return false;
}

bool set_geotiff_keys(GDALDataset &ds, const GeoTiffKeys &keys) {
    TIFF *tiff = tiff_of(ds);
    if (!tiff || keys.empty()) return false;
    TIFFSetField(tiff, kKeyDirectoryTag, static_cast<std::uint16_t>(keys.directory.size()),
                 keys.directory.data());
    if (!keys.doubles.empty())
        TIFFSetField(tiff, kDoubleParamsTag, static_cast<std::uint16_t>(keys.doubles.size()),
                     keys.doubles.data());
    if (!keys.ascii.empty()) TIFFSetField(tiff, kAsciiParamsTag, keys.ascii.c_str());
    return true;
}

}  // namespace lookout
