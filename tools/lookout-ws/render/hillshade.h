// Hillshading: how brightly each cell of a terrain is lit by a sun in the
// north-west, 45 degrees above the horizon, the usual light of relief maps.
#pragma once

#include <vector>

namespace lookout::ws {

// elevation: rows x cols cells, row-major from the north, NaN for null; ew
// and ns: the cell width and height in the elevation's unit.  Returns the
// light on each cell, 0 (in shadow) to 1 (facing the sun), NaN where the
// elevation is null.  A null or missing neighbour counts as level with the
// cell.
std::vector<float> hillshade(const std::vector<double> &elevation, int rows, int cols, double ew,
                             double ns);

}  // namespace lookout::ws
