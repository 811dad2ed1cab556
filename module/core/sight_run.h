/*
 * The run description: everything an engine needs to know about one line of
 * sight, in the engines' own terms, made once by plan() from the options,
 * the grid and the observer, its eye set once the ground under the observer
 * is read.
 */
#pragma once

#include "options.h"

struct SightRun {
    /* The region. */
    int nrows = 0, ncols = 0;
    double ns_res = 1.0, ew_res = 1.0;

    /* The observer's cell, row 0 north and column 0 west. */
    int row_viewpt = 0, col_viewpt = 0;
    /* The eye elevation: the ground at the observer plus its height,
     * stored in a 32-bit float (exact_eye_elev), which the engines work with
     * truncated toward zero (viewpt_elev) unless exact_eye is asked for. */
    int viewpt_elev = 0;
    float exact_eye_elev = 0.0f;
    bool exact_eye = false;
    /* A cell is seen when the point tgt_elev above its ground is. */
    double tgt_elev = 0.0;

    /* Cells farther than this, in map units, are not considered. */
    double max_dist = 10000.0;
    /* Lower distant cells for the earth's curvature, on a sphere of
     * radius ellps_a (metres). */
    bool docurv = false;
    double ellps_a = 0.0;
    /* With docurv, the share of the curvature drop that refraction lifts. */
    double refraction = 0.0;
    /* A pattern map leaves out the cells where it is 0 or null. */
    bool pattern = false;

    /* Limits of what the result shows (cells outside are null, but still
     * block): nearer than min_dist, outside the azimuths from azimuth_from
     * to azimuth_to (degrees clockwise from grid north, wrapping through
     * north when from > to), or outside the viewing angles vertical_low to
     * vertical_high (the result's degrees, 90 level). */
    double min_dist = 0.0;
    bool azimuth_limited = false;
    double azimuth_from = 0.0, azimuth_to = 360.0;
    bool vertical_limited = false;
    double vertical_low = 0.0, vertical_high = 180.0;

    /* What the result holds (mode_table.h). */
    core::Mode mode = core::Mode::angle;

    /* Worker threads of the fast engine; 0 for one per core. */
    int threads = 0;
};
