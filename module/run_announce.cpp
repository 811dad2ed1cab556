/* What every run says before it copies a cell, and the eye it works with. */
#include <string>

#include <lookout/gis.h>

#include "cmd_line.h"
#include "earth_radius.h"
#include "engine_runs.h"
#include "eye_elevation.h"

void announce_run(SightRun &run) {
    /* Without -c no radius is obtained: nothing reads it then. */
    if (run.docurv) run.ellps_a = curvature_radius();
    G_message(_("Using maximum distance from the viewing point (meters): %f"), max_dist);
}

void set_eye_elevation(SightRun &run, FCELL ground) {
    const std::string problem = set_eye(run, ground, obs_elev);
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    if (eye_is_cut(run))
        G_message(_("Using the eye elevation %d, the whole units of %.2f; -e uses it exactly"),
                  run.viewpt_elev, (double)run.exact_eye_elev);
}
