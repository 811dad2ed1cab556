/*
 * Map metadata in the map's GeoTIFF: the keys, statistics, title and units,
 * and opening a map to read or change them.
 */
#include "raster/map_metadata.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gdal/gdal_map_items.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "gis/interned_text.h"
#include "lookout/workspace.h"
#include "raster/kept_open.h"
#include "raster/map_files.h"

namespace lookout {

namespace {

constexpr const char *kNullCount = "NULL_COUNT";
constexpr const char *kTitle = "TITLE";
constexpr const char *kCatTitle = "CATEGORY_TITLE";
constexpr const char *kCatFormat = "CATEGORY_FORMAT";
constexpr const char *kCatCoefficients = "CATEGORY_COEFFICIENTS";
// The two prefixes ending in an underscore are completed by numbered() with a count from 1, so the
// first label is CATEGORY_LABEL_1. Writers and readers must build the key the same way.
constexpr const char *kCatLabel = "CATEGORY_LABEL_";
constexpr const char *kHistoryLine = "HISTORY_LINE_";

struct HistoryField {
    const char *key;
    std::string History::*field;
};
// write_history and read_history both loop over this table, so a field added here is stored and
// read back without touching either.
const HistoryField kHistoryFields[] = {
    {"HISTORY_MAPID", &History::mapid},       {"HISTORY_TITLE", &History::title},
    {"HISTORY_MAPSET", &History::mapset},     {"HISTORY_CREATOR", &History::creator},
    {"HISTORY_MAPTYPE", &History::maptype},   {"HISTORY_DATSRC_1", &History::datsrc_1},
    {"HISTORY_DATSRC_2", &History::datsrc_2}, {"HISTORY_KEYWORDS", &History::keywords},
};

using Of = MapItems::Of;

// A missing item and an empty one look alike here; callers that must tell them apart ask
// items.item() themselves.
std::string item(const MapItems &items, const char *key) {
    return items.item(Of::dataset, key).value_or("");
}

/* Drops every item whose key starts with prefix, so that a shorter list
 * written over a longer one leaves nothing of it behind. */
void remove_numbered(MapItems &items, const char *prefix) {
    // keys() returns a vector of its own, so removing items does not disturb the loop.
    for (const std::string &k : items.keys(Of::dataset))
        if (k.rfind(prefix, 0) == 0) items.set_item(Of::dataset, k, "");
}

/* A number as printf prints it with format, in the C locale of the
 * program. */
std::string printed(const char *format, double v) {
    // The longest number asked for, a double in %.17g, takes 24 characters, so 64 leave ample
    // room.
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

/* The first number of text, and where it ends. */
double number_at(const std::string &text, size_t &at) {
    const char *from = text.c_str() + at;
    char *end = nullptr;
    const double v = std::strtod(from, &end);
    // When no number is found strtod sets end to from and at does not move, which is how read_cats
    // notices the failure. Leading blanks are skipped by strtod.
    at += static_cast<size_t>(end - from);
    return v;
}

std::string numbered(const char *prefix, size_t n) { return prefix + std::to_string(n); }

}  // namespace

void write_statistics(MapItems &items, const CellStats &stats) {
    for (const auto &[key, value] : stats.items()) items.set_item(Of::band, key, value);
}

// NULL_COUNT marks that statistics exist: without it the result is false and the outputs stay
// untouched. The range needs both minimum and maximum; otherwise has_range is false and min and
// max are mere zeros.
bool read_statistics(const MapItems &items, bool &has_range, double &min, double &max,
                     std::int64_t &nulls) {
    const std::optional<std::string> count = items.item(Of::band, kNullCount);
    if (!count) return false;
    nulls = std::strtoll(count->c_str(), nullptr, 10);
    const std::optional<std::string> lo = items.item(Of::band, "STATISTICS_MINIMUM");
    const std::optional<std::string> hi = items.item(Of::band, "STATISTICS_MAXIMUM");
    has_range = lo && hi;
    min = has_range ? std::strtod(lo->c_str(), nullptr) : 0.0;
    max = has_range ? std::strtod(hi->c_str(), nullptr) : 0.0;
    return true;
}

void write_title(MapItems &items, const std::string &title) {
    items.set_item(Of::dataset, kTitle, title);
}

std::string read_title(const MapItems &items) { return item(items, kTitle); }

void write_cats(MapItems &items, const Categories &cats) {
    items.set_item(Of::dataset, kCatTitle, cats.title);
    items.set_item(Of::dataset, kCatFormat, cats.fmt);
    // Written even when there are no labels, since read_cats takes this item as the sign that the
    // map has categories. Nine digits bring a float back exactly.
    items.set_item(Of::dataset, kCatCoefficients,
                   printed("%.9g", cats.m1) + printed(" %.9g", cats.a1) +
                       printed(" %.9g", cats.m2) + printed(" %.9g", cats.a2));
    // Must come before the loop below, or it would remove the labels just written.
    remove_numbered(items, kCatLabel);
    // A value of 3 labelled "forest" is stored as CATEGORY_LABEL_1 = "3 forest". As the value is
    // always printed, a label without text still gives a non-empty item and leaves no gap in the
    // numbering.
    for (size_t i = 0; i < cats.labels.size(); i++)
        items.set_item(Of::dataset, numbered(kCatLabel, i + 1),
                       printed("%.17g ", cats.labels[i].first) + cats.labels[i].second);
}

bool read_cats(const MapItems &items, Categories &cats) {
    cats = Categories{};
    const std::optional<std::string> coef = items.item(Of::dataset, kCatCoefficients);
    if (!coef) return false;
    cats.title = item(items, kCatTitle);
    cats.fmt = item(items, kCatFormat);
    double c[4];
    size_t at = 0, given = 0;
    for (; given < 4; given++) {
        const size_t before = at;
        c[given] = number_at(*coef, at);
        if (at == before) break;
    }
    // The coefficients are taken all together or not at all: "1 0 0" or a text with something
    // after the fourth number leaves the defaults of Categories, and the labels are still read.
    if (given == 4 && coef->find_first_not_of(" \t", at) == std::string::npos) {
        cats.m1 = static_cast<float>(c[0]);
        cats.a1 = static_cast<float>(c[1]);
        cats.m2 = static_cast<float>(c[2]);
        cats.a2 = static_cast<float>(c[3]);
    }
    // The numbering has no stored length; the first missing number ends the list.
    for (size_t i = 1;; i++) {
        const std::optional<std::string> label = items.item(Of::dataset, numbered(kCatLabel, i));
        if (!label) break;
        size_t at_label = 0;
        const double value = number_at(*label, at_label);
        // Skips just the one separating space, so blanks that begin the label itself are kept.
        if (at_label < label->size() && (*label)[at_label] == ' ') at_label++;
        cats.labels.emplace_back(value, label->substr(at_label));
    }
    return true;
}

void write_history(MapItems &items, const History &hist) {
    // An empty field removes its item, so nothing of an earlier history shows through.
    for (const HistoryField &f : kHistoryFields) items.set_item(Of::dataset, f.key, hist.*f.field);
    remove_numbered(items, kHistoryLine);
    for (size_t i = 0; i < hist.lines.size(); i++)
        items.set_item(Of::dataset, numbered(kHistoryLine, i + 1), hist.lines[i]);
}

// True when at least one field is not empty or there is a first line; hist is reset either way.
bool read_history(const MapItems &items, History &hist) {
    hist = History{};
    bool any = false;
    for (const HistoryField &f : kHistoryFields) {
        hist.*f.field = item(items, f.key);
        any = any || !(hist.*f.field).empty();
    }
    for (size_t i = 1;; i++) {
        const std::optional<std::string> line = items.item(Of::dataset, numbered(kHistoryLine, i));
        if (!line) break;
        hist.lines.push_back(*line);
        any = true;
    }
    return any;
}

namespace {

// A map that kept_open already holds is used as it is, and opened stays empty; otherwise the file
// is opened here and owned by the result. finish_update tells the two apart by opened.
MapDataset map_dataset(const std::string &path, bool update) {
    MapDataset map;
    map.items = kept_open(path);
    if (!map.items) {
        // On the heap, so that items still points to the object after the MapDataset is moved.
        map.opened = std::make_unique<GdalMapFile>(open_map_file(path, update));
        map.items = map.opened.get();
    }
    return map;
}

}  // namespace

// Looks in the current mapset alone, unlike open_for_reading, which goes through locate_map.
MapDataset open_for_update(const char *name) {
    std::string mapset = current_mapset();
    std::string path = current_map_file(name ? name : "", mapset);
    if (access(path.c_str(), F_OK) != 0)
        G_fatal_error(host_text("Raster map <%s> not found in the current mapset <%s>"), name,
                      mapset.c_str());
    return map_dataset(path, true);
}

void finish_update(MapDataset map, const char *name) {
    // A kept-open map is not closed here: the change stays in its items, and closing is left to
    // its holder.
    if (map.opened) close_with_metadata(*map.opened, name);
}

MapDataset open_for_reading(const char *name, const char *mapset) {
    return map_dataset(locate_map(name, mapset).path, false);
}

}  // namespace lookout

using namespace lookout;

void Rast_put_cell_title(const char *name, const char *title) {
    MapDataset map = open_for_update(name);
    // An empty title removes the item, so a null title clears it.
    write_title(*map, title ? title : "");
    finish_update(std::move(map), name);
}

void Rast_write_units(const char *name, const char *units) {
    MapDataset map = open_for_update(name);
    map->set_units(units ? units : "");
    finish_update(std::move(map), name);
}

const char *Rast_read_units(const char *name, const char *mapset) {
    // Copied into a string because the MapDataset is a temporary that ends with this statement.
    // The string ends on return too, hence the pointer from intern; a map without units gives
    // null, not "".
    const std::string units = open_for_reading(name, mapset)->units();
    return units.empty() ? nullptr : intern(units);
}
