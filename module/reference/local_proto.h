/*
 * The reference engine's operations: sight points and sector lists, the
 * viewing angles, the elimination of hidden points and the sector scan.
 */
#pragma once

#include <functional>

#include <lookout/raster.h>
#include <lookout/segment.h>

#include "point.h"
#include "sight_geometry.h"
#include "sight_run.h"

/* make_point.cpp */
struct point *make_point(double orientation, double inclination, int y, int x);

/* make_list.cpp */
struct point *make_list(struct point *head, int y, int x, SEGMENT *seg_in_p, int viewpt_elev,
                        int quadrant, int row_viewpt, int col_viewpt, int docurv, double ellps_a);

/* delete.cpp ("delete" itself is a C++ keyword) */
struct point *delete_point(struct point *PT_TO_DELETE, struct point *head, SEGMENT *seg_out_p,
                           int row_viewpt, int col_viewpt);

/* mark_pts.cpp */
int mark_visible_points(struct point *head, SEGMENT *seg_out_p, int row_viewpt, int col_viewpt);

/* pts_elim.cpp */
double cell_distance(int x, int y);
double find_orientation(int x, int y, int quadrant);
double find_inclination(int x, int y, int viewpt_elev, SEGMENT *seg_in_p, int row_viewpt,
                        int col_viewpt, int docurv, double ellps_a);
/* The same, to the point the run's target height above the cell's ground. */
double find_target_inclination(int x, int y, int viewpt_elev, SEGMENT *seg_in_p, int row_viewpt,
                               int col_viewpt, int docurv, double ellps_a);
struct point *hidden_point_elimination(struct point *head, int viewpt_elev, SEGMENT *seg_in_p,
                                       SEGMENT *seg_out_p, SEGMENT *seg_patt_p, int quadrant,
                                       int sign_on_y, int sign_on_x, int row_viewpt, int col_viewpt,
                                       int patt_flag, int docurv, double ellps_a);

/* segment.cpp */
struct point *segment(int segment_no, int xmax, int ymax, double slope_1, double slope_2, int flip,
                      int sign_on_y, int sign_on_x, int viewpt_elev, SEGMENT *seg_in_p,
                      SEGMENT *seg_out_p, SEGMENT *seg_patt_p, int row_viewpt, int col_viewpt,
                      int patt_flag, int docurv, double ellps_a);

/* sweep.cpp: the sixteen sector scans, then the marking of the survivors;
 * every sector's table comes from the sight geometry.  sector_done is
 * called after each sector; when it returns false the sweep stops there,
 * its result store incomplete, and returns false. */
using sector = sight::Sector;
using sight::sector_geometry;
bool sweep_reference(const SightRun &run, SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt,
                     const std::function<bool(int segment_no)> &sector_done);
