// Coordinate system texts through GDAL's spatial reference library.
#include "crs_text.h"

#include <ogr_spatialref.h>

#include <lookout/gis.h>

namespace lookout::ws {

std::string crs_wkt_from_user_text(const std::string &text) {
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(text.c_str()) != OGRERR_NONE)
        G_fatal_error(_("'%s' is not a coordinate system (give e.g. EPSG:32633, WKT or a "
                        "PROJ string)"),
                      text.c_str());
    char *wkt = nullptr;
    const char *const options[] = {"FORMAT=WKT2", nullptr};
    if (srs.exportToWkt(&wkt, options) != OGRERR_NONE) {
        CPLFree(wkt);
        G_fatal_error(_("The coordinate system '%s' cannot be written as WKT"), text.c_str());
    }
    std::string result = wkt;
    CPLFree(wkt);
    return result;
}

std::string crs_description(const std::string &wkt) {
    if (wkt.empty()) return "none (unreferenced XY)";
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return "unrecognised WKT";
    std::string text = srs.GetName() ? srs.GetName() : "unnamed";
    const char *authority = srs.GetAuthorityName(nullptr);
    const char *code = srs.GetAuthorityCode(nullptr);
    if (authority && code) text += std::string(" (") + authority + ":" + code + ")";
    return text;
}

}  // namespace lookout::ws
