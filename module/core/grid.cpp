#include "grid.h"

#include <algorithm>
#include <cmath>

namespace core {

namespace {

/* The cells from the observer's to the farthest within reach along one
 * axis, and two more: one for the neighbours that the rules read, one for
 * the rounding of distances near the limit.  No more than the grid. */
int reach_in_cells(double max_dist, double res, int grid_cells) {
    const double cells = std::floor(max_dist / res) + 2.0;
    return cells < grid_cells ? static_cast<int>(cells) : grid_cells;
}

}  // namespace

bool cell_of(const Grid &grid, double x, double y, Cell &cell) {
    if (!(x >= grid.west && x <= grid.east && y >= grid.south && y <= grid.north)) return false;
    cell.row = std::min(static_cast<int>((grid.north - y) / grid.ns_res), grid.rows - 1);
    cell.col = std::min(static_cast<int>((x - grid.west) / grid.ew_res), grid.cols - 1);
    return true;
}

Window window_around(const Grid &grid, Cell at, double max_dist) {
    const int up = reach_in_cells(max_dist, grid.ns_res, grid.rows);
    const int across = reach_in_cells(max_dist, grid.ew_res, grid.cols);
    Window w;
    w.first_row = std::max(0, at.row - up);
    w.first_col = std::max(0, at.col - across);
    w.rows = std::min(grid.rows, at.row + up + 1) - w.first_row;
    w.cols = std::min(grid.cols, at.col + across + 1) - w.first_col;
    return w;
}

}  // namespace core
