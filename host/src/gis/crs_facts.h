/*
 * The facts about a coordinate system that the host hands out: the kind of
 * projection, the UTM zone, the ellipsoid.
 */
#pragma once

#include <string>

#include "lookout/gis.h"

namespace lookout {

struct CrsFacts {
    int projection = PROJECTION_XY;
    int zone = 0;
    double semi_major = 0.0;
    double e2 = 0.0;
};

/* The facts of a coordinate system written as WKT2, read from the text
 * itself, for the forms PROJ writes of geographic, projected and local
 * systems (also bound to a datum shift, or the first part of a compound
 * system): false for any other text, which PROJ must read.  Reading it
 * takes microseconds where PROJ's first parse of a run takes milliseconds. */
bool wkt2_facts(const std::string &wkt, CrsFacts &facts);

/* The squared eccentricity of an ellipsoid, from its inverse flattening
 * (0 for a sphere): 2f - f^2, as GDAL has always given it. */
inline double squared_eccentricity(double inverse_flattening) {
    return inverse_flattening != 0.0
               ? 2.0 / inverse_flattening - 1.0 / (inverse_flattening * inverse_flattening)
               : 0.0;
}

/* The UTM zone of a Transverse Mercator projection with these parameters
 * (degrees, metres), 0 when it is not one: from the equator, scale 0.9996,
 * false easting 500 km, false northing 0 (north) or 10000 km (south),
 * central meridian on a zone's. */
int utm_zone_of(double lat0, double lon0, double scale, double easting, double northing);

}  // namespace lookout
