// What `lookout-ws run` and `lookout-ws run-many` share, the one-shot forms
// of lookout and lookout-many: from DEM file to result file in a throw-away
// workspace, every word, output and format checked first.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <lookout/map_io.h>

#include "command_line.h"

namespace lookout::ws {

// The program name installed beside lookout-ws (in the build tree, built
// beside it); fatal error when it is not there.
std::string program_beside(const char *name);

// OUT's format and creation options (format=, co=, else by OUT's
// extension), refused as a usage error of syntax when they cannot hold
// cells of type.  OUT is line.words[out_word].
ExportOptions result_export_options(const CommandSyntax &syntax, const CommandLine &line,
                                    size_t out_word, RASTER_MAP_TYPE type);

// Writes the result, maps of the current workspace, to out with options:
// one map as export_map writes it, the several maps of mode=observers as
// export_maps writes them, a band each.
void export_result(const std::vector<std::string> &maps, const std::string &out,
                   const ExportOptions &options);

// The result's map is named like OUT, as the picture and the file's history
// show it, unless that name cannot be a map's or is one of taken.
std::string result_map_name(const std::string &out, std::initializer_list<const char *> taken);

// The command line as the user typed it, words quoted for the shell.
std::string typed_command(const CommandSyntax &syntax, int argc, char **argv);

// The coordinate system the line of sight is computed in: DEM's own, or for
// a DEM in latitude and longitude, which the module cannot work in, the UTM
// zone of its centre, which a message names with where the result goes:
// back_on_dem_grid as result_on_dem_grid says.
std::string computing_crs(const std::string &dem, bool back_on_dem_grid);

// Whether the result is warped back onto DEM's own grid, in DEM's
// coordinate system: for a DEM computed on another grid (one in latitude
// and longitude) unless grid=workspace keeps the computing grid.  grid is
// grid='s value, empty when not given; another value than dem or workspace
// is a usage error of syntax.
bool result_on_dem_grid(const CommandSyntax &syntax, const std::string &grid,
                        const std::string &dem);

}  // namespace lookout::ws
