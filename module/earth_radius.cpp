/*
 * Looks up the ellipsoid's axis, which starts at zero so that a lookup leaving it untouched
 * selects the sphere.
 */
#include "earth_radius.h"

#include <lookout/gis.h>

double curvature_radius() {
    double aa = 0.0, e2;

    G_get_ellipsoid_parameters(&aa, &e2);
    if (aa == 0.0) {
        G_warning("%s",
                  _("Problem to obtain current ellipsoid parameters, using sphere (6370997.0)"));
        aa = 6370997.0;
    }
    G_debug(3, "radius: %f", aa);
    return aa;
}
