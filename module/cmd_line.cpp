/* The run parameters, set once by the entry function from the command line. */
#include "cmd_line.h"

double east;
double north;
double obs_elev;
double max_dist;
const char *elev_layer;
const char *patt_layer;
const char *out_layer;
struct Cell_head window;
