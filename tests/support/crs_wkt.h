// The WKT of a coordinate system named the way users name one ("EPSG:32616"),
// for the workspaces and raster files of tests.
#pragma once

#include <string>

namespace lookout_test {

std::string crs_wkt(const std::string &definition);

}  // namespace lookout_test
