/*
 * The workspace as the host's own C++ code sees it: the workspace directory
 * and its coordinate system, mapsets, map names and map files, the current
 * region, and scratch files.  The raster library and the lookout-ws tool are
 * built on this; modules use gis.h instead.
 *
 * Layout on disk:
 *
 *   WORKSPACE/crs.wkt              the coordinate system as WKT (empty: XY)
 *   WORKSPACE/MAPSET/maps/NAME.tif  one GeoTIFF per map
 *   WORKSPACE/MAPSET/region        the current region of the mapset
 *   WORKSPACE/MAPSET/.scratch/     private scratch files (mode 0700)
 *
 * The current workspace is $LOOKOUT_WORKSPACE, the current mapset
 * $LOOKOUT_MAPSET or else "base".  Everything here reads the environment
 * afresh on each call.  Failures that leave nothing sensible to do (no
 * workspace, unreadable files, an illegal name where a legal one is
 * required) end the process through G_fatal_error with a message saying
 * what to do; lookups that may simply find nothing return an empty result.
 */
#pragma once

#include <string>
#include <vector>

#include "gis.h"

namespace lookout {

/* The default mapset that every workspace has. */
inline constexpr const char *kBaseMapset = "base";

/* ---- Workspaces and mapsets ---- */

/* Creates a workspace at dir (which may exist only as an empty directory)
 * with the coordinate system crs_wkt (empty for an unreferenced XY
 * workspace), its mapset "base" and a default region of one unit cell;
 * directories take the mode the umask gives, the scratch directory 0700.
 * Fatal error when dir exists and is not empty, or cannot be made; what was
 * made of it is then taken back. */
void create_workspace(const std::string &dir, const std::string &crs_wkt);

/* Creates another mapset in the current workspace, with the region of base,
 * whole or not at all; false (and nothing done) when it exists. */
bool create_mapset(const std::string &mapset);

/* True when $LOOKOUT_WORKSPACE names a readable workspace; never fatal.
 * When false and why is given, *why says what is wrong. */
bool workspace_is_set(std::string *why = nullptr);

/* The current workspace's directory, as given in $LOOKOUT_WORKSPACE. */
std::string workspace_dir();
/* The coordinate system of the current workspace as WKT; empty for XY. */
std::string workspace_crs_wkt();
/* The GeoTIFF that holds the same system as the GeoTIFF keys new maps are
 * given; empty when the workspace does not keep one. */
std::string workspace_crs_keys_file();
/* The current mapset's name and directory; fatal when it does not exist. */
std::string current_mapset();
std::string current_mapset_dir();
/* Directory of any mapset of the current workspace (need not exist). */
std::string mapset_dir(const std::string &mapset);
/* True when the mapset exists in the current workspace. */
bool mapset_exists(const std::string &mapset);
/* The mapsets searched for maps: the current one, then "base". */
std::vector<std::string> search_path();

/* ---- Map names and files ---- */

/* Empty when name is a legal name for a new map: 1 to 251 letters, digits,
 * '_', '-', '.' (its file, with ".tif", must fit the 255 bytes of a file
 * name), starting with neither '.' nor '-'.  Otherwise the reason, a
 * sentence fragment such as "it starts with '.'".  Mapset names may have 255
 * characters.  Maps and mapsets named with a leading '-' before that rule
 * are still found, listed and removed. */
std::string map_name_problem(const std::string &name);

/* Empty when the file of a new map name (a legal name) fits the file system
 * of the current mapset, its name and its whole path; else the reason. */
std::string map_file_problem(const std::string &name);

/* Splits "name@mapset" into its parts; a plain name gives an empty mapset.
 * Returns false when there is more than one '@' or a side is empty. */
bool split_map_name(const std::string &qualified, std::string &name, std::string &mapset);

/* The file of map name in mapset (empty mapset: the current one); name may
 * be "name@mapset", which then must agree with mapset when both are given.
 * Fatal error for an illegal name or mapset.  The file need not exist. */
std::string map_path(const std::string &name, const std::string &mapset = "");

/* The mapset holding the map: "name@mapset" is looked for in that mapset
 * only; a plain name in mapset, or along the search path when mapset is
 * empty.  Empty when not found or when a name is illegal. */
std::string find_map(const std::string &name, const std::string &mapset = "");

struct MapEntry {
    std::string name;
    std::string mapset;
};
/* The maps of the search path, mapset by mapset, by name within each. */
std::vector<MapEntry> list_maps();

/* Removes map name of the current mapset; false when there is no such map.
 * Fatal error for an illegal name, a name of another mapset, or a file that
 * cannot be removed. */
bool remove_map(const std::string &name);

/* ---- Putting new maps in place ---- */

/* Puts the complete file of a new map (a scratch file of mapset) in place as
 * map name: synced to disk, then renamed over the map's file in one step, so
 * that the name holds either the earlier map or this one, whole.  Without
 * overwrite the name must still be free: a map of the name that appeared
 * meanwhile (another run's) is kept, and this is a fatal error. */
void put_map_in_place(const std::string &file, const std::string &name, const std::string &mapset,
                      bool overwrite);

/* A map closed by Rast_close waits in its scratch file, complete, while the
 * program writes its metadata by name; it is put in place (as above) when
 * the process ends through exit(0) or a return of 0 from main, or at
 * put_pending_maps_in_place.  Any other exit status, a fatal error or a
 * signal drops it and leaves the earlier map of the name as it was.  A later
 * pending map of the same name replaces an earlier one. */
void add_pending_map(const std::string &file, const std::string &name, const std::string &mapset,
                     bool overwrite);
/* The file of the pending map name (without @mapset) of mapset; empty when
 * there is none. */
std::string pending_map_file(const std::string &name, const std::string &mapset);
/* Puts this process's pending maps in place, in the order they were closed. */
void put_pending_maps_in_place();

/* The file that holds map name of mapset now (arguments as map_path): its
 * pending file while it waits, else map_path's. */
std::string current_map_file(const std::string &name, const std::string &mapset = "");

/* ---- Region ---- */

/* True when the current mapset has a region. */
bool region_is_set();
/* The current mapset's region, with proj and zone of the workspace.
 * Fatal error when none is set or it cannot be read. */
Cell_head read_region();
/* Checks the region (as G_adjust_Cell_head) and stores it as the current
 * mapset's region, whole (readers see the old region or the new one);
 * fatal error, the region left as it was, when it is not a valid region or
 * cannot be written.  It is this process's region (G_get_window) from then
 * on. */
void write_region(const Cell_head &region);

/* ---- Scratch files ---- */

/* A new, empty scratch file in the current mapset's scratch directory
 * (made on demand, mode 0700), created exclusively (mode 0666 less the
 * umask; the directory keeps it private), never through an existing file
 * or link.  suffix (e.g. ".tif") ends its name.
 * The file is removed when the process ends through a fatal error or
 * SIGINT, SIGTERM or SIGHUP, until forget_scratch_file is called. */
std::string new_scratch_file(const std::string &suffix = "");

/* The scratch file at path was renamed into place or removed by its owner:
 * it is no longer removed at a fatal error or signal. */
void forget_scratch_file(const std::string &path);

/* Removes the scratch files of processes that no longer exist from the
 * current mapset's scratch directory. */
void remove_stale_scratch();

}  // namespace lookout
