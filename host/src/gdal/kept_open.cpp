/* The datasets of closed maps that wait to be put in place. */
#include "gdal/kept_open.h"

#include <map>
#include <mutex>

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"

namespace lookout {

namespace {

struct Kept {
    std::string name;
    GDALDatasetUniquePtr ds;
};

std::mutex kept_lock;

std::map<std::string, Kept> &kept() {
    /* Never destroyed: after a fatal error the datasets are left to the
     * process's end, not closed by static destructors after GDAL's. */
    static auto *datasets = new std::map<std::string, Kept>;
    return *datasets;
}

/* Takes the dataset kept for path out of the list (empty when none). */
Kept take(const std::string &path) {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto it = kept().find(path);
    if (it == kept().end()) return Kept{};
    Kept k = std::move(it->second);
    kept().erase(it);
    return k;
}

}  // namespace

void keep_open(const std::string &path, const std::string &name, GDALDatasetUniquePtr ds) {
    std::lock_guard<std::mutex> guard(kept_lock);
    kept()[path] = Kept{name, std::move(ds)};
}

GDALDataset *kept_open(const std::string &path) {
    std::lock_guard<std::mutex> guard(kept_lock);
    auto it = kept().find(path);
    return it == kept().end() ? nullptr : it->second.ds.get();
}

void close_with_metadata(GDALDatasetUniquePtr ds, const std::string &name) {
    CPLErrorReset();
    GDALClose(GDALDataset::ToHandle(ds.release()));
    if (CPLGetLastErrorType() >= CE_Failure)
        gdal_fatal(format(host_text("Cannot store the metadata of raster map <%s>"), name.c_str()));
}

void close_kept(const std::string &path) {
    Kept k = take(path);
    if (k.ds) close_with_metadata(std::move(k.ds), k.name);
}

void drop_kept(const std::string &path) {
    Kept k = take(path);
    if (k.ds) GDALClose(GDALDataset::ToHandle(k.ds.release()));
}

}  // namespace lookout
