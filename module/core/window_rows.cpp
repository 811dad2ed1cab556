/*
 * Unpacks one row of cell states into result codes, then either nulls the unseen ones in place or
 * passes the codes, ground heights and optional exclusions to the mode's own function, which fills
 * values.
 */
#include "window_rows.h"

#include <algorithm>

#include "mode_table.h"
#include "result_values.h"

namespace core {

const void *window_row(const fast::Terrain &t, const fast::StateGrid &state, int row, float *codes,
                       void *values, const fast::GridBuffer<uint32_t> *needed, bool keep_codes) {
    const fast::Window &w = t.window;
    /* The row's states a stretch at a time, each byte of them read once. */
    uint8_t states[256];
    const size_t row_start = static_cast<size_t>(row - w.first_row) * w.cols;
    for (int from = 0; from < w.cols; from += 256) {
        // A window 600 columns wide goes in stretches of 256, 256 and 88.
        const int n = std::min(256, w.cols - from);
        state.unpack(row_start + from, n, states);
        for (int k = 0; k < n; ++k)
            codes[from + k] = fast::result_code(t, states[k], row, w.first_col + from + k);
    }
    // codes starts at the window's first column, so the region column is shifted by first_col.
    if (row == t.run.row_viewpt) codes[t.run.col_viewpt - w.first_col] = sight::observer_code;
    if (!result_needs_cells(t.run) && !keep_codes) {
        // This overwrites the codes and leaves values untouched.
        unseen_cells_to_null(codes, w.cols);
        return codes;
    }
    CodedRow coded;
    coded.row = row;
    coded.first_col = w.first_col;
    coded.cols = w.cols;
    coded.codes = codes;
    coded.ground = &t.elev[row_start];
    if (!t.excluded.empty()) coded.excluded = &t.excluded[row_start];
    if (needed) coded.needed = &(*needed)[row_start];
    mode_info(t.run.mode).values(t.run, coded, values);
    return values;
}

}  // namespace core
