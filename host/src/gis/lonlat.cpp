/*
 * Positions given in longitude and latitude, turned into the workspace's
 * coordinate system, and the name of that system for messages.
 */
#include <ogr_spatialref.h>

#include <memory>
#include <string>

#include "gis/host_messages.h"
#include "gis/interned_text.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

// Builds GDAL spatial references from the workspace's WKT on each call, either to convert a WGS 84
// position or to name the system. A workspace without WKT has no conversion but still gets a
// descriptive name. The conversion returns 1 on success and 0 on failure, and works on copies, so
// east and north are written only on success.
int G_lonlat_to_workspace(double lon, double lat, double *east, double *north) {
    const std::string wkt = lookout::workspace_crs_wkt();
    OGRSpatialReference workspace, wgs84;
    if (wkt.empty() || workspace.importFromWkt(wkt.c_str()) != OGRERR_NONE) return 0;
    /* Longitude first, whatever order the systems' authorities define. */
    workspace.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> to_workspace(
        OGRCreateCoordinateTransformation(&wgs84, &workspace));
    double x = lon, y = lat;
    if (!to_workspace || !to_workspace->Transform(1, &x, &y)) return 0;
    *east = x;
    *north = y;
    return 1;
}

const char *G_workspace_crs_name(void) {
    const std::string wkt = lookout::workspace_crs_wkt();
    OGRSpatialReference srs;
    if (wkt.empty()) return lookout::intern(lookout::host_text("no coordinate system (XY)"));
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE || !srs.GetName())
        return lookout::intern(lookout::host_text("an unnamed coordinate system"));
    // Copied and later interned, because GetName's text belongs to srs, which ends with this call.
    std::string name = srs.GetName();
    const char *authority = srs.GetAuthorityName(nullptr);
    const char *code = srs.GetAuthorityCode(nullptr);
    // Both parts are needed for the suffix, as in WGS 84 / UTM zone 32N (EPSG:32632).
    if (authority && code) name += std::string(" (") + authority + ":" + code + ")";
    return lookout::intern(name);
}
