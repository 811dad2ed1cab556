// Throw-away workspaces for tests of the host's general library.
#include "bare_workspace.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <lookout/workspace.hpp>

BareWorkspace::BareWorkspace(const std::string &crs_wkt)
{
    std::string pattern = std::filesystem::temp_directory_path() / "lookout-ws-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        abort();
    root_ = pattern;
    dir_ = root_ + "/ws";
    lookout::create_workspace(dir_, crs_wkt);
    setenv("LOOKOUT_WORKSPACE", dir_.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");
}

BareWorkspace::~BareWorkspace()
{
    unsetenv("LOOKOUT_WORKSPACE");
    unsetenv("LOOKOUT_MAPSET");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void BareWorkspace::add_map(const std::string &name, const std::string &mapset) const
{
    lookout::create_mapset(mapset);
    std::ofstream(mapset_dir(mapset) + "/maps/" + name + ".tif");
}

std::string wkt_of(const std::string &definition)
{
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(definition.c_str()) != OGRERR_NONE)
        abort();
    char *wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}
