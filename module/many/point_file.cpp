#include "point_file.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>

#include <lookout/gis.h>
#include <lookout/strict_number.h>

#include "text.h"

namespace many {

namespace {

/* GDAL's last complaint, or a plain reason when it has none. */
std::string gdal_reason(const char *otherwise) {
    const char *msg = CPLGetLastErrorMsg();
    return msg && *msg ? std::string(msg) : std::string(otherwise);
}

struct DatasetClose {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetClose>;

/* The file as a vector dataset; a CSV with its coordinates in columns
 * named x and y (or easting and northing). */
Dataset open_points(const std::string &path) {
    CPLErrorReset();
    Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (ds && ds->GetDriver() && strcmp(ds->GetDriver()->GetDescription(), "CSV") == 0) {
        const char *options[] = {"X_POSSIBLE_NAMES=x,easting,east",
                                 "Y_POSSIBLE_NAMES=y,northing,north", "KEEP_GEOM_COLUMNS=NO",
                                 nullptr};
        ds.reset(
            GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options));
    }
    return ds;
}

/* The field of that name, whatever its case; -1 when there is none. */
int field_index(OGRFeatureDefn &defn, const char *name) {
    for (int i = 0; i < defn.GetFieldCount(); ++i)
        if (EQUAL(defn.GetFieldDefn(i)->GetNameRef(), name)) return i;
    return -1;
}

/* A number attribute of a feature; the empty text, or why it is not one. */
std::string number_field(OGRFeature &f, int index, const std::string &point, const char *key,
                         std::optional<double> &value) {
    value.reset();
    if (index < 0 || !f.IsFieldSetAndNotNull(index)) return std::string();
    const OGRFieldType type = f.GetFieldDefnRef(index)->GetType();
    if (type == OFTReal || type == OFTInteger || type == OFTInteger64) {
        value = f.GetFieldAsDouble(index);
        return std::string();
    }
    const char *text = f.GetFieldAsString(index);
    /* An empty cell of a text column is no value, as a null one is. */
    if (!*text) return std::string();
    double v = 0.0;
    if (!lookout::parse_strict_double(text, v))
        return format_text(_("Point <%s>: %s=%s is not a number"), point.c_str(), key, text);
    value = v;
    return std::string();
}

/* GDAL's complaints are kept for the reason returned, not printed. */
struct QuietGdal {
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdal() { CPLPopErrorHandler(); }
};

}  // namespace

std::string read_point_file(const std::string &path, const std::string &crs_wkt,
                            std::vector<ObserverPoint> &points) {
    GDALAllRegister();
    const QuietGdal quiet;
    points.clear();
    /* GDAL opens a directory as the files in it, one layer each, and the
     * first of them would quietly stand for the observers. */
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return format_text(_("%s is a directory; give the file of the points"), path.c_str());
    Dataset ds = open_points(path);
    if (!ds)
        return format_text(_("Cannot read the points of %s: %s"), path.c_str(),
                           gdal_reason(_("not a vector file GDAL knows")).c_str());
    if (ds->GetLayerCount() < 1) return format_text(_("%s holds no layer of points"), path.c_str());
    OGRLayer *layer = ds->GetLayer(0);

    std::unique_ptr<OGRCoordinateTransformation> to_grid;
    const OGRSpatialReference *from = layer->GetSpatialRef();
    if (from && !crs_wkt.empty()) {
        OGRSpatialReference source(*from), target;
        target.importFromWkt(crs_wkt.c_str());
        source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!source.IsSame(&target)) {
            CPLErrorReset();
            to_grid.reset(OGRCreateCoordinateTransformation(&source, &target));
            if (!to_grid)
                return format_text(_("The points of %s cannot be moved into the workspace's "
                                     "coordinate system: %s"),
                                   path.c_str(), gdal_reason("").c_str());
        }
    }

    OGRFeatureDefn &defn = *layer->GetLayerDefn();
    const int name_field = field_index(defn, "name");
    const int obs_field = field_index(defn, "obs_elev");
    const int tgt_field = field_index(defn, "tgt_elev");
    const int dist_field = field_index(defn, "max_dist");

    layer->ResetReading();
    size_t number = 0;
    for (OGRFeatureUniquePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature())) {
        ObserverPoint p;
        ++number;
        if (name_field >= 0 && f->IsFieldSetAndNotNull(name_field) &&
            *f->GetFieldAsString(name_field))
            p.name = f->GetFieldAsString(name_field);
        else
            p.name = format_text(_("point %zu"), number);

        const OGRGeometry *g = f->GetGeometryRef();
        if (!g || g->IsEmpty())
            return format_text(_("Point <%s> of %s has no coordinates"), p.name.c_str(),
                               path.c_str());
        if (wkbFlatten(g->getGeometryType()) != wkbPoint)
            return format_text(_("Feature <%s> of %s is a %s, not a point"), p.name.c_str(),
                               path.c_str(), g->getGeometryName());
        const OGRPoint *pt = g->toPoint();
        p.x = pt->getX();
        p.y = pt->getY();
        if (to_grid && !to_grid->Transform(1, &p.x, &p.y))
            return format_text(_("Point <%s> of %s cannot be moved into the workspace's "
                                 "coordinate system"),
                               p.name.c_str(), path.c_str());

        for (auto [index, key, value] : {std::make_tuple(obs_field, "obs_elev", &p.obs_elev),
                                         std::make_tuple(tgt_field, "tgt_elev", &p.tgt_elev),
                                         std::make_tuple(dist_field, "max_dist", &p.max_dist)}) {
            const std::string problem = number_field(*f, index, p.name, key, *value);
            if (!problem.empty()) return problem;
        }
        points.push_back(std::move(p));
    }
    if (points.empty()) return format_text(_("%s holds no points"), path.c_str());
    return std::string();
}

}  // namespace many
