// Whether a file format holds a line-of-sight result, found out before the
// work: what a format's driver says of itself (the cell types it takes, its
// creation options) does not tell whether it keeps the result's null cells
// (a GeoPackage cannot record NaN as nodata, some formats record no nodata
// at all) or its values, so a few cells like the result's are written with
// the format and read back.
#pragma once

#include <string>

#include <lookout/map_io.h>

namespace lookout::ws {

// Why a result of type cannot be exported to a file named like out with
// options (whose format and creation options export_problem found
// acceptable), or empty when it can.  A few cells like the result's,
// values and nulls, on grid's georeferencing in the coordinate system
// crs_wkt, are written in the empty directory dir (which is left empty)
// under out's file name, and read back: every null must come back as
// nodata, every value as itself.  With bands more than 1, the file must
// hold that many bands of them.
std::string result_format_problem(const ExportOptions &options, RASTER_MAP_TYPE type,
                                  const Cell_head &grid, const std::string &crs_wkt,
                                  const std::string &out, const std::string &dir, int bands = 1);

}  // namespace lookout::ws
