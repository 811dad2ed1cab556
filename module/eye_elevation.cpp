#include "eye_elevation.h"

#include <lookout/gis.h>

#include "text_format.h"

std::string set_eye(SightRun &run, FCELL ground, double obs_elev) {
    if (Rast_is_null_value(&ground, FCELL_TYPE))
        return _("Elevation at the observer coordinate is null.");
    /* The sum is taken in 64 bits and stored as the nearest 32-bit float. */
    const FCELL viewpt_elev = (FCELL)(ground + obs_elev);

    /* The engines work with the eye truncated toward zero, in an int. */
    if (!(viewpt_elev > -2147483649.0f && viewpt_elev < 2147483648.0f))
        return format_text(_("The eye elevation %g (ground %g plus obs_elev %g) is beyond the "
                             "+/-2147483647 that the line of sight can work with"),
                           (double)viewpt_elev, (double)ground, obs_elev);
    run.exact_eye_elev = viewpt_elev;
    run.viewpt_elev = (int)viewpt_elev;
    return std::string();
}

bool eye_is_cut(const SightRun &run) {
    return !run.exact_eye && run.exact_eye_elev - (float)run.viewpt_elev >= 0.01f;
}
