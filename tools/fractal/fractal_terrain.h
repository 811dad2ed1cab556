// Fractal terrains from a fixed seed: the test and benchmark grids.
#pragma once

#include <cstdint>
#include <vector>

namespace lookout {

// A rows x cols grid of elevations (row-major, row 0 north) made by
// midpoint displacement on the enclosing 2^k + 1 square, then cut to size.
// roughness in (0, 1): how much each halving of scale keeps of the
// displacement (0.5 is natural terrain, higher is rougher); relief: the
// displacement at the largest scale, in elevation units.
std::vector<float> fractal_terrain(int rows, int cols, uint64_t seed, double roughness,
                                   double relief);

}  // namespace lookout
