/*
 * The raster library's use of GDAL: set-up, errors, types and the creation
 * options of map files.
 */
#include "gdal/gdal_support.h"

#include <cpl_string.h>
#include <gdal_frmts.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>

#include "gis/host_messages.h"
#include "gis/tile_threads.h"
#include "raster/kept_open.h"

#include "lookout/gis.h"

namespace lookout {

namespace {

void route_gdal_message(CPLErr level, CPLErrorNum number, const char *msg) {
    /* Failures reach the user through the caller's fatal error, which
     * quotes this message; printing it here as well would say it twice. */
    G_debug(1, "GDAL %s %d: %s", level >= CE_Failure ? "error" : "warning",
            static_cast<int>(number), msg);
}

}  // namespace

void gdal_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        /* Maps are GeoTIFFs.  Registering every driver would cost start-up
         * time, and GDAL would ask each of them about every file it creates
         * (some answer by opening it, one by starting the coordinate system
         * database). */
        GDALRegister_GTiff();
        CPLSetErrorHandler(route_gdal_message);
        /* Decoding and compressing tiles on several threads is what makes
         * large compressed maps fast; GDAL's own variable, when the user
         * sets it, still decides. */
        if (!CPLGetConfigOption("GDAL_NUM_THREADS", nullptr))
            CPLSetConfigOption("GDAL_NUM_THREADS", std::to_string(tile_threads()).c_str());
        /* Maps are read and written a strip of tile rows at a time and never
         * revisited, so GDAL's block cache only needs to hold a strip or two;
         * its default (a share of the machine's memory) would keep whole
         * maps in memory for nothing. */
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(int64_t{96} << 20);
    });
}

void gdal_setup_all_formats() {
    gdal_setup();
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

std::string gdal_reason() {
    std::string reason = CPLGetLastErrorMsg();
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
        reason.pop_back();
    return reason;
}

std::string strip_io(GDALRasterBand &band, GDALRWFlag direction, int col, int row, int cols,
                     int rows, void *buf, GDALDataType type, GSpacing line_bytes) {
    CPLErrorReset();
    if (band.RasterIO(direction, col, row, cols, rows, buf, cols, rows, type, 0, line_bytes,
                      nullptr) == CE_None)
        return std::string();
    std::string reason = gdal_reason();
    if (direction == GF_Write) return reason.empty() ? host_text("GDAL gave no reason") : reason;
    /* Maps are files the host wrote whole, so a part that cannot be read
     * was damaged or cut short since. */
    std::string file = band.GetDataset() ? band.GetDataset()->GetDescription() : "";
    return format(host_text("the file %s is damaged or truncated"), file.c_str()) +
           (reason.empty() ? "" : " (" + reason + ")");
}

void gdal_fatal(const std::string &what) {
    std::string reason = gdal_reason();
    if (!reason.empty()) G_fatal_error("%s: %s", what.c_str(), reason.c_str());
    G_fatal_error("%s", what.c_str());
}

GDALDatasetUniquePtr gdal_open_any_format(const std::string &path) {
    gdal_setup_all_formats();
    CPLErrorReset();
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR));
    if (!ds) gdal_fatal(format(host_text("Cannot open raster file <%s>"), path.c_str()));
    if (ds->GetRasterCount() < 1)
        G_fatal_error(host_text("Raster file <%s> has no bands"), path.c_str());
    return ds;
}

GDALDatasetUniquePtr open_map_file(const std::string &path, bool update) {
    gdal_setup();
    /* A map waiting to be put in place may have metadata that only its
     * open dataset holds yet: into the file with it, for this other handle. */
    close_kept(path);
    CPLErrorReset();
    GDALDatasetUniquePtr ds(GDALDataset::Open(
        path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR | (update ? GDAL_OF_UPDATE : 0)));
    /* A map's file is one the host wrote whole: one that GDAL cannot open
     * though it can be read, or opens only with complaints (a header cut
     * short, whose lost parts it would read as nodata), was damaged since. */
    const bool readable = access(path.c_str(), update ? R_OK | W_OK : R_OK) == 0;
    if ((!ds && readable) || (ds && CPLGetLastErrorType() != CE_None)) {
        std::string reason = gdal_reason();
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        G_fatal_error(host_text("The map file %s is damaged or truncated: %s"), path.c_str(),
                      reason.c_str());
    }
    if (!ds) gdal_fatal(format(host_text("Cannot open raster file <%s>"), path.c_str()));
    if (ds->GetRasterCount() < 1)
        G_fatal_error(host_text("Raster file <%s> has no bands"), path.c_str());
    return ds;
}

GDALDataType gdal_type_of(RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return GDT_Int32;
        case FCELL_TYPE: return GDT_Float32;
        default: return GDT_Float64;
    }
}

RASTER_MAP_TYPE map_type_of(GDALDataType type) {
    if (type == GDT_Float32) return FCELL_TYPE;
    if (type == GDT_Float64 || GDALDataTypeIsComplex(type) || !GDALDataTypeIsInteger(type))
        return DCELL_TYPE;
    return CELL_TYPE;
}

GDALDatasetUniquePtr create_map_file(const std::string &path, int rows, int cols,
                                     RASTER_MAP_TYPE type) {
    gdal_setup();
    GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!gtiff) G_fatal_error("%s", host_text("GDAL has no GTiff driver"));
    const char *list = gtiff->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
    bool zstd = list && std::string(list).find("ZSTD") != std::string::npos;

    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", CPLSPrintf("%d", kMapBlockSize));
    options.SetNameValue("BLOCKYSIZE", CPLSPrintf("%d", kMapBlockSize));
    options.SetNameValue("COMPRESS", zstd ? "ZSTD" : "DEFLATE");
    /* Horizontal differencing, for floats too (on their bits, which is
     * lossless): elevation-like surfaces compress far better with it.  The
     * floating-point predictor packs DEMs a sixth smaller but triples the
     * time to decode them, and packs viewing angles no better. */
    options.SetNameValue("PREDICTOR", "2");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    /* Tiles that are never written (the map writer skips those that hold
     * only nulls) take no room in the file and read as nodata. */
    options.SetNameValue("SPARSE_OK", "TRUE");
    /* zstd's fastest level: a map written as a run ends waits for its
     * encoding, which takes a third less time than at zstd's default
     * level 3 (GDAL's 9 is slower still) for 2-3 percent more size, with
     * smaller compression contexts on every encoding thread. */
    if (zstd) options.SetNameValue("ZSTD_LEVEL", "1");

    CPLErrorReset();
    GDALDatasetUniquePtr ds(
        gtiff->Create(path.c_str(), cols, rows, 1, gdal_type_of(type), options.List()));
    if (!ds) gdal_fatal(format(host_text("Cannot create map file <%s>"), path.c_str()));
    return ds;
}

}  // namespace lookout
