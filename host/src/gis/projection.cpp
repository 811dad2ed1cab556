/*
 * What kind of coordinate system the workspace has, and its ellipsoid, read
 * from its WKT through GDAL's spatial reference.
 *
 * Every region and map header carries the projection code, so these are
 * asked for many times in a run; the WKT is parsed once for as long as it
 * stays the same text.
 */
#include <ogr_spatialref.h>

#include <mutex>
#include <string>

#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace {

struct CrsFacts {
    int projection = PROJECTION_XY;
    int zone = 0;
    double semi_major = 0.0;
    double e2 = 0.0;
};

CrsFacts facts_of(const std::string &wkt) {
    CrsFacts facts;
    if (wkt.empty()) return facts;
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE)
        G_fatal_error(lookout::host_text("The coordinate system of workspace %s cannot be read"),
                      lookout::workspace_dir().c_str());
    /* A local (engineering) system has no earth behind it: plain XY. */
    if (srs.IsLocal()) return facts;
    int north = 0;
    if (srs.IsGeographic())
        facts.projection = PROJECTION_LL;
    else if (srs.IsProjected() && (facts.zone = srs.GetUTMZone(&north)) != 0)
        facts.projection = PROJECTION_UTM;
    else
        facts.projection = PROJECTION_OTHER;
    OGRErr err = OGRERR_NONE;
    double semi_major = srs.GetSemiMajor(&err);
    if (err == OGRERR_NONE && semi_major > 0.0) {
        facts.semi_major = semi_major;
        facts.e2 = srs.GetSquaredEccentricity();
    }
    return facts;
}

/* The facts of the current workspace's coordinate system. */
CrsFacts workspace_facts() {
    static std::mutex lock;
    static std::string parsed_wkt;
    static CrsFacts parsed;
    static bool have = false;

    std::string wkt = lookout::workspace_crs_wkt();
    std::lock_guard<std::mutex> guard(lock);
    if (!have || wkt != parsed_wkt) {
        parsed = facts_of(wkt);
        parsed_wkt = wkt;
        have = true;
    }
    return parsed;
}

}  // namespace

int G_projection(void) { return workspace_facts().projection; }

int G_zone(void) { return workspace_facts().zone; }

int G_get_ellipsoid_parameters(double *a, double *e2) {
    CrsFacts facts = workspace_facts();
    *a = facts.semi_major;
    *e2 = facts.e2;
    return facts.semi_major > 0.0 ? 1 : 0;
}

const char *G_crs_wkt(void) {
    static std::mutex lock;
    static std::string wkt;
    std::string now = lookout::workspace_crs_wkt();
    std::lock_guard<std::mutex> guard(lock);
    /* The text stays valid while the workspace keeps its system. */
    if (now != wkt) wkt = now;
    return wkt.c_str();
}
