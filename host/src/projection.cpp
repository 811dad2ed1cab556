/*
 * What kind of coordinate system the workspace has, and its ellipsoid, read
 * from its WKT through GDAL's spatial reference.
 */
#include <ogr_spatialref.h>

#include "host_messages.h"
#include "lookout/gis.h"
#include "lookout/workspace.hpp"

namespace {

/* False for an unreferenced workspace. */
bool workspace_srs(OGRSpatialReference &srs)
{
    std::string wkt = lookout::workspace_crs_wkt();
    if (wkt.empty())
        return false;
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE)
        G_fatal_error(lookout::host_text("The coordinate system of workspace %s cannot be read"),
                      lookout::workspace_dir().c_str());
    return true;
}

}  // namespace

int G_projection(void)
{
    OGRSpatialReference srs;
    /* A local (engineering) system has no earth behind it: plain XY. */
    if (!workspace_srs(srs) || srs.IsLocal())
        return PROJECTION_XY;
    if (srs.IsGeographic())
        return PROJECTION_LL;
    int north = 0;
    if (srs.IsProjected() && srs.GetUTMZone(&north) != 0)
        return PROJECTION_UTM;
    return PROJECTION_OTHER;
}

int G_zone(void)
{
    OGRSpatialReference srs;
    if (!workspace_srs(srs) || !srs.IsProjected())
        return 0;
    int north = 0;
    return srs.GetUTMZone(&north);
}

int G_get_ellipsoid_parameters(double *a, double *e2)
{
    *a = 0.0;
    *e2 = 0.0;
    OGRSpatialReference srs;
    if (!workspace_srs(srs) || srs.IsLocal())
        return 0;
    OGRErr err = OGRERR_NONE;
    double semi_major = srs.GetSemiMajor(&err);
    if (err != OGRERR_NONE || !(semi_major > 0.0))
        return 0;
    *a = semi_major;
    *e2 = srs.GetSquaredEccentricity();
    return 1;
}
