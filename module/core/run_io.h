/*
 * Where a run's cells come from and where its rows go: the elevation and
 * pattern sources read windows of the grid, the row sink takes the result
 * rows in order.  Each front door implements them over its own storage (the
 * host's maps, numpy arrays, a many-observer sum, the tests' grids).
 */
#pragma once

#include <cstdint>

#include "grid.h"

namespace core {

/* Cells of the grid, a window at a time: the elevations (float, null NaN)
 * and the pattern (int32_t, null INT32_MIN: 0 or null leaves the cell out). */
template <class Cell>
class WindowSource {
public:
    virtual ~WindowSource() = default;
    /* The window's cells into cells (window.cells() of them, row-major, row
     * 0 north). */
    virtual void read(const Window &window, Cell *cells) = 0;
};
using ElevationSource = WindowSource<float>;
using PatternSource = WindowSource<int32_t>;

/* One row of the result: region row `row`, the cells of columns first_col
 * to first_col + cols - 1 in the mode's cell type (mode_table.h), every
 * other cell of the row null; cells is null when the whole row is.  codes
 * are the engines' result codes of the same cells (0.0 never reached, 1.0
 * hidden, 180.0 the observer, else the viewing angle), given only to a sink
 * that wants them. */
struct ResultRow {
    int row = 0;
    int first_col = 0, cols = 0;
    const void *cells = nullptr;
    const float *codes = nullptr;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    /* Each row of the grid once, from row 0 to the last, on the thread that
     * runs the plan. */
    virtual void put(const ResultRow &row) = 0;
    /* Whether put() wants the codes beside the cells (at the cost of a copy
     * of them). */
    virtual bool wants_codes() const { return false; }
};

}  // namespace core
