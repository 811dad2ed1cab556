/* The files of closed maps that wait to be put in place. */
#include "raster/kept_open.h"

#include <map>
#include <mutex>

#include "gis/host_messages.h"
#include "lookout/gis.h"

namespace lookout {

namespace {

struct Kept {
    std::string name;
    std::unique_ptr<MapFileItems> file;
};

std::mutex kept_lock;

std::map<std::string, Kept> &kept() {
    /* Never destroyed: after a fatal error the files are left to the
     * process's end, not closed by static destructors after GDAL's. */
    static auto *files = new std::map<std::string, Kept>;
    return *files;
}

/* Takes the file kept for path out of the list (empty when none). */
Kept take(const std::string &path) {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto it = kept().find(path);
    if (it == kept().end()) return Kept{};
    Kept k = std::move(it->second);
    kept().erase(it);
    return k;
}

}  // namespace

void keep_open(const std::string &path, const std::string &name,
               std::unique_ptr<MapFileItems> file) {
    std::lock_guard<std::mutex> guard(kept_lock);
    kept()[path] = Kept{name, std::move(file)};
}

MapFileItems *kept_open(const std::string &path) {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto it = kept().find(path);
    return it == kept().end() ? nullptr : it->second.file.get();
}

void close_with_metadata(MapFileItems &file, const std::string &name) {
    const std::string failure = file.close();
    if (failure.empty()) return;
    const std::string what =
        format(host_text("Cannot store the metadata of raster map <%s>"), name.c_str());
    G_fatal_error("%s: %s", what.c_str(), failure.c_str());
}

void close_kept(const std::string &path) {
    Kept k = take(path);
    if (k.file) close_with_metadata(*k.file, k.name);
}

void drop_kept(const std::string &path) {
    Kept k = take(path);
    if (k.file) k.file->close();
}

}  // namespace lookout
