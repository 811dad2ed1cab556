/*
 * Exporting a map to a file of any GDAL format that can be written.
 *
 * The map's GeoTIFF already holds the georeferencing, the nodata value and
 * the metadata, so an export is GDAL's CreateCopy of it: each driver keeps
 * as much of them as its format can hold.  The copy is made in a directory
 * of its own beside the target, under the target's name (so that a format
 * of several files names them all rightly), and its files are renamed into
 * place only when the copy is complete: a failed export leaves an earlier
 * file of that name as it was.
 */
#include <cpl_string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gdal/gdal_progress.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "gis/whole_files.h"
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

/* Where an export to path goes: a link there is followed, so that the file
 * it names is the one replaced. */
std::filesystem::path export_target(const std::string &path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::absolute(path) : target;
}

/* Moves the files of the finished copy from building into the target's
 * directory, the file named like the target last, so that whoever sees it
 * sees the files that go with it. */
void put_files_in_place(const std::string &building, const std::filesystem::path &target) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(building))
        if (entry.path().filename() != target.filename()) files.push_back(entry.path());
    files.push_back(std::filesystem::path(building) / target.filename());
    struct stat before;
    const bool replacing = stat(target.c_str(), &before) == 0;
    for (const std::filesystem::path &file : files) {
        const std::filesystem::path to = target.parent_path() / file.filename();
        /* The file replaced keeps its permissions. */
        if (replacing && file.filename() == target.filename())
            chmod(file.c_str(), before.st_mode & 07777);
        int err = sync_to_disk(file);
        if (err == 0 && rename(file.c_str(), to.c_str()) != 0) err = errno;
        if (err != 0)
            G_fatal_error(host_text("Cannot put the exported file %s in place: %s"), to.c_str(),
                          strerror(err));
    }
}

}  // namespace

void export_map(const std::string &name, const std::string &path, const ExportOptions &options) {
    FoundMap map = locate_map(name.c_str(), "");
    GDALDriver &driver = writable_driver(options.format);
    std::error_code ec;
    if (std::filesystem::equivalent(path, map.path, ec))
        G_fatal_error(host_text("<%s> is the file of map <%s> itself"), path.c_str(), name.c_str());

    GDALDatasetUniquePtr src = open_map_file(map.path);
    CPLStringList create;
    if (EQUAL(driver.GetDescription(), "GTiff")) {
        /* DEFLATE rather than ZSTD: every GeoTIFF reader knows it. */
        bool integer = src->GetRasterBand(1)->GetRasterDataType() == GDT_Int32;
        create.SetNameValue("TILED", "YES");
        create.SetNameValue("COMPRESS", "DEFLATE");
        create.SetNameValue("PREDICTOR", integer ? "2" : "3");
        create.SetNameValue("BIGTIFF", "IF_SAFER");
    }

    const std::filesystem::path target = export_target(path);
    std::string building =
        make_building_dir(target.parent_path(), "." + target.filename().string() + ".", 0700);
    G_add_error_handler(remove_tree, &building);
    const std::string copy = building + "/" + target.filename().string();

    GdalProgress progress;
    CPLErrorReset();
    /* Strict: a format that cannot hold the map's values (8-bit PNG for an
     * FCELL map) is an error, not a file of silently converted numbers. */
    GDALDatasetUniquePtr out(driver.CreateCopy(copy.c_str(), src.get(), TRUE, create.List(),
                                               options.progress ? gdal_progress : nullptr,
                                               &progress));
    bool failed = !out;
    if (out) {
        GDALClose(GDALDataset::ToHandle(out.release()));
        failed = CPLGetLastErrorType() >= CE_Failure;
    }
    if (failed) {
        std::string reason = gdal_reason();
        /* GDAL's complaint may have been lost on one of its threads: then
         * most likely reading the map failed. */
        if (reason.empty())
            reason = format(host_text("GDAL gave no reason; the file %s of the map may be "
                                      "damaged or truncated"),
                            map.path.c_str());
        G_fatal_error(host_text("Cannot export raster map <%s> to <%s>: %s"), name.c_str(),
                      path.c_str(), reason.c_str());
    }
    put_files_in_place(building, target);
    G_remove_error_handler(remove_tree, &building);
    rmdir(building.c_str());
}

}  // namespace lookout
