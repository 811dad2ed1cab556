// GDAL's own viewshed (the algorithm behind gdal_viewshed, called through
// its C API) for every observer of a point list, each view summed into a
// count grid as soon as it is made, on one thread or shared out over
// several. What bench/many.sh holds lookout-many against without a process
// an observer.
#pragma once

#include <string>
#include <vector>

#include "count_grid.h"

namespace lookout::bench {

struct Point {
    std::string name;
    double x = 0.0;
    double y = 0.0;
};

// A header line, then name,x,y a line. Throws std::runtime_error when the
// file cannot be read or a coordinate is not a number.
std::vector<Point> read_points(const std::string &path);

// Adds into counts what gdal_viewshed -ox x -oy y -oz OBS_ELEV -md MAX_DIST
// -cc 0 -vv 1 computes on band 1 of the DEM at dem_path, for every point.
// The DEM is read into memory once; each thread has a dataset of its own
// over those cells (a GDAL dataset is one thread's) and takes the next
// point not yet taken. The counts are whole numbers, so the sum is the
// same in any order and on any number of threads. The first failure stops
// the others and is thrown.
void sum_views(const std::string &dem_path, const std::vector<Point> &points, double obs_elev,
               double max_dist, int threads, CountGrid &counts);

}  // namespace lookout::bench
