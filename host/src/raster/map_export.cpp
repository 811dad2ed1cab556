/*
 * Exporting a map to a file of any GDAL format that can be written, the
 * checks that come before (the format, the cell type it holds, creation
 * options), and the format that a file's name asks for.
 *
 * The map's GeoTIFF already holds the georeferencing, the nodata value and
 * the metadata, so an export is GDAL's CreateCopy of it: each driver keeps
 * as much of them as its format can hold.  The copy is made in a directory
 * of its own beside the target (WholeFiles), under the target's name, so
 * that a format of several files names them all rightly, and its files are
 * renamed into place only when the copy is complete: a failed or
 * interrupted export leaves an earlier file of that name as it was.
 */
#include <cpl_string.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "gdal/gdal_progress.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/map_io.h"
#include "lookout/output_files.h"
#include "raster/io_reason.h"
#include "raster/map_files.h"

namespace lookout {

namespace {

bool can_write(GDALDriver &driver) {
    return driver.GetMetadataItem(GDAL_DCAP_CREATE) || driver.GetMetadataItem(GDAL_DCAP_CREATECOPY);
}

/* The driver of the format name; null, with *why, when it is no raster
 * format that GDAL can write. */
GDALDriver *writable_driver(const std::string &name, std::string *why) {
    gdal_setup_all_formats();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(name.c_str());
    if (!driver || !driver->GetMetadataItem(GDAL_DCAP_RASTER)) {
        *why = format(host_text("<%s> is not a raster format known to GDAL (`gdalinfo --formats` "
                                "lists them)"),
                      name.c_str());
        return nullptr;
    }
    if (!can_write(*driver)) {
        *why = format(host_text("GDAL can read the %s format but not write it"), name.c_str());
        return nullptr;
    }
    return driver;
}

/* The extensions the driver claims for its files, lower case. */
std::vector<std::string> extensions_of(GDALDriver &driver) {
    const char *list = driver.GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (!list) list = driver.GetMetadataItem(GDAL_DMD_EXTENSION);
    const CPLStringList words(CSLTokenizeString(list ? list : ""));
    std::vector<std::string> extensions;
    for (int i = 0; i < words.size(); ++i) extensions.push_back(CPLString(words[i]).tolower());
    return extensions;
}

/* The key and value of a creation option "KEY=VALUE"; false when it is
 * none. */
bool split_option(const std::string &option, std::string &key, std::string &value) {
    const size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    key = option.substr(0, eq);
    value = option.substr(eq + 1);
    return true;
}

/* The creation options of an export: the host's for a GeoTIFF, then the
 * user's over them (those that are KEY=VALUE; export_problem refuses the
 * others). */
CPLStringList creation_options(GDALDriver &driver, RASTER_MAP_TYPE type,
                               const std::vector<std::string> &given) {
    CPLStringList create;
    if (EQUAL(driver.GetDescription(), "GTiff")) {
        /* DEFLATE rather than ZSTD: every GeoTIFF reader knows it. */
        create.SetNameValue("TILED", "YES");
        create.SetNameValue("COMPRESS", "DEFLATE");
        create.SetNameValue("PREDICTOR", type == CELL_TYPE ? "2" : "3");
        create.SetNameValue("BIGTIFF", "IF_SAFER");
    }
    std::string key, value;
    for (const std::string &option : given)
        if (split_option(option, key, value)) create.SetNameValue(key.c_str(), value.c_str());
    return create;
}

/* GDAL's complaints about the creation options, gathered. */
void gather_complaints(CPLErr, CPLErrorNum, const char *text) {
    auto *complaints = static_cast<std::string *>(CPLGetErrorHandlerUserData());
    std::string complaint = text;
    while (!complaint.empty() && (complaint.back() == '.' || std::isspace(complaint.back())))
        complaint.pop_back();
    if (!complaints->empty()) *complaints += "; ";
    *complaints += complaint;
}

/* Why GDAL would not take the creation options, or empty. */
std::string creation_options_problem(GDALDriver &driver, const CPLStringList &create) {
    std::string complaints;
    CPLPushErrorHandlerEx(gather_complaints, &complaints);
    const bool valid = GDALValidateCreationOptions(&driver, create.List());
    CPLPopErrorHandler();
    if (valid) return std::string();
    return format(host_text("The %s format does not take these creation options: %s (`gdalinfo "
                            "--format %s` lists the ones it takes)"),
                  driver.GetDescription(), complaints.c_str(), driver.GetDescription());
}

}  // namespace

std::string export_problem(RASTER_MAP_TYPE type, const ExportOptions &options) {
    std::string why;
    GDALDriver *driver = writable_driver(options.format, &why);
    if (!driver) return why;
    if (const char *types = driver->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES)) {
        const char *needed = GDALGetDataTypeName(gdal_type_of(type));
        if (CPLStringList(CSLTokenizeString(types)).FindString(needed) < 0)
            return format(host_text("The %s format cannot hold %s cells; it holds %s"),
                          driver->GetDescription(), needed, types);
    }
    std::string key, value;
    for (const std::string &option : options.creation_options)
        if (!split_option(option, key, value))
            return format(host_text("The creation option <%s> is not KEY=VALUE"), option.c_str());
    return creation_options_problem(*driver,
                                    creation_options(*driver, type, options.creation_options));
}

std::string export_format_of(const std::string &path, std::string *why) {
    const std::string extension =
        CPLString(std::filesystem::path(path).extension().string()).tolower();
    if (extension.empty() || extension == ".tif" || extension == ".tiff") return "GTiff";
    gdal_setup_all_formats();
    GDALDriverManager &drivers = *GetGDALDriverManager();
    std::vector<std::string> formats;
    for (int i = 0; i < drivers.GetDriverCount(); ++i) {
        GDALDriver &driver = *drivers.GetDriver(i);
        if (!driver.GetMetadataItem(GDAL_DCAP_RASTER) || !can_write(driver)) continue;
        for (const std::string &claimed : extensions_of(driver))
            if ("." + claimed == extension) formats.push_back(driver.GetDescription());
    }
    if (formats.size() == 1) return formats[0];
    if (formats.empty()) {
        *why = format(host_text("no raster format that GDAL can write makes %s files"),
                      extension.c_str());
    } else {
        std::string names;
        for (const std::string &f : formats) names += (names.empty() ? "" : ", ") + f;
        *why = format(host_text("several raster formats make %s files (%s)"), extension.c_str(),
                      names.c_str());
    }
    return std::string();
}

namespace {

/* Copies src, the map or maps name (as messages name them) of the files
 * inputs, to path as export_map does. */
void copy_to_file(GDALDataset &src, RASTER_MAP_TYPE type, const std::string &name,
                  const std::vector<std::string> &inputs, const std::string &path,
                  const ExportOptions &options) {
    std::string problem = export_problem(type, options);
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    GDALDriver &driver = *GetGDALDriverManager()->GetDriverByName(options.format.c_str());
    const CPLStringList create = creation_options(driver, type, options.creation_options);

    WholeFiles files(path, inputs);
    GdalProgress progress;
    GdalIoFailure io;
    CPLErrorReset();
    /* Strict: a format that cannot hold the map's values (8-bit PNG for an
     * FCELL map) is an error, not a file of silently converted numbers. */
    GDALDatasetUniquePtr out(
        driver.CreateCopy(files.path_of_target().c_str(), &src, TRUE, create.List(),
                          options.progress ? gdal_progress : nullptr, &progress));
    bool failed = !out;
    if (out) {
        GDALClose(GDALDataset::ToHandle(out.release()));
        failed = CPLGetLastErrorType() >= CE_Failure;
    }
    if (failed) {
        std::string reason = io.reason(files.path(), gdal_reason());
        /* GDAL's complaint may have been lost on one of its threads: then
         * most likely reading the map failed. */
        if (reason.empty())
            reason = format(host_text("GDAL gave no reason; the file %s of the map may be "
                                      "damaged or truncated"),
                            inputs.front().c_str());
        G_fatal_error(host_text("Cannot export raster map <%s> to <%s>: %s"), name.c_str(),
                      path.c_str(), reason.c_str());
    }
    files.commit();
}

/* Whether the metadata item key of a map's file describes its cells (title
 * and categories) rather than how it was made. */
bool describes_cells(const std::string &key) {
    return key == "TITLE" || key.rfind("CATEGORY_", 0) == 0;
}

/* The metadata items of a file's default domain, key and value. */
std::vector<std::pair<std::string, std::string>> metadata_items(GDALDataset &file) {
    std::vector<std::pair<std::string, std::string>> items;
    for (char **item = file.GetMetadata(); item && *item; ++item) {
        char *key = nullptr;
        const char *value = CPLParseNameValue(*item, &key);
        if (key && value) items.emplace_back(key, value);
        CPLFree(key);
    }
    return items;
}

}  // namespace

void export_map(const std::string &name, const std::string &path, const ExportOptions &options) {
    FoundMap map = locate_map(name.c_str(), "");
    const std::string refused = outputs_problem({path}, {map.path});
    if (!refused.empty()) G_fatal_error("%s", refused.c_str());

    GDALDatasetUniquePtr src = open_map_file(map.path);
    const RASTER_MAP_TYPE type = map_type_of(src->GetRasterBand(1)->GetRasterDataType());
    copy_to_file(*src, type, name, {map.path}, path, options);
}

void export_maps(const std::vector<std::string> &names, const std::string &path,
                 const ExportOptions &options) {
    std::vector<std::string> paths;
    std::vector<GDALDatasetUniquePtr> maps;
    std::vector<GDALDatasetH> handles;
    for (const std::string &name : names) {
        paths.push_back(locate_map(name.c_str(), "").path);
        maps.push_back(open_map_file(paths.back()));
        handles.push_back(GDALDataset::ToHandle(maps.back().get()));
    }
    const std::string refused = outputs_problem({path}, paths);
    if (!refused.empty()) G_fatal_error("%s", refused.c_str());
    GDALDataset &first = *maps.front();
    const GDALDataType cells = first.GetRasterBand(1)->GetRasterDataType();
    double first_transform[6], transform[6];
    first.GetGeoTransform(first_transform);
    for (size_t i = 1; i < maps.size(); ++i) {
        maps[i]->GetGeoTransform(transform);
        if (maps[i]->GetRasterBand(1)->GetRasterDataType() != cells ||
            maps[i]->GetRasterXSize() != first.GetRasterXSize() ||
            maps[i]->GetRasterYSize() != first.GetRasterYSize() ||
            !std::equal(transform, transform + 6, first_transform))
            G_fatal_error(host_text("Raster maps <%s> and <%s> are not of one grid and cell type: "
                                    "they cannot be bands of one file"),
                          names.front().c_str(), names[i].c_str());
    }

    const char *separate[] = {"-separate", nullptr};
    GDALBuildVRTOptions *how = GDALBuildVRTOptionsNew(const_cast<char **>(separate), nullptr);
    GDALDatasetUniquePtr bands(GDALDataset::FromHandle(
        GDALBuildVRT("", static_cast<int>(handles.size()), handles.data(), nullptr, how, nullptr)));
    GDALBuildVRTOptionsFree(how);
    if (!bands)
        G_fatal_error(host_text("Cannot export raster map <%s> to <%s>: %s"), names.front().c_str(),
                      path.c_str(), gdal_reason().c_str());
    for (size_t i = 0; i < maps.size(); ++i) {
        GDALRasterBand &from = *maps[i]->GetRasterBand(1);
        GDALRasterBand &band = *bands->GetRasterBand(static_cast<int>(i) + 1);
        int has_nodata = 0;
        const double nodata = from.GetNoDataValue(&has_nodata);
        if (has_nodata) band.SetNoDataValue(nodata);
        band.SetUnitType(from.GetUnitType());
        for (const auto &[key, value] : metadata_items(*maps[i]))
            if (describes_cells(key)) {
                band.SetMetadataItem(key.c_str(), value.c_str());
                if (key == "TITLE") band.SetDescription(value.c_str());
            }
    }
    for (const auto &[key, value] : metadata_items(first)) {
        const auto same = [&, &key = key, &value = value](const GDALDatasetUniquePtr &map) {
            const char *its = map->GetMetadataItem(key.c_str());
            return its && value == its;
        };
        if (!describes_cells(key) && std::all_of(maps.begin(), maps.end(), same))
            bands->SetMetadataItem(key.c_str(), value.c_str());
    }
    copy_to_file(*bands, map_type_of(cells), names.front(), paths, path, options);
}

}  // namespace lookout
