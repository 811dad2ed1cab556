/*
 * The grid a line of sight looks over (the region), an observer's cell on
 * it, and the window of it that one run can reach.
 */
#pragma once

#include <cstddef>

namespace core {

/* The region: its cells, resolutions and bounds (map units). */
struct Grid {
    int rows = 0, cols = 0;
    double ns_res = 1.0, ew_res = 1.0;
    double north = 0.0, south = 0.0, east = 0.0, west = 0.0;
};

/* A cell of the grid, row 0 north and column 0 west. */
struct Cell {
    int row = 0, col = 0;
};

/* The cell of map position (x, y) as the module places its observer: the
 * whole cells from the northern (western) edge, truncated toward zero; a
 * position on a bound is inside, one on the southern (eastern) edge in the
 * last row (column).  False outside the grid (NaN included). */
bool cell_of(const Grid &grid, double x, double y, Cell &cell);

/* Rows and columns of the grid. */
struct Window {
    int first_row = 0, first_col = 0;
    int rows = 0, cols = 0;

    size_t cells() const { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }
    bool holds_row(int row) const { return row >= first_row && row < first_row + rows; }
    bool holds(int row, int col) const {
        return holds_row(row) && col >= first_col && col < first_col + cols;
    }
};

/* The rows and columns that can matter to an observer at `at` who sees as
 * far as max_dist: every cell within that distance, and a cell more on each
 * side, since a blocking point's neighbours are read too; clipped to the
 * grid. */
Window window_around(const Grid &grid, Cell at, double max_dist);

}  // namespace core
