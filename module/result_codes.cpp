/* The result codes of a row as the result map shows them. */
#include "result_codes.h"

#include "sight_geometry.h"

void unseen_cells_to_null(FCELL *fcell, int ncols) {
    for (int col = 0; col < ncols; col++)
        if (fcell[col] == sight::hidden_code || fcell[col] == sight::unreached_code)
            Rast_set_null_value(&fcell[col], 1, FCELL_TYPE);
}
