/*
 * The run description: everything an engine needs to know about one line of
 * sight, built once by the driver from the command line and the region and
 * handed to the engine chosen.
 */
#pragma once

struct SightRun {
    /* The region. */
    int nrows = 0, ncols = 0;
    double ns_res = 1.0, ew_res = 1.0;

    /* The observer's cell, row 0 north and column 0 west. */
    int row_viewpt = 0, col_viewpt = 0;
    /* The eye elevation the engines see: the ground at the observer plus
     * its height, stored in a 32-bit float, then truncated toward zero. */
    int viewpt_elev = 0;

    /* Cells farther than this, in map units, are not considered. */
    double max_dist = 10000.0;
    /* Lower distant cells for the earth's curvature, on a sphere of
     * radius ellps_a (metres). */
    bool docurv = false;
    double ellps_a = 0.0;
    /* A pattern map leaves out the cells where it is 0 or null. */
    bool pattern = false;

    /* Worker threads of the fast engine; 0 for one per core. */
    int threads = 0;
};
