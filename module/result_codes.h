/* The result codes of a row as the result map shows them. */
#pragma once

#include <lookout/raster.h>

/* 0.0 (never reached, -0.0 included) and 1.0 (hidden or excluded) become
 * null; every other value, NaN included, is written as it is. */
void unseen_cells_to_null(FCELL *fcell, int ncols);
