/*
 * Workspaces and mapsets on disk: making them, finding the current one from
 * the environment, map names and the files they stand for, listing and
 * removing maps.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ogr_spatialref.h>

#include "gdal/gdal_geotiff_keys.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "gis/whole_files.h"
#include "lookout/workspace.h"

namespace lookout {

namespace {

constexpr const char *kCrsFile = "crs.wkt";
/* The same system as GeoTIFF keys, in a one-cell GeoTIFF that other tools
 * open too: new maps are given these keys as they stand, where GDAL would
 * make them anew with PROJ for every map (15-25 ms of each run).  Written
 * once, with the workspace; a workspace without it still works. */
constexpr const char *kCrsKeysFile = "crs.tif";
constexpr const char *kMapSuffix = ".tif";
/* A mapset is a directory of the name, a map a file of the name and the
 * suffix, and a file name may have 255 bytes on the usual file systems. */
constexpr size_t kMaxMapsetName = 255;
constexpr size_t kMaxMapName = kMaxMapsetName - std::char_traits<char>::length(kMapSuffix);
/* Mapsets being made: "<prefix><pid>.<n>" in the workspace, never a legal
 * mapset name. */
constexpr const char *kNewMapsetPrefix = ".new-mapset.";

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string environment_workspace() {
    const char *dir = getenv("LOOKOUT_WORKSPACE");
    std::string path = dir ? dir : "";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string environment_mapset() {
    const char *mapset = getenv("LOOKOUT_MAPSET");
    return mapset && *mapset ? mapset : kBaseMapset;
}

[[noreturn]] void no_workspace(const std::string &why) {
    G_fatal_error(host_text("%s. Make a workspace with 'lookout-ws init DIR --from FILE' and "
                            "then 'export LOOKOUT_WORKSPACE=DIR'."),
                  why.c_str());
}

/* A directory with the mode the umask gives: who may read the workspace is
 * the user's choice. */
void make_directory(const std::string &path) {
    if (mkdir(path.c_str(), 0777) != 0)
        G_fatal_error(host_text("Cannot create directory %s: %s"), path.c_str(), strerror(errno));
}

/* Makes mapset in workspace dir with the region text (none when empty),
 * whole or not at all: it is built in a directory of its own and renamed to
 * its name in one step.  False when a mapset of the name appeared
 * meanwhile. */
bool make_mapset(const std::string &dir, const std::string &mapset, const std::string &region) {
    std::string building = make_building_dir(dir, kNewMapsetPrefix, 0777);
    G_add_error_handler(remove_tree, &building);
    make_directory(building + "/maps");
    std::string scratch = building + "/.scratch";
    if (mkdir(scratch.c_str(), 0700) != 0 || chmod(scratch.c_str(), 0700) != 0)
        G_fatal_error(host_text("Cannot create directory %s: %s"), scratch.c_str(),
                      strerror(errno));
    if (!region.empty()) write_new_file(building + "/region", region);

    const std::string path = dir + "/" + mapset;
    bool made = rename_no_replace(building, path);
    int err = errno;
    G_remove_error_handler(remove_tree, &building);
    if (made) return true;
    remove_tree(&building);
    if ((err == EEXIST || err == ENOTEMPTY) && is_directory(path + "/maps")) return false;
    if (err == EEXIST || err == ENOTEMPTY)
        G_fatal_error(host_text("Cannot create mapset <%s>: %s exists and is not a mapset"),
                      mapset.c_str(), path.c_str());
    G_fatal_error(host_text("Cannot create mapset <%s>: %s"), mapset.c_str(), strerror(err));
}

/* What create_workspace made so far, taken back when it fails. */
struct WorkspaceMade {
    std::string dir; /* when it made the directory */
    std::string crs_file, crs_keys_file;
};

void undo_workspace(void *closure) {
    const WorkspaceMade &made = *static_cast<const WorkspaceMade *>(closure);
    if (!made.crs_keys_file.empty()) unlink(made.crs_keys_file.c_str());
    if (!made.crs_file.empty()) unlink(made.crs_file.c_str());
    if (!made.dir.empty()) rmdir(made.dir.c_str());
}

/* What every map and mapset name keeps to, made before or not: 1 to
 * max_length letters, digits, '_', '-' and '.', not starting with '.'.  The
 * reason, or empty. */
std::string name_problem(const std::string &name, size_t max_length) {
    if (name.empty()) return host_text("it is empty");
    if (name.size() > max_length)
        return format(host_text("it is longer than %zu characters"), max_length);
    if (name[0] == '.') return host_text("it starts with '.'");
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (ok) continue;
        if (c > ' ' && c < 0x7f)
            return format(host_text("it contains the character '%c'; use only letters, digits, "
                                    "'_', '-' and '.'"),
                          c);
        return format(host_text("it contains the byte 0x%02x; use only letters, digits, '_', "
                                "'-' and '.'"),
                      c);
    }
    return std::string();
}

/* A name for something new must not start with '-' as well: command lines
 * read that as a flag.  Maps and mapsets named so before can still be
 * found, listed and removed (after '--' on lookout-ws command lines). */
std::string new_name_problem(const std::string &name, size_t max_length) {
    std::string problem = name_problem(name, max_length);
    if (problem.empty() && name[0] == '-')
        problem = host_text("it starts with '-', which command lines read as a flag");
    return problem;
}

std::string mapset_name_problem(const std::string &name) {
    return name_problem(name, kMaxMapsetName);
}

/* The name of an existing map or mapset; fatal error when illegal. */
void require_legal(const std::string &what, const std::string &name) {
    std::string problem =
        what == "map" ? name_problem(name, kMaxMapName) : mapset_name_problem(name);
    if (!problem.empty())
        G_fatal_error(host_text("Illegal %s name <%s>: %s"), what.c_str(), name.c_str(),
                      problem.c_str());
}

}  // namespace

void create_workspace(const std::string &dir, const std::string &crs_wkt) {
    if (!crs_wkt.empty()) {
        OGRSpatialReference srs;
        if (srs.importFromWkt(crs_wkt.c_str()) != OGRERR_NONE)
            G_fatal_error("%s",
                          host_text("The coordinate system of the new workspace is not valid WKT"));
        /* Maps lie on the ground: heights alone, or the earth-centred X, Y
         * and Z of a geocentric system, place no cell.  A compound system
         * has its horizontal part first. */
        if (!srs.IsProjected() && !srs.IsGeographic() && !srs.IsLocal())
            G_fatal_error(host_text("The coordinate system '%s' is %s; a workspace needs a "
                                    "horizontal one: projected (e.g. EPSG:32633), latitude and "
                                    "longitude (EPSG:4326) or local"),
                          srs.GetName() ? srs.GetName() : host_text("unnamed"),
                          srs.IsVertical()     ? host_text("vertical (heights only)")
                          : srs.IsGeocentric() ? host_text("geocentric (X, Y and Z from the "
                                                           "earth's centre)")
                                               : host_text("not a horizontal one"));
    }
    WorkspaceMade made;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            G_fatal_error(host_text("%s exists and is not a directory; choose a new directory"),
                          dir.c_str());
        DIR *d = opendir(dir.c_str());
        if (!d)
            G_fatal_error(host_text("Cannot read directory %s: %s"), dir.c_str(), strerror(errno));
        bool empty = true;
        while (struct dirent *ent = readdir(d))
            if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) empty = false;
        closedir(d);
        if (!empty)
            G_fatal_error(host_text("%s exists and is not empty; choose a new directory"),
                          dir.c_str());
    } else {
        make_directory(dir);
        made.dir = dir;
    }
    G_add_error_handler(undo_workspace, &made);
    write_new_file(dir + "/" + kCrsFile, crs_wkt.empty() ? "" : crs_wkt + "\n");
    made.crs_file = dir + "/" + kCrsFile;
    if (!crs_wkt.empty()) {
        gdal_setup();
        made.crs_keys_file = dir + "/" + kCrsKeysFile;
        if (!write_geotiff_keys_file(made.crs_keys_file, crs_wkt)) made.crs_keys_file.clear();
    }
    /* A fresh mapset has a region of one unit cell, as a blank canvas; the
     * workspace tool sets a real one from the first map. */
    std::string region =
        "north: 1\nsouth: 0\neast: 1\nwest: 0\nnsres: 1\newres: 1\nrows: 1\ncols: 1\n";
    if (!make_mapset(dir, kBaseMapset, region))
        G_fatal_error(host_text("Cannot create workspace %s: another program is making one there"),
                      dir.c_str());
    G_remove_error_handler(undo_workspace, &made);
}

bool create_mapset(const std::string &mapset) {
    std::string problem = new_name_problem(mapset, kMaxMapsetName);
    if (!problem.empty())
        G_fatal_error(host_text("Illegal mapset name <%s>: %s"), mapset.c_str(), problem.c_str());
    if (mapset_exists(mapset)) return false;
    std::ifstream in(mapset_dir(kBaseMapset) + "/region");
    std::stringstream region;
    if (in) region << in.rdbuf();
    return make_mapset(workspace_dir(), mapset, region.str());
}

namespace {

/* What is wrong with $LOOKOUT_WORKSPACE; empty when nothing is.  A
 * workspace that is there but cannot be read is told apart from none at
 * all: making one is no remedy for it. */
struct WorkspaceTrouble {
    std::string reason;
    bool unreadable = false;
};

WorkspaceTrouble workspace_trouble() {
    const std::string dir = environment_workspace();
    const std::string crs = dir + "/" + kCrsFile;
    struct stat st;
    if (dir.empty()) return {host_text("LOOKOUT_WORKSPACE is not set"), false};
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {format(host_text("The workspace %s (LOOKOUT_WORKSPACE) does not exist"),
                           dir.c_str()),
                    false};
        return {format(host_text("The workspace %s (LOOKOUT_WORKSPACE) cannot be read: %s"),
                       dir.c_str(), strerror(errno)),
                true};
    }
    if (!S_ISDIR(st.st_mode))
        return {format(host_text("The workspace %s (LOOKOUT_WORKSPACE) is a file, not a "
                                 "workspace directory"),
                       dir.c_str()),
                false};
    if (access(dir.c_str(), R_OK | X_OK) != 0)
        return {format(host_text("The workspace %s (LOOKOUT_WORKSPACE) cannot be read: %s"),
                       dir.c_str(), strerror(errno)),
                true};
    if (lstat(crs.c_str(), &st) != 0 && errno == ENOENT)
        return {format(host_text("%s (LOOKOUT_WORKSPACE) is not a workspace: it has no %s"),
                       dir.c_str(), kCrsFile),
                false};
    /* There is a crs.wkt, maybe a link to nowhere or to itself. */
    const char *reason = nullptr;
    if (stat(crs.c_str(), &st) != 0 || access(crs.c_str(), R_OK) != 0)
        reason = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = S_ISDIR(st.st_mode) ? strerror(EISDIR) : host_text("it is not a regular file");
    if (reason)
        return {format(host_text("The coordinate system file %s of the workspace cannot be "
                                 "read: %s"),
                       crs.c_str(), reason),
                true};
    return {};
}

}  // namespace

bool workspace_is_set(std::string *why) {
    const WorkspaceTrouble trouble = workspace_trouble();
    if (why) *why = trouble.reason;
    return trouble.reason.empty();
}

std::string workspace_dir() {
    const WorkspaceTrouble trouble = workspace_trouble();
    if (trouble.unreadable) G_fatal_error("%s", trouble.reason.c_str());
    if (!trouble.reason.empty()) no_workspace(trouble.reason);
    return environment_workspace();
}

namespace {

/* The text of the workspace file at path, without its line end; false with
 * errno set when it cannot be read. */
bool read_crs_file(const std::string &path, std::string &wkt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    wkt.clear();
    char buf[8192];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (got == 0) break;
        wkt.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    while (!wkt.empty() && isspace(static_cast<unsigned char>(wkt.back()))) wkt.pop_back();
    return true;
}

}  // namespace

std::string workspace_crs_wkt() {
    std::string path = workspace_dir() + "/" + kCrsFile, wkt;
    if (!read_crs_file(path, wkt))
        G_fatal_error(
            host_text("The coordinate system file %s of the workspace cannot be read: %s"),
            path.c_str(), strerror(errno));
    return wkt;
}

std::string workspace_crs_keys_file() {
    const std::string path = workspace_dir() + "/" + kCrsKeysFile;
    return is_regular_file(path) ? path : std::string();
}

std::string current_mapset() {
    std::string mapset = environment_mapset();
    std::string problem = mapset_name_problem(mapset);
    if (!problem.empty())
        G_fatal_error(host_text("LOOKOUT_MAPSET <%s> is not a legal mapset name: %s"),
                      mapset.c_str(), problem.c_str());
    if (!mapset_exists(mapset))
        G_fatal_error(host_text("Mapset <%s> (LOOKOUT_MAPSET) does not exist in workspace %s"),
                      mapset.c_str(), workspace_dir().c_str());
    return mapset;
}

std::string current_mapset_dir() { return mapset_dir(current_mapset()); }

std::string mapset_dir(const std::string &mapset) {
    require_legal("mapset", mapset);
    return workspace_dir() + "/" + mapset;
}

bool mapset_exists(const std::string &mapset) {
    if (!mapset_name_problem(mapset).empty()) return false;
    return is_directory(mapset_dir(mapset) + "/maps");
}

std::vector<std::string> search_path() {
    std::vector<std::string> path{current_mapset()};
    if (path[0] != kBaseMapset && mapset_exists(kBaseMapset)) path.push_back(kBaseMapset);
    return path;
}

std::string map_name_problem(const std::string &name) {
    return new_name_problem(name, kMaxMapName);
}

std::string map_file_problem(const std::string &name) {
    const std::string dir = current_mapset_dir() + "/maps";
    const std::string file = name + kMapSuffix;
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && file.size() > static_cast<size_t>(name_max))
        return format(host_text("its file name %s would be longer than the %ld bytes this file "
                                "system allows"),
                      file.c_str(), name_max);
    long path_max = pathconf(dir.c_str(), _PC_PATH_MAX);
    if (path_max <= 0) path_max = PATH_MAX;
    const size_t path = dir.size() + 1 + file.size();
    if (path >= static_cast<size_t>(path_max))
        return format(host_text("the path of its file would be %zu bytes long, more than the %ld "
                                "a path may have; use a shorter name or a workspace higher up"),
                      path, path_max - 1);
    return std::string();
}

bool split_map_name(const std::string &qualified, std::string &name, std::string &mapset) {
    size_t at = qualified.find('@');
    if (at == std::string::npos) {
        name = qualified;
        mapset.clear();
        return true;
    }
    if (qualified.find('@', at + 1) != std::string::npos || at == 0 || at + 1 == qualified.size())
        return false;
    name = qualified.substr(0, at);
    mapset = qualified.substr(at + 1);
    return true;
}

std::string map_path(const std::string &qualified, const std::string &mapset) {
    std::string name, qualifier;
    if (!split_map_name(qualified, name, qualifier))
        G_fatal_error(host_text("Illegal map name <%s>: use name or name@mapset"),
                      qualified.c_str());
    if (!qualifier.empty() && !mapset.empty() && qualifier != mapset)
        G_fatal_error(host_text("Map <%s> does not name mapset <%s>"), qualified.c_str(),
                      mapset.c_str());
    require_legal("map", name);
    std::string in = !qualifier.empty() ? qualifier : !mapset.empty() ? mapset : current_mapset();
    return mapset_dir(in) + "/maps/" + name + kMapSuffix;
}

std::string find_map(const std::string &qualified, const std::string &mapset) {
    std::string name, qualifier;
    if (!split_map_name(qualified, name, qualifier) || !name_problem(name, kMaxMapName).empty())
        return std::string();
    std::vector<std::string> where;
    if (!qualifier.empty()) {
        if (!mapset.empty() && mapset != qualifier) return std::string();
        where.push_back(qualifier);
    } else if (!mapset.empty()) {
        where.push_back(mapset);
    } else {
        where = search_path();
    }
    for (const std::string &m : where)
        if (mapset_exists(m) && is_regular_file(current_map_file(name, m))) return m;
    return std::string();
}

std::vector<MapEntry> list_maps() {
    std::vector<MapEntry> maps;
    for (const std::string &mapset : search_path()) {
        std::string dir = mapset_dir(mapset) + "/maps";
        DIR *d = opendir(dir.c_str());
        if (!d)
            G_fatal_error(host_text("Cannot read directory %s: %s"), dir.c_str(), strerror(errno));
        std::vector<std::string> names;
        const size_t suffix_len = strlen(kMapSuffix);
        while (struct dirent *ent = readdir(d)) {
            std::string file = ent->d_name;
            if (file.size() <= suffix_len ||
                file.compare(file.size() - suffix_len, suffix_len, kMapSuffix) != 0)
                continue;
            std::string name = file.substr(0, file.size() - suffix_len);
            if (name_problem(name, kMaxMapName).empty() && is_regular_file(dir + "/" + file))
                names.push_back(name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (auto &name : names) maps.push_back({name, mapset});
    }
    return maps;
}

bool remove_map(const std::string &qualified) {
    std::string name, qualifier;
    if (!split_map_name(qualified, name, qualifier))
        G_fatal_error(host_text("Illegal map name <%s>: use name or name@mapset"),
                      qualified.c_str());
    std::string current = current_mapset();
    if (!qualifier.empty() && qualifier != current)
        G_fatal_error(host_text("Map <%s> is not in the current mapset <%s>; only maps of the "
                                "current mapset can be removed"),
                      qualified.c_str(), current.c_str());
    std::string path = map_path(name, current);
    if (unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        G_fatal_error(host_text("Cannot remove %s: %s"), path.c_str(), strerror(errno));
    }
    /* Metadata GDAL could not keep inside the file lives beside it. */
    unlink((path + ".aux.xml").c_str());
    return true;
}

}  // namespace lookout
