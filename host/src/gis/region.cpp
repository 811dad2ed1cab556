/*
 * The current region of a mapset: checking it, and keeping it in the
 * mapset's "region" file as "key: value" lines, numbers written with 17
 * significant digits so that they read back exactly; and the region of the
 * process, read once.
 */
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "gis/host_messages.h"
#include "gis/whole_files.h"
#include "lookout/strict_number.h"
#include "lookout/workspace.h"

namespace lookout {

namespace {

std::string region_file() { return current_mapset_dir() + "/region"; }

/* The region of this process, read from the mapset's file once: a run
 * works in one region from start to end, whatever another process sets
 * meanwhile, and what it sets itself is its own.  By file, since a process
 * may move from one workspace or mapset to another (tests do). */
std::mutex process_regions_lock;
std::map<std::string, Cell_head> &process_regions() {
    static std::map<std::string, Cell_head> regions;
    return regions;
}

/* Number of whole cells of size res in extent, at least one: a region 100
 * wide at resolution 30 has 3 columns (of 33.33). */
bool cells_along(double extent, double res, int &count) {
    double n = std::floor(extent / res + 0.5);
    if (n < 1.0) n = 1.0;
    if (n > INT_MAX) return false;
    count = static_cast<int>(n);
    return true;
}

}  // namespace

bool region_is_set() {
    struct stat st;
    return stat(region_file().c_str(), &st) == 0;
}

Cell_head read_region() {
    std::string path = region_file();
    std::ifstream in(path);
    if (!in)
        G_fatal_error(
            host_text("The current region is not set (%s: %s). Set it with "
                      "'lookout-ws region map=NAME' or 'lookout-ws region n= s= e= w= res='"),
            path.c_str(), strerror(errno));
    std::map<std::string, double> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        size_t colon = line.find(':');
        double v = 0.0;
        std::string key = line.substr(0, colon);
        std::string text = colon == std::string::npos ? "" : line.substr(colon + 1);
        size_t start = text.find_first_not_of(' ');
        if (colon == std::string::npos ||
            !parse_strict_double(text.substr(start == std::string::npos ? text.size() : start), v))
            G_fatal_error(host_text("The region file %s is damaged: bad line <%s>"), path.c_str(),
                          line.c_str());
        values[key] = v;
    }
    Cell_head region{};
    struct Field {
        const char *key;
        double *value;
    } fields[] = {{"north", &region.north}, {"south", &region.south},  {"east", &region.east},
                  {"west", &region.west},   {"nsres", &region.ns_res}, {"ewres", &region.ew_res}};
    for (const Field &f : fields) {
        auto it = values.find(f.key);
        if (it == values.end())
            G_fatal_error(host_text("The region file %s is damaged: it has no %s"), path.c_str(),
                          f.key);
        *f.value = it->second;
    }
    region.proj = G_projection();
    region.zone = G_zone();
    if (const char *problem = G_adjust_Cell_head(&region))
        G_fatal_error(host_text("The region in %s is not valid: %s"), path.c_str(), problem);
    return region;
}

void write_region(const Cell_head &region) {
    Cell_head checked = region;
    checked.proj = G_projection();
    checked.zone = G_zone();
    if (const char *problem = G_adjust_Cell_head(&checked))
        G_fatal_error(host_text("Not a valid region: %s"), problem);
    std::string text = format(
        "north: %.17g\nsouth: %.17g\neast: %.17g\nwest: %.17g\n"
        "nsres: %.17g\newres: %.17g\nrows: %d\ncols: %d\n",
        checked.north, checked.south, checked.east, checked.west, checked.ns_res, checked.ew_res,
        checked.rows, checked.cols);
    const std::string path = region_file();
    replace_file(path, text);
    std::lock_guard<std::mutex> guard(process_regions_lock);
    process_regions()[path] = checked;
}

namespace {

Cell_head process_region() {
    const std::string path = region_file();
    {
        std::lock_guard<std::mutex> guard(process_regions_lock);
        auto it = process_regions().find(path);
        if (it != process_regions().end()) return it->second;
    }
    Cell_head region = read_region();
    std::lock_guard<std::mutex> guard(process_regions_lock);
    return process_regions().emplace(path, region).first->second;
}

}  // namespace

}  // namespace lookout

void G_get_window(struct Cell_head *window) { *window = lookout::process_region(); }

const char *G_adjust_Cell_head(struct Cell_head *w) {
    using lookout::host_text;
    if (!std::isfinite(w->north) || !std::isfinite(w->south) || !std::isfinite(w->east) ||
        !std::isfinite(w->west) || !std::isfinite(w->ns_res) || !std::isfinite(w->ew_res))
        return host_text("the bounds and resolutions must be finite numbers");
    if (w->north <= w->south) return host_text("north must be greater than south");
    if (w->east <= w->west) return host_text("east must be greater than west");
    if (w->ns_res <= 0.0) return host_text("the north-south resolution must be positive");
    if (w->ew_res <= 0.0) return host_text("the east-west resolution must be positive");
    if (w->proj == PROJECTION_LL && (w->north > 90.0 || w->south < -90.0))
        return host_text("north and south must lie between -90 and 90 degrees");
    int rows = 0, cols = 0;
    if (!lookout::cells_along(w->north - w->south, w->ns_res, rows))
        return host_text("the region has too many rows");
    if (!lookout::cells_along(w->east - w->west, w->ew_res, cols))
        return host_text("the region has too many columns");
    w->rows = rows;
    w->cols = cols;
    /* The resolutions follow from the bounds and whole cells. */
    w->ns_res = (w->north - w->south) / rows;
    w->ew_res = (w->east - w->west) / cols;
    return nullptr;
}
