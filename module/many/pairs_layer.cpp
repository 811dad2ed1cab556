/*
 * Chooses a vector format from a file's extension and writes the pairs of observers as lines
 * through GDAL. The format found by pairs_format steers the other functions: the driver to create
 * with, the extra files to expect and the names of the attributes. write_pairs_layer creates the
 * dataset, its layer and its fields in that order, then adds one feature per pair and closes the
 * dataset itself to catch late write errors. Numbers go through the same rounding as the CSV
 * table.
 */
#include "pairs_layer.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <lookout/strict_number.h>

#include "text.h"

namespace many {

namespace {

// Compared with the driver name GDAL reports, so it has to match that spelling exactly.
constexpr const char *shapefile_driver = "ESRI Shapefile";

/* The extension of path without its dot, in lower case; empty when none. */
std::string extension_of(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // A path ending in a bare dot has the extension ".", which becomes empty here and so counts as
    // none.
    if (!ext.empty()) ext.erase(0, 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes beyond ASCII can be.
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

/* A value as the CSV table writes it, read back: both give the same
 * number for a pair. */
double as_written(double value, int decimals) {
    // With 3 decimals 12.34567 becomes the text 12.346 and then the number 12.346.
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    double v = value;
    lookout::parse_strict_double(text, v);
    return v;
}

// Closes the dataset on each early return of write_pairs_layer.
struct DatasetClose {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};

// Copies the message, since GDAL's buffer changes with its next error.
std::string gdal_reason() {
    const char *msg = CPLGetLastErrorMsg();
    return msg && *msg ? std::string(msg) : std::string(_("GDAL gives no reason"));
}

}  // namespace

std::string pairs_format(const std::string &path, PairsFormat &format) {
    format = PairsFormat();
    const std::string ext = extension_of(path);
    if (ext.empty() || ext == "csv" || ext == "txt") return std::string();
    // Drivers can be listed only after registration; the CSV table returns above without needing
    // GDAL.
    GDALAllRegister();
    GDALDriverManager *drivers = GetGDALDriverManager();
    // The order of registration decides when several drivers share an extension: the first match
    // wins.
    for (int i = 0; i < drivers->GetDriverCount(); ++i) {
        GDALDriver *d = drivers->GetDriver(i);
        const char *exts = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        if (!d->GetMetadataItem(GDAL_DCAP_VECTOR) || !d->GetMetadataItem(GDAL_DCAP_CREATE) || !exts)
            continue;
        // GDAL lists the extensions in one string parted by spaces; the CPLStringList frees the
        // tokens.
        const CPLStringList list(CSLTokenizeString2(exts, " ", 0));
        for (int k = 0; k < list.size(); ++k)
            if (EQUAL(list[k], ext.c_str())) {
                format.csv = false;
                format.driver = d->GetDescription();
                return std::string();
            }
    }
    return format_text(_("pairs=%s: no vector format GDAL writes makes files ending in .%s; give "
                         "a .csv table, or lines in a .gpkg, .geojson, .shp or other vector file"),
                       path.c_str(), ext.c_str());
}

std::vector<std::string> pairs_files(const std::string &path, const PairsFormat &format) {
    std::vector<std::string> files = {path};
    if (format.driver == shapefile_driver) {
        const std::filesystem::path p(path);
        // For out/net.shp this adds out/net.shx, out/net.dbf, out/net.prj and out/net.cpg.
        for (const char *ext : {".shx", ".dbf", ".prj", ".cpg"})
            files.push_back(std::filesystem::path(p).replace_extension(ext).string());
    }
    return files;
}

std::vector<std::string> pairs_layer_fields(const PairsFormat &format, bool clearance) {
    // The order is a contract with write_pairs_layer, which sets types and values by position: 0
    // and 1 text, 2 and 3 booleans, 4 the distance, 5 and 6 the clearance.
    std::vector<std::string> names = {"observer_a", "observer_b", "a_sees_b", "b_sees_a",
                                      "distance"};
    if (clearance) {
        const bool dbf = format.driver == shapefile_driver;
        names.push_back(dbf ? "clearance" : "least_clearance");
        names.push_back(dbf ? "fresnel_sh" : "fresnel_share");
    }
    return names;
}

std::string write_pairs_layer(const std::string &path, const PairsFormat &format,
                              const std::string &crs_wkt,
                              const std::vector<PlacedObserver> &observers,
                              const Intervisibility &pairs,
                              const std::vector<PairClearance> &clearances) {
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Declared before the dataset, so it is destroyed after it: errors while closing on an early
    // return stay quiet too.
    struct PopHandler {
        ~PopHandler() { CPLPopErrorHandler(); }
    } pop;
    CPLErrorReset();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(format.driver.c_str());
    if (!driver) return format_text(_("GDAL has no driver %s"), format.driver.c_str());
    // No raster size and no bands: the dataset is to hold vector layers only.
    std::unique_ptr<GDALDataset, DatasetClose> ds(
        driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) return gdal_reason();

    OGRSpatialReference srs;
    // A crs_wkt that cannot be read gives a layer without a coordinate system, not a failure.
    const bool referenced = !crs_wkt.empty() && srs.importFromWkt(crs_wkt.c_str()) == OGRERR_NONE;
    // Points are added as x, y, so the axes must stay in that order even where the system declares
    // latitude first.
    if (referenced) srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::string layer_name = std::filesystem::path(path).stem().string();
    OGRLayer *layer =
        ds->CreateLayer(layer_name.c_str(), referenced ? &srs : nullptr, wkbLineString, nullptr);
    if (!layer) return gdal_reason();

    // Either empty or one entry per pair, in the order of the loops below.
    const bool clearance = !clearances.empty();
    const std::vector<std::string> names = pairs_layer_fields(format, clearance);
    // Starts at 1 so that a shapefile's text field has a width even when all names are empty.
    size_t longest = 1;
    for (const PlacedObserver &o : observers) longest = std::max(longest, o.name.size());
    for (size_t k = 0; k < names.size(); ++k) {
        OGRFieldDefn field(names[k].c_str(), k < 2 ? OFTString : k < 4 ? OFTInteger : OFTReal);
        /* A shapefile's text is as wide as told, at most 254 bytes; other
         * formats take any length. */
        if (k < 2 && format.driver == shapefile_driver)
            field.SetWidth(static_cast<int>(std::min<size_t>(longest, 254)));
        if (k == 2 || k == 3) field.SetSubType(OFSTBoolean);
        if (layer->CreateField(&field) != OGRERR_NONE) return gdal_reason();
    }

    // A driver without transactions refuses this, and the features are then written without one.
    const bool transactions = ds->StartTransaction() == OGRERR_NONE;
    const size_t n = observers.size();
    size_t pair = 0;
    // Each pair comes once, with a before b. Of 4 observers, pair 3 is (1, 2), after (0, 1), (0,
    // 2) and (0, 3); its two ways are sees[1 * 4 + 2] = sees[6] and sees[2 * 4 + 1] = sees[9].
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b, ++pair) {
            OGRFeature feature(layer->GetLayerDefn());
            const PlacedObserver &from = observers[a], &to = observers[b];
            feature.SetField(0, from.name.c_str());
            feature.SetField(1, to.name.c_str());
            feature.SetField(2, int(pairs.sees[a * n + b]));
            feature.SetField(3, int(pairs.sees[b * n + a]));
            feature.SetField(4, as_written(std::hypot(to.x - from.x, to.y - from.y), 3));
            if (clearance && clearances[pair].known) {
                feature.SetField(5, as_written(clearances[pair].least, 3));
                feature.SetField(6, as_written(clearances[pair].share, 4));
            } else if (clearance) {
                // Null, as a 0 would read as a measured clearance.
                feature.SetFieldNull(5);
                feature.SetFieldNull(6);
            }
            OGRLineString line;
            line.addPoint(from.x, from.y);
            line.addPoint(to.x, to.y);
            feature.SetGeometry(&line);
            if (layer->CreateFeature(&feature) != OGRERR_NONE) return gdal_reason();
        }
    if (transactions && ds->CommitTransaction() != OGRERR_NONE) return gdal_reason();
    /* Closing writes what the driver still holds; its errors are the
     * file's. */
    CPLErrorReset();
    // Released first, or the unique_ptr would close the dataset a second time; closing by hand
    // lets the error be read before returning.
    GDALDataset *raw = ds.release();
    GDALClose(raw);
    if (CPLGetLastErrorType() == CE_Failure) return gdal_reason();
    return std::string();
}

}  // namespace many
