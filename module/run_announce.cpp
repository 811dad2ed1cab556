/* What every run says before it copies a cell, and the eye it works with. */
#include <cmath>

#include <lookout/gis.h>

#include "cmd_line.h"
#include "engine_runs.h"

void announce_run(SightRun &run) {
    /* Without -c no radius is obtained: nothing reads it then. */
    if (run.docurv) {
        double aa = 0.0, e2;

        G_get_ellipsoid_parameters(&aa, &e2);
        if (aa == 0.0) {
            G_warning(
                "%s",
                _("Problem to obtain current ellipsoid parameters, using sphere (6370997.0)"));
            aa = 6370997.0;
        }
        G_debug(3, "radius: %f", aa);
        run.ellps_a = aa;
    }
    G_message(_("Using maximum distance from the viewing point (meters): %f"), max_dist);
}

void set_eye_elevation(SightRun &run, FCELL ground) {
    if (Rast_is_null_value(&ground, FCELL_TYPE))
        G_fatal_error("%s", _("Elevation at the observer coordinate is null."));
    /* The sum is taken in 64 bits and stored as the nearest 32-bit float. */
    const FCELL viewpt_elev = (FCELL)(ground + obs_elev);

    /* The engines work with the eye truncated toward zero, in an int. */
    if (!(viewpt_elev > -2147483649.0f && viewpt_elev < 2147483648.0f))
        G_fatal_error(_("The eye elevation %g (ground %g plus obs_elev %g) is beyond the "
                        "+/-2147483647 that the line of sight can work with"),
                      (double)viewpt_elev, (double)ground, obs_elev);
    run.exact_eye_elev = viewpt_elev;
    run.viewpt_elev = (int)viewpt_elev;
    if (!run.exact_eye && viewpt_elev - (float)run.viewpt_elev >= 0.01f)
        G_message(_("Using the eye elevation %d, the whole units of %.2f; -e uses it exactly"),
                  run.viewpt_elev, (double)viewpt_elev);
}
