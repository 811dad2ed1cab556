/* The run parameters: set once from the command line, read everywhere after. */
#pragma once

#include <lookout/gis.h>

extern double east;     /* observer's easting */
extern double north;    /* observer's northing */
extern double obs_elev; /* eye height above the ground */
extern double max_dist; /* farthest distance considered, in map units */
extern const char *elev_layer;
extern const char *patt_layer; /* null without a pattern map */
extern const char *out_layer;
extern struct Cell_head window; /* the current region */
