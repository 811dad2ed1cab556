// Coordinate systems as users write and read them: the text a user gives
// (EPSG:32633, WKT, a PROJ string) made into WKT, and a workspace's WKT
// made into a short name.
#pragma once

#include <string>

#include <lookout/map_io.h>

namespace lookout::ws {

// WKT of any coordinate system GDAL understands from the text alone; fatal
// error otherwise, naming a text that is a URL or the name of a file as
// such: neither is read.
std::string crs_wkt_from_user_text(const std::string &text);

// WKT of the WGS 84 UTM zone (north or south) that holds the centre of the
// raster file described by info; fatal error when the file has no coordinate
// system.
std::string utm_crs_wkt_at_centre(const RasterFileInfo &info, const std::string &path);

// True when wkt is a latitude-longitude (geographic) coordinate system.
bool is_latitude_longitude(const std::string &wkt);

// "WGS 84 / UTM zone 16N (EPSG:32616)"; "none (unreferenced XY)" for an
// empty WKT.
std::string crs_description(const std::string &wkt);

}  // namespace lookout::ws
