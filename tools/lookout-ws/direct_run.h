// lookout-ws run over a DEM it need not warp, file to file: the window
// within the observer's reach is read straight from DEM on all cores (and
// the pattern from its file, when it lies on DEM's grid), the line of sight
// is computed in this process, and its rows go straight into OUT as they
// are made, with the metadata an exported result map carries.  Nothing is
// imported: the throw-away workspace only gives the run its checks, its
// history's mapset and the reference engine's scratch stores (and, with
// render=, the maps the picture is drawn from).
#pragma once

#include <filesystem>
#include <string>

#include <lookout/gis.h>
#include <lookout/map_io.h>

#include "module_words.h"
#include "plan.h"

namespace lookout::ws {

// What run was asked for, its options checked.
struct DirectRun {
    std::string dem, out;
    std::string pattern, picture;  // empty when not given
    std::string result_map;        // the result's name, as its history names it
    std::string command;           // as the user typed it
    ExportOptions export_options;
    const ModuleWords *module = nullptr;
};

// Whether the run can read its files straight: DEM is in the coordinate
// system of the current workspace (no warp), and a pattern file, if any,
// is on DEM's grid in that system.
bool reads_directly(const DirectRun &run, const Cell_head &grid);

// The run of plan over grid (the region DEM's import would make), in the
// current workspace at dir: returns run's exit status.  Progress, messages
// and errors as the module and the export give them.
int run_directly(const DirectRun &run, const core::Plan &plan, const Cell_head &grid,
                 const std::filesystem::path &dir);

}  // namespace lookout::ws
