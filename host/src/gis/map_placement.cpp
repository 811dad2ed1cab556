/*
 * How a new map gets to its name: its complete file, metadata included, is
 * synced and renamed over the map's file in one step, never replacing a map
 * that appeared meanwhile unless the run overwrites.  A map that a program
 * has closed waits as a pending scratch file while the program writes its
 * metadata by name, and is put in place when the program ends successfully.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gis/host_messages.h"
#include "gis/whole_files.h"
#include "lookout/workspace.h"
#include "raster/kept_open.h"

namespace lookout {

namespace {

struct PendingMap {
    std::string name;
    std::string mapset;
    std::string file;
    bool overwrite;
    pid_t owner; /* a forked child inherits the list but owns none of it */
};

std::mutex pending_lock;

std::vector<PendingMap> &pending() {
    /* Never destroyed: the exit hook may run after static destructors. */
    static auto *maps = new std::vector<PendingMap>;
    return *maps;
}

/* Takes this process's pending maps out of the list, in the order closed. */
std::vector<PendingMap> take_pending() {
    std::lock_guard<std::mutex> guard(pending_lock);
    std::vector<PendingMap> own, others;
    for (PendingMap &m : pending()) (m.owner == getpid() ? own : others).push_back(std::move(m));
    pending() = std::move(others);
    return own;
}

void drop_pending_maps() {
    for (const PendingMap &m : take_pending()) {
        drop_kept(m.file);
        unlink(m.file.c_str());
        forget_scratch_file(m.file);
    }
}

/* exit(0), or a return of 0 from main, puts the pending maps in place; any
 * other status drops them, as a fatal error or a signal would. */
void at_exit(int status, void *) {
    if (status == 0)
        put_pending_maps_in_place();
    else
        drop_pending_maps();
}

/* The rename itself, in the directory's record as well, so that a crash
 * soon after cannot bring the earlier map back. */
void sync_directory(const std::string &path) {
    int fd = open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

void put_map_in_place(const std::string &file, const std::string &name, const std::string &mapset,
                      bool overwrite) {
    const std::string target = map_path(name, mapset);
    close_kept(file);
    if (int err = sync_to_disk(file))
        G_fatal_error(host_text("Cannot write raster map <%s>: %s"), name.c_str(), strerror(err));
    bool placed =
        overwrite ? rename(file.c_str(), target.c_str()) == 0 : rename_no_replace(file, target);
    if (!placed) {
        if (errno == EEXIST)
            G_fatal_error(host_text("Raster map <%s> appeared while this one was being made "
                                    "(by another run?); it is kept. Give --overwrite to "
                                    "replace it"),
                          name.c_str());
        G_fatal_error(host_text("Cannot put raster map <%s> in place: %s"), name.c_str(),
                      strerror(errno));
    }
    forget_scratch_file(file);
    sync_directory(target);
}

void add_pending_map(const std::string &file, const std::string &name, const std::string &mapset,
                     bool overwrite) {
    static std::once_flag hook_installed;
    std::call_once(hook_installed, [] { on_exit(at_exit, nullptr); });

    std::lock_guard<std::mutex> guard(pending_lock);
    std::vector<PendingMap> &maps = pending();
    /* A later map of the same name replaces an earlier one still waiting. */
    for (auto it = maps.begin(); it != maps.end(); ++it)
        if (it->owner == getpid() && it->name == name && it->mapset == mapset) {
            drop_kept(it->file);
            unlink(it->file.c_str());
            forget_scratch_file(it->file);
            maps.erase(it);
            break;
        }
    maps.push_back({name, mapset, file, overwrite, getpid()});
}

std::string pending_map_file(const std::string &name, const std::string &mapset) {
    std::lock_guard<std::mutex> guard(pending_lock);
    for (const PendingMap &m : pending())
        if (m.owner == getpid() && m.name == name && m.mapset == mapset) return m.file;
    return std::string();
}

void put_pending_maps_in_place() {
    /* Taken out first: a failure below ends the process through
     * G_fatal_error, which removes the maps not yet in place with the other
     * scratch files. */
    for (const PendingMap &m : take_pending())
        put_map_in_place(m.file, m.name, m.mapset, m.overwrite);
}

std::string current_map_file(const std::string &name, const std::string &mapset) {
    std::string plain, qualifier;
    if (split_map_name(name, plain, qualifier)) {
        std::string in = !qualifier.empty() ? qualifier
                         : !mapset.empty()  ? mapset
                                            : current_mapset();
        std::string file = pending_map_file(plain, in);
        if (!file.empty()) return file;
    }
    return map_path(name, mapset);
}

}  // namespace lookout
