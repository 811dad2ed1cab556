#include "point_file.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include <lookout/gis.h>
#include <lookout/strict_number.h>

#include "text.h"

namespace many {

namespace {

/* GDAL's last complaint, or a plain reason when it has none. */
std::string gdal_reason(const char *otherwise) {
    // GDAL keeps its last message until it is reset, so the callers clear it before the step they
    // want explained; otherwise an older complaint could be given as the reason.
    const char *msg = CPLGetLastErrorMsg();
    return msg && *msg ? std::string(msg) : std::string(otherwise);
}

struct DatasetClose {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetClose>;

/* The file as a vector dataset.  A CSV's columns are all read as columns
 * (its coordinates are found among them); a WKT column it has is its
 * geometry, and no column besides. */
Dataset open_points(const std::string &path) {
    CPLErrorReset();
    Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (ds && ds->GetDriver() && strcmp(ds->GetDriver()->GetDescription(), "CSV") == 0) {
        const char *options[] = {"KEEP_GEOM_COLUMNS=NO", nullptr};
        ds.reset(
            GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options));
    }
    return ds;
}

/* The field of that name, whatever its case; -1 when there is none. */
int field_index(const OGRFeatureDefn &defn, const std::string &name) {
    for (int i = 0; i < defn.GetFieldCount(); ++i)
        if (EQUAL(defn.GetFieldDefn(i)->GetNameRef(), name.c_str())) return i;
    return -1;
}

/* The names of the layer's columns, "a, b, c" ("none" when it has none). */
std::string column_list(const OGRFeatureDefn &defn, const std::vector<bool> &which = {}) {
    std::string list;
    for (int i = 0; i < defn.GetFieldCount(); ++i)
        if (which.empty() || which[i])
            list += (list.empty() ? "" : ", ") + std::string(defn.GetFieldDefn(i)->GetNameRef());
    return list.empty() ? std::string(_("none")) : list;
}

/* A number attribute of a feature; the empty text, or why it is not one. */
std::string number_field(OGRFeature &f, int index, const std::string &point,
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
        return format_text(_("Point <%s>: %s=%s is not a number"), point.c_str(),
                           f.GetFieldDefnRef(index)->GetNameRef(), text);
    value = v;
    return std::string();
}

/* GDAL's complaints are kept for the reason returned, not printed. */
struct QuietGdal {
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdal() { CPLPopErrorHandler(); }
};

/* The usual names of a pair of coordinate columns; the geographic ones
 * hold longitudes and latitudes. */
struct CoordinateNames {
    const char *x, *y;
    bool geographic;
};
constexpr CoordinateNames usual_names[] = {
    {"x", "y", false},
    {"easting", "northing", false},
    {"east", "north", false},
    {"lon", "lat", true},
    {"long", "lat", true},
    {"lng", "lat", true},
    {"longitude", "latitude", true},
};

/* Whether columns of these names hold longitudes and latitudes. */
bool geographic_names(const std::string &x, const std::string &y) {
    for (const CoordinateNames &n : usual_names)
        if (n.geographic && EQUAL(n.x, x.c_str()) && EQUAL(n.y, y.c_str())) return true;
    return false;
}

/* Where a layer's coordinates are: its geometry (x < 0), or two columns. */
struct CoordinateColumns {
    int x = -1, y = -1;
};

/* The columns of the coordinates as fields names them, or found by their
 * usual names in a layer without geometry; the empty text, or why there
 * are none. */
std::string find_coordinates(const std::string &path, const OGRFeatureDefn &defn,
                             const PointFields &fields, CoordinateColumns &at) {
    at = CoordinateColumns();
    if (fields.x.empty() != fields.y.empty())
        return _("x_field= and y_field= name the two columns of the coordinates: give both");
    if (!fields.x.empty()) {
        for (auto [index, name, key] : {std::make_tuple(&at.x, &fields.x, "x_field"),
                                        std::make_tuple(&at.y, &fields.y, "y_field")}) {
            *index = field_index(defn, *name);
            if (*index < 0)
                return format_text(_("%s has no column %s (%s=); its columns are %s"), path.c_str(),
                                   name->c_str(), key, column_list(defn).c_str());
        }
        return std::string();
    }
    if (defn.GetGeomFieldCount() > 0) return std::string();
    std::string found;
    int pairs = 0;
    for (const CoordinateNames &n : usual_names) {
        const int x = field_index(defn, n.x), y = field_index(defn, n.y);
        if (x < 0 || y < 0) continue;
        if (++pairs == 1) at = {x, y};
        found += (found.empty() ? "" : ", ") + std::string(defn.GetFieldDefn(x)->GetNameRef()) +
                 "/" + defn.GetFieldDefn(y)->GetNameRef();
    }
    if (pairs > 1)
        return format_text(_("%s has more than one pair of columns that could hold its "
                             "coordinates (%s): name the pair to read with x_field= and "
                             "y_field="),
                           path.c_str(), found.c_str());
    if (pairs == 0)
        return format_text(_("%s has no coordinates: no geometry, and no pair of columns named "
                             "x/y, easting/northing, lon/lat or longitude/latitude; its columns "
                             "are %s: name the pair to read with x_field= and y_field="),
                           path.c_str(), column_list(defn).c_str());
    return std::string();
}

/* The coordinate system the points are given in: points_crs=, else the
 * layer's own when its geometry holds them, else WGS 84 for columns named
 * as longitude and latitude; null when it is the workspace's. */
std::string source_crs(const std::string &path, OGRLayer &layer, const PointFields &fields,
                       bool columns, std::unique_ptr<OGRSpatialReference> &srs) {
    srs.reset();
    const OGRSpatialReference *own = columns ? nullptr : layer.GetSpatialRef();
    if (!fields.crs.empty()) {
        srs = std::make_unique<OGRSpatialReference>();
        if (srs->SetFromUserInput(fields.crs.c_str()) != OGRERR_NONE)
            return format_text(_("points_crs=%s is not a coordinate system GDAL reads"),
                               fields.crs.c_str());
        /* The same system is the same whatever order of axes either
         * declares: the points are read as x, y (longitude, latitude). */
        const char *same[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                              "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
        if (own && !own->IsSame(srs.get(), same))
            return format_text(_("%s has a coordinate system of its own (%s); points_crs= is for "
                                 "a table without one"),
                               path.c_str(), own->GetName() ? own->GetName() : "?");
        return std::string();
    }
    if (own) {
        srs = std::make_unique<OGRSpatialReference>(*own);
    } else if (columns && geographic_names(fields.x, fields.y)) {
        srs = std::make_unique<OGRSpatialReference>();
        srs->SetWellKnownGeogCS("WGS84");
    }
    return std::string();
}

}  // namespace

std::string read_point_file(const std::string &path, const std::string &crs_wkt,
                            const PointFields &fields, std::vector<ObserverPoint> &points,
                            PointNotes &notes) {
    GDALAllRegister();
    const QuietGdal quiet;
    points.clear();
    notes = PointNotes();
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
    const OGRFeatureDefn &defn = *layer->GetLayerDefn();

    CoordinateColumns at;
    if (std::string problem = find_coordinates(path, defn, fields, at); !problem.empty())
        return problem;
    const bool columns = at.x >= 0;
    PointFields named = fields;
    if (columns) {
        named.x = defn.GetFieldDefn(at.x)->GetNameRef();
        named.y = defn.GetFieldDefn(at.y)->GetNameRef();
    }
    std::unique_ptr<OGRSpatialReference> from;
    if (std::string problem = source_crs(path, *layer, named, columns, from); !problem.empty())
        return problem;

    std::unique_ptr<OGRCoordinateTransformation> to_grid;
    std::string in;
    if (from && !crs_wkt.empty()) {
        OGRSpatialReference target;
        target.importFromWkt(crs_wkt.c_str());
        from->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!from->IsSame(&target)) {
            CPLErrorReset();
            to_grid.reset(OGRCreateCoordinateTransformation(from.get(), &target));
            if (!to_grid)
                return format_text(_("The points of %s cannot be moved into the workspace's "
                                     "coordinate system: %s"),
                                   path.c_str(), gdal_reason("").c_str());
        }
    }
    const std::string from_name = from && from->GetName() ? from->GetName() : "?";
    if (to_grid)
        in = format_text(_("%s, moved into the workspace's coordinate system"), from_name.c_str());
    else if (from && crs_wkt.empty())
        in = format_text(_("%s, taken as they are: the workspace has no coordinate system"),
                         from_name.c_str());
    else
        in = _("the workspace's coordinate system");
    notes.read_as =
        columns ? format_text(_("%s: the points of columns %s and %s, in %s"), path.c_str(),
                              named.x.c_str(), named.y.c_str(), in.c_str())
                : format_text(_("%s: the points of its geometry, in %s"), path.c_str(), in.c_str());

    /* The attributes' columns; one named other than by default must be
     * there. */
    const PointFields defaults;
    std::vector<bool> unread(defn.GetFieldCount(), true);
    if (columns) unread[at.x] = unread[at.y] = false;
    int attribute[4];
    const std::tuple<const std::string *, const std::string *, const char *> attributes[4] = {
        {&named.name, &defaults.name, "name_field"},
        {&named.obs_elev, &defaults.obs_elev, "obs_elev_field"},
        {&named.tgt_elev, &defaults.tgt_elev, "tgt_elev_field"},
        {&named.max_dist, &defaults.max_dist, "max_dist_field"}};
    for (int k = 0; k < 4; ++k) {
        const auto [name, fallback, key] = attributes[k];
        attribute[k] = field_index(defn, *name);
        if (attribute[k] >= 0)
            unread[attribute[k]] = false;
        else if (!EQUAL(name->c_str(), fallback->c_str()))
            return format_text(_("%s has no column %s (%s=); its columns are %s"), path.c_str(),
                               name->c_str(), key, column_list(defn).c_str());
    }
    if (std::find(unread.begin(), unread.end(), true) != unread.end())
        notes.warnings.push_back(
            format_text(_("Columns of %s not read: %s (obs_elev_field=, tgt_elev_field=, "
                          "max_dist_field= and name_field= name the columns to read)"),
                        path.c_str(), column_list(defn, unread).c_str()));

    layer->ResetReading();
    size_t number = 0;
    for (OGRFeatureUniquePtr f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature())) {
        ObserverPoint p;
        ++number;
        const int name_field = attribute[0];
        if (name_field >= 0 && f->IsFieldSetAndNotNull(name_field) &&
            *f->GetFieldAsString(name_field))
            p.name = f->GetFieldAsString(name_field);
        else
            p.name = format_text(_("point %zu"), number);

        if (columns) {
            std::optional<double> x, y;
            for (auto [index, value] : {std::make_pair(at.x, &x), std::make_pair(at.y, &y)})
                if (std::string problem = number_field(*f, index, p.name, *value); !problem.empty())
                    return problem;
            if (!x || !y)
                return format_text(_("Point <%s> of %s has no coordinates"), p.name.c_str(),
                                   path.c_str());
            p.x = *x;
            p.y = *y;
        } else {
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
        }
        if (to_grid) {
            p.given_x = p.x;
            p.given_y = p.y;
            p.given_crs = from_name;
            if (!to_grid->Transform(1, &p.x, &p.y))
                return format_text(_("Point <%s> of %s at %.10g, %.10g (%s) cannot be moved into "
                                     "the workspace's coordinate system"),
                                   p.name.c_str(), path.c_str(), p.given_x, p.given_y,
                                   from_name.c_str());
        }

        for (auto [index, value] :
             {std::make_pair(attribute[1], &p.obs_elev), std::make_pair(attribute[2], &p.tgt_elev),
              std::make_pair(attribute[3], &p.max_dist)}) {
            const std::string problem = number_field(*f, index, p.name, *value);
            if (!problem.empty()) return problem;
        }
        points.push_back(std::move(p));
    }
    if (points.empty()) return format_text(_("%s holds no points"), path.c_str());
    return std::string();
}

}  // namespace many
