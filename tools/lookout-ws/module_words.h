// The words `lookout-ws run` passes on to the lookout module (its options
// and flags, coordinates=, --quiet, --verbose and --overwrite), read here
// with the sight core's option table as lookout's parser reads them, and
// the plan they make over DEM's grid: run refuses what lookout would
// refuse, in lookout's words, before it copies a single cell.
#pragma once

#include <string>
#include <vector>

#include <lookout/gis.h>

#include "command_line.h"
#include "options.h"
#include "plan.h"

namespace lookout::ws {

struct ModuleWords {
    // The table's options as given, the engine LOOKOUT_ENGINE chooses, and
    // whether a pattern comes with the run.
    core::Options options;
    std::string coordinates;        // as given
    std::string easting, northing;  // its two items
    bool lonlat = false;            // -l
};

// Reads the module's words (pattern: whether patt_map= is given).  A word
// the module would refuse is a usage error of syntax's subcommand.
ModuleWords read_module_words(const CommandSyntax &syntax, const std::vector<std::string> &words,
                              bool pattern);

// The observer placed in the current workspace (with -l, turned into its
// coordinate system) and the run planned over grid, the region the import
// of DEM will set; a problem (an observer outside the grid, options that
// cannot go together) is a fatal error in lookout's words.  Returns the
// plan.  Where a longitude and latitude land is said (with --verbose) only
// when says_observer: else the module says it, in the run that does the
// work.
core::Plan check_module_run(const ModuleWords &words, const Cell_head &grid,
                            bool says_observer = false);

}  // namespace lookout::ws
