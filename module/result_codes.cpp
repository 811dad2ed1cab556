/* The result store's codes as the result map shows them. */
#include "reference/local_proto.h"

void unseen_cells_to_null(FCELL *fcell, int ncols) {
    /* 0.0 (never reached, -0.0 included) and 1.0 (hidden or excluded) are
     * not visible; every other value, NaN included, is written as it is. */
    for (int col = 0; col < ncols; col++)
        if (fcell[col] == 1.0 || fcell[col] == 0.0) Rast_set_null_value(&fcell[col], 1, FCELL_TYPE);
}
