/*
 * Map metadata in the map's GeoTIFF: the keys, statistics, title and units,
 * and opening a map to read or change them.
 */
#include "raster/map_metadata.h"

#include <cpl_string.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "gdal/gdal_support.h"
#include "gdal/kept_open.h"
#include "gis/host_messages.h"
#include "gis/interned_text.h"
#include "lookout/workspace.h"
#include "raster/map_files.h"

namespace lookout {

namespace {

constexpr const char *kNullCount = "NULL_COUNT";
constexpr const char *kTitle = "TITLE";
constexpr const char *kCatTitle = "CATEGORY_TITLE";
constexpr const char *kCatFormat = "CATEGORY_FORMAT";
constexpr const char *kCatCoefficients = "CATEGORY_COEFFICIENTS";
constexpr const char *kCatLabel = "CATEGORY_LABEL_";
constexpr const char *kHistoryLine = "HISTORY_LINE_";

struct HistoryField {
    const char *key;
    std::string History::*field;
};
const HistoryField kHistoryFields[] = {
    {"HISTORY_MAPID", &History::mapid},       {"HISTORY_TITLE", &History::title},
    {"HISTORY_MAPSET", &History::mapset},     {"HISTORY_CREATOR", &History::creator},
    {"HISTORY_MAPTYPE", &History::maptype},   {"HISTORY_DATSRC_1", &History::datsrc_1},
    {"HISTORY_DATSRC_2", &History::datsrc_2}, {"HISTORY_KEYWORDS", &History::keywords},
};

std::string item(GDALMajorObject &obj, const char *key) {
    const char *v = obj.GetMetadataItem(key);
    return v ? v : "";
}

void set_item(GDALMajorObject &obj, const char *key, const std::string &value) {
    obj.SetMetadataItem(key, value.empty() ? nullptr : value.c_str());
}

/* Drops every item whose key starts with prefix, so that a shorter list
 * written over a longer one leaves nothing of it behind. */
void remove_numbered(GDALMajorObject &obj, const char *prefix) {
    std::vector<std::string> keys;
    for (char **md = obj.GetMetadata(); md && *md; md++) {
        std::string entry = *md;
        if (entry.rfind(prefix, 0) == 0) keys.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string &k : keys) obj.SetMetadataItem(k.c_str(), nullptr);
}

std::string numbered(const char *prefix, size_t n) { return prefix + std::to_string(n); }

}  // namespace

void write_statistics(GDALRasterBand &band, const CellStats &stats) {
    if (stats.seen) {
        band.SetStatistics(stats.min, stats.max, stats.mean(), stats.stddev());
        /* SetStatistics keeps 14 digits; the range must read back exact. */
        band.SetMetadataItem("STATISTICS_MINIMUM", CPLSPrintf("%.17g", stats.min));
        band.SetMetadataItem("STATISTICS_MAXIMUM", CPLSPrintf("%.17g", stats.max));
        double valid = 100.0 * static_cast<double>(stats.cells - stats.nulls) /
                       static_cast<double>(stats.cells);
        band.SetMetadataItem("STATISTICS_VALID_PERCENT", CPLSPrintf("%.17g", valid));
    }
    band.SetMetadataItem(kNullCount, CPLSPrintf("%" PRId64, stats.nulls));
}

bool read_statistics(GDALRasterBand &band, bool &has_range, double &min, double &max,
                     std::int64_t &nulls) {
    const char *count = band.GetMetadataItem(kNullCount);
    if (!count) return false;
    nulls = std::strtoll(count, nullptr, 10);
    const char *lo = band.GetMetadataItem("STATISTICS_MINIMUM");
    const char *hi = band.GetMetadataItem("STATISTICS_MAXIMUM");
    has_range = lo && hi;
    min = has_range ? CPLAtof(lo) : 0.0;
    max = has_range ? CPLAtof(hi) : 0.0;
    return true;
}

void write_title(GDALDataset &ds, const std::string &title) { set_item(ds, kTitle, title); }

std::string read_title(GDALDataset &ds) { return item(ds, kTitle); }

void write_cats(GDALDataset &ds, const Categories &cats) {
    set_item(ds, kCatTitle, cats.title);
    set_item(ds, kCatFormat, cats.fmt);
    set_item(ds, kCatCoefficients,
             CPLSPrintf("%.9g %.9g %.9g %.9g", cats.m1, cats.a1, cats.m2, cats.a2));
    remove_numbered(ds, kCatLabel);
    for (size_t i = 0; i < cats.labels.size(); i++)
        ds.SetMetadataItem(
            numbered(kCatLabel, i + 1).c_str(),
            CPLSPrintf("%.17g %s", cats.labels[i].first, cats.labels[i].second.c_str()));
}

bool read_cats(GDALDataset &ds, Categories &cats) {
    cats = Categories{};
    const char *coef = ds.GetMetadataItem(kCatCoefficients);
    if (!coef) return false;
    cats.title = item(ds, kCatTitle);
    cats.fmt = item(ds, kCatFormat);
    CPLStringList c(CSLTokenizeString(coef));
    if (c.size() == 4) {
        cats.m1 = static_cast<float>(CPLAtof(c[0]));
        cats.a1 = static_cast<float>(CPLAtof(c[1]));
        cats.m2 = static_cast<float>(CPLAtof(c[2]));
        cats.a2 = static_cast<float>(CPLAtof(c[3]));
    }
    for (size_t i = 1;; i++) {
        const char *label = ds.GetMetadataItem(numbered(kCatLabel, i).c_str());
        if (!label) break;
        char *end = nullptr;
        double value = std::strtod(label, &end);
        cats.labels.emplace_back(value, *end == ' ' ? end + 1 : end);
    }
    return true;
}

void write_history(GDALDataset &ds, const History &hist) {
    for (const HistoryField &f : kHistoryFields) set_item(ds, f.key, hist.*f.field);
    remove_numbered(ds, kHistoryLine);
    for (size_t i = 0; i < hist.lines.size(); i++)
        ds.SetMetadataItem(numbered(kHistoryLine, i + 1).c_str(), hist.lines[i].c_str());
}

bool read_history(GDALDataset &ds, History &hist) {
    hist = History{};
    bool any = false;
    for (const HistoryField &f : kHistoryFields) {
        hist.*f.field = item(ds, f.key);
        any = any || !(hist.*f.field).empty();
    }
    for (size_t i = 1;; i++) {
        const char *line = ds.GetMetadataItem(numbered(kHistoryLine, i).c_str());
        if (!line) break;
        hist.lines.emplace_back(line);
        any = true;
    }
    return any;
}

namespace {

MapDataset map_dataset(const std::string &path, bool update) {
    MapDataset map;
    map.ds = kept_open(path);
    if (!map.ds) {
        map.opened = open_map_file(path, update);
        map.ds = map.opened.get();
    }
    return map;
}

}  // namespace

MapDataset open_for_update(const char *name) {
    std::string mapset = current_mapset();
    std::string path = current_map_file(name ? name : "", mapset);
    if (access(path.c_str(), F_OK) != 0)
        G_fatal_error(host_text("Raster map <%s> not found in the current mapset <%s>"), name,
                      mapset.c_str());
    return map_dataset(path, true);
}

void finish_update(MapDataset map, const char *name) {
    if (map.opened) close_with_metadata(std::move(map.opened), name);
}

MapDataset open_for_reading(const char *name, const char *mapset) {
    return map_dataset(locate_map(name, mapset).path, false);
}

}  // namespace lookout

using namespace lookout;

void Rast_put_cell_title(const char *name, const char *title) {
    MapDataset ds = open_for_update(name);
    write_title(*ds, title ? title : "");
    finish_update(std::move(ds), name);
}

const char *Rast_get_cell_title(const char *name, const char *mapset) {
    return intern(read_title(*open_for_reading(name, mapset)));
}

void Rast_write_units(const char *name, const char *units) {
    MapDataset ds = open_for_update(name);
    ds->GetRasterBand(1)->SetUnitType(units ? units : "");
    finish_update(std::move(ds), name);
}

const char *Rast_read_units(const char *name, const char *mapset) {
    MapDataset ds = open_for_reading(name, mapset);
    const char *units = ds->GetRasterBand(1)->GetUnitType();
    return units && *units ? intern(units) : nullptr;
}
