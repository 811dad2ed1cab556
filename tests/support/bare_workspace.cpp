// Throw-away workspaces for tests of the host's general library.
#include "bare_workspace.h"

#include <stdlib.h>

#include <fstream>

#include <lookout/workspace.h>

// root_ must stay declared before dir_, whose initializer calls it.
BareWorkspace::BareWorkspace(const std::string &crs_wkt) : dir_(root_.file("ws")) {
    lookout::create_workspace(dir_, crs_wkt);
    setenv("LOOKOUT_WORKSPACE", dir_.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");
}

BareWorkspace::~BareWorkspace() {
    // Runs before root_ is destroyed; earlier values of either variable are not restored.
    unsetenv("LOOKOUT_WORKSPACE");
    unsetenv("LOOKOUT_MAPSET");
}

void BareWorkspace::add_map(const std::string &name, const std::string &mapset) const {
    lookout::create_mapset(mapset);
    // The temporary stream creates the file empty, or truncates an existing one, and closes it at
    // once.
    std::ofstream(mapset_dir(mapset) + "/maps/" + name + ".tif");
}
