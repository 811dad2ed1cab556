// A grid (region or map grid) printed as "key: value" lines.
#pragma once

#include <cstdio>

#include <lookout/gis.h>

namespace lookout::ws {

// The name of a projection code: "XY", "UTM", "latitude-longitude", "other".
const char *projection_name(int proj);

// north, south, east, west, nsres, ewres, rows and cols, one a line.
void print_grid(std::FILE *out, const Cell_head &grid);

}  // namespace lookout::ws
