/*
 * Turns one row of cell states into result codes, then either nulls the unseen cells or has the
 * values worked out from the codes.
 */
#include "window_rows.h"

#include "result_codes.h"
#include "result_rows.h"

const void *window_row(const fast::Terrain &t, const fast::GridBuffer<uint8_t> &state, int row,
                       FCELL *codes, void *values, const fast::GridBuffer<uint32_t> *needed) {
    const fast::Window &w = t.window;
    for (int c = 0; c < w.cols; ++c) codes[c] = fast::result_code(t, state, row, w.first_col + c);
    // Must follow the loop, which would overwrite the mark.
    if (row == t.run.row_viewpt) codes[t.run.col_viewpt - w.first_col] = sight::observer_code;
    if (!result_needs_cells(t.run)) {
        unseen_cells_to_null(codes, w.cols);
        return codes;
    }
    // The grids start at the window's corner: row 7 of a window from row 5, 10 columns wide,
    // starts at 20.
    const size_t from = static_cast<size_t>(row - w.first_row) * w.cols;
    CodedRow coded;
    coded.row = row;
    coded.first_col = w.first_col;
    coded.cols = w.cols;
    coded.codes = codes;
    coded.ground = &t.elev[from];
    if (!t.excluded.empty()) coded.excluded = &t.excluded[from];
    if (needed) coded.needed = &(*needed)[from];
    result_values(t.run, coded, values);
    return values;
}
