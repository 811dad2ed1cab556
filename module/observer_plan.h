/*
 * The observer of a line of sight, as coordinates= gives it, and the plan
 * of its run over a region: what lookout needs to run and `lookout-ws run`
 * to refuse a run before it copies a single cell, so that both read the
 * position and the region alike and say the same about them.
 */
#pragma once

#include <lookout/gis.h>

#include "plan.h"

/* The observer's easting and northing in the workspace's coordinate system
 * from the two items of coordinates= (coordinates: its whole text, for
 * messages); with lonlat, a longitude and a latitude (WGS 84, decimal
 * degrees or degrees:minutes:seconds) turned into that system.  A fatal
 * error when they are no position there. */
void read_observer(const char *easting, const char *northing, const char *coordinates, bool lonlat,
                   double &east, double &north);

/* The region as the sight core's grid. */
core::Grid region_grid(const Cell_head &region);

/* The plan of a run over the region from an observer at east,north, with
 * curvature on the workspace's ellipsoid.  The observer's cell: the whole
 * cells between the region's northern (western) edge and the observer,
 * truncated toward zero; a position on a bound is inside, one on the
 * southern (eastern) edge in the last row (column).  An observer outside
 * the region is a problem that names its position and the region's
 * bounds. */
core::Expected<core::Plan> plan_over(const Cell_head &region, double east, double north,
                                     core::Options options);
