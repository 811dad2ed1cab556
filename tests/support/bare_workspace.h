// A workspace made by the host itself in a temporary directory and current
// for this process (LOOKOUT_WORKSPACE, LOOKOUT_MAPSET unset) while it lives.
// Its maps are empty stand-in files: enough for what looks at map names
// (lookup, listing, the parser's check of output names), not for reading.
#pragma once

#include <string>

#include "temp_dir.h"

class BareWorkspace {
public:
    explicit BareWorkspace(const std::string &crs_wkt = "");
    ~BareWorkspace();
    BareWorkspace(const BareWorkspace &) = delete;
    BareWorkspace &operator=(const BareWorkspace &) = delete;

    const std::string &dir() const { return dir_; }
    std::string mapset_dir(const std::string &mapset = "base") const { return dir_ + "/" + mapset; }
    // Makes a mapset (if new) and a stand-in map file in it.
    void add_map(const std::string &name, const std::string &mapset = "base") const;

private:
    TempDir root_;  // the workspace is inside it
    std::string dir_;
};
