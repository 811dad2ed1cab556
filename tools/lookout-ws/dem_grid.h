// A result computed on another grid than its DEM's, put back onto the DEM
// file's own grid and coordinate system: the line of sight of a DEM in
// latitude and longitude is computed on its warp into UTM, and the user
// gets the result cell for cell over the DEM they gave.  Results are
// categories and angles, never interpolated: each cell of the DEM's grid
// takes the value of the computing cell that contains its centre, null
// where none does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <lookout/map_io.h>

namespace lookout::ws {

// Writes maps (of the current workspace) to out, as export_result does
// with options, but on the grid of the raster file dem and in its
// coordinate system, with each map's title, units, categories and history;
// with a picture path, also draws the first map over dem's hillshade there.
// The work is done in a new workspace at dir (which must not exist), in
// dem's coordinate system; the current workspace is the maps' again
// afterwards.  Returns the picture's status (0 when none is drawn).
int write_on_dem_grid(const std::vector<std::string> &maps, const std::string &dem,
                      const std::string &out, const ExportOptions &options,
                      const std::filesystem::path &dir, const std::string &picture);

}  // namespace lookout::ws
