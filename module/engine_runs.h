/*
 * The two ways a run goes from the open maps to the result rows: through
 * the reference engine and its scratch stores, or through the fast engine,
 * which reads the window that can matter straight into memory and writes
 * result rows straight out.  Both leave the same result map, bit for bit,
 * and say the same things on the way.
 */
#pragma once

#include <lookout/raster.h>

#include "sight_run.h"

/* The maps of a run, open from the driver: the elevation map, the new
 * result map, and the pattern map (-1 without one). */
struct RunMaps {
    int old = -1;
    int new_map = -1;
    int patt = -1;
};

/* The earth radius (with -c) into run.ellps_a, warning when the workspace
 * has no ellipsoid, and the distance message: what every run says before it
 * copies a cell. */
void announce_run(SightRun &run);

/* The eye elevation from the ground at the observer's cell and obs_elev:
 * their sum as a 32-bit float, and that truncated toward zero, which the
 * engines use unless the run asks for the exact eye (then saying so when
 * the cut lowers the eye noticeably).  A null ground, or an eye beyond what
 * the engines' integer holds, is a fatal error. */
void set_eye_elevation(SightRun &run, FCELL ground);

/* Everything from the open maps to the last result row; the driver then
 * closes nothing but writes the metadata.  run has the region, the
 * observer's cell and the options; the rest is filled on the way. */
void run_reference_engine(SightRun &run, const RunMaps &maps);
void run_fast_engine(SightRun &run, const RunMaps &maps);
