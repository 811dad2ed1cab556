/*
 * Observers from a point table: any layer GDAL reads, its points as
 * geometry (GeoPackage, GeoJSON, Shapefile, ...) or as two columns of
 * coordinates (CSV, spreadsheets, tables without geometry), found by their
 * usual names or named; moved into the grid's coordinate system, with the
 * attributes obs_elev, tgt_elev, max_dist and name (or the columns named
 * for them) where a point has them.
 */
#pragma once

#include <string>
#include <vector>

#include "observers.h"

namespace many {

/* How a table is read.  x and y: the columns of the coordinates; both
 * empty: the layer's geometry, or for a table without geometry the pair of
 * columns named as coordinates usually are (x/y, easting/northing,
 * east/north, lon/lat, long/lat, lng/lat, longitude/latitude, in any
 * case).  crs: the coordinate system of a table that has none of its own,
 * as GDAL reads one ("EPSG:4326", WKT, PROJ); empty: WGS 84 for columns
 * named as longitude and latitude, else the workspace's.  The attributes:
 * the columns that hold them. */
struct PointFields {
    std::string x, y;
    std::string crs;
    std::string obs_elev = "obs_elev", tgt_elev = "tgt_elev", max_dist = "max_dist";
    std::string name = "name";
};

/* What reading a table found besides its points: how their coordinates
 * were read (one line for the user), and warnings (the columns left
 * unread). */
struct PointNotes {
    std::string read_as;
    std::vector<std::string> warnings;
};

/* Reads the points of the file's first layer into points, in the
 * coordinate system crs_wkt (as they are when crs_wkt is empty).  A point
 * without a name is named after its place in the layer ("point 3"); a point
 * that was moved keeps its coordinates as given.  Returns the empty text,
 * or why the file cannot be used: it is a directory, cannot be opened, has
 * no layer, no coordinates or two pairs of columns that could be them, a
 * column named that it lacks, a feature that is not a point, a coordinate
 * or attribute that is not a number, a coordinate system GDAL does not
 * read or cannot move the points from. */
std::string read_point_file(const std::string &path, const std::string &crs_wkt,
                            const PointFields &fields, std::vector<ObserverPoint> &points,
                            PointNotes &notes);

}  // namespace many
