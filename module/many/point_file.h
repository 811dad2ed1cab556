/*
 * Observers from a point file: any layer of points GDAL reads (CSV with x
 * and y columns, GeoPackage, GeoJSON, Shapefile, ...), moved into the
 * grid's coordinate system, with the attributes obs_elev, tgt_elev,
 * max_dist and name where a point has them.
 */
#pragma once

#include <string>
#include <vector>

#include "observers.h"

namespace many {

/* Reads the points of the file's first layer into points, in the
 * coordinate system crs_wkt (as they are when crs_wkt is empty or the
 * layer has none).  A point without a name is named after its place in the
 * layer ("point 3").  Returns the empty text, or why the file cannot be
 * used: it is a directory, cannot be opened, has no layer, a feature that
 * is not a point, an attribute that is not a number, coordinates that
 * cannot be moved. */
std::string read_point_file(const std::string &path, const std::string &crs_wkt,
                            std::vector<ObserverPoint> &points);

}  // namespace many
