// Sector lists of sight points for the engine tests: built from cell
// offsets, read back as offsets, checked for consistent links.
#pragma once

#include <utility>
#include <vector>

#include <lookout/segment.h>

#include "reference/point.h"

namespace lookout_test {

using Offset = std::pair<int, int>;  // (x, y): columns east, rows north

// The offsets of a list, head first.
std::vector<Offset> offsets(const point *head);

// True when every point's previous names the point before it (null at the head).
bool links_consistent(const point *head);

// A list of the given cells, far to near as given, built by make_list with
// the engine's angles, its backward links set as the sector scan sets them.
point *build_list(const std::vector<Offset> &cells, SEGMENT *seg_in, int viewpt_elev, int quadrant,
                  int row_viewpt, int col_viewpt);

}  // namespace lookout_test
