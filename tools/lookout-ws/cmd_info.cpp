// lookout-ws info: what a user needs to know about one map.
#include <cstdio>
#include <string>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"
#include "crs_text.h"
#include "number_text.h"
#include "region_text.h"

namespace lookout::ws {

// Prints one map's description to stdout from a single MapInfo that map_info fills, in a fixed
// order from identity and grid through values and categories to history. Labels are padded so that
// the values start in one column. The two helpers format range values by cell type and leave out
// empty history fields. History comes last because a map without one ends the command early.
static const CommandSyntax kInfo = {
    "info",
    "Usage: lookout-ws info NAME\n"
    "\n"
    "Describes map NAME (or NAME@MAPSET): its file, coordinate system, grid,\n"
    "cell type, value range and null cells, title, units, category format\n"
    "and history.\n",
    /*words*/ {"NAME"},
    /*keys*/ {},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

namespace {

// MapInfo's range is passed as double for every cell type. An FCELL value is narrowed back to
// float first, because 0.1f widened to double is about 0.100000001490116 and would show digits the
// cell never had.
std::string value_text(const MapInfo &map, double value) {
    if (map.type == FCELL_TYPE) return float_text(static_cast<float>(value));
    return number_text(value);
}

void print_field(const char *label, const std::string &value) {
    if (!value.empty()) std::printf("  %-10s %s\n", label, value.c_str());
}

}  // namespace

int cmd_info(int argc, char **argv) {
    CommandLine line = parse_command_line(kInfo, argc, argv);
    MapInfo map = map_info(line.words[0]);

    std::printf("map:        %s@%s\n", map.name.c_str(), map.mapset.c_str());
    std::printf("file:       %s\n", map.path.c_str());
    std::printf("crs:        %s\n", crs_description(workspace_crs_wkt()).c_str());
    print_grid(stdout, map.grid);
    std::printf("type:       %s\n", map_type_name(map.type));
    // The minimum and maximum are read only when has_range is set; without it every cell is null.
    if (map.has_range)
        std::printf("range:      %s to %s\n", value_text(map, map.min).c_str(),
                    value_text(map, map.max).c_str());
    else
        std::printf("range:      none (every cell is null)\n");
    // Widened before the multiplication: 50000 x 50000 cells is 2500000000, more than a 32-bit int
    // holds.
    long long cells = static_cast<long long>(map.grid.rows) * map.grid.cols;
    std::printf("nulls:      %lld of %lld cells\n", static_cast<long long>(map.null_count), cells);
    // The padding is printed only when there is a title, so an empty one leaves no trailing
    // blanks.
    std::printf("title:%s%s\n", map.title.empty() ? "" : "      ", map.title.c_str());
    std::printf("units:%s%s\n", map.units.empty() ? "" : "      ", map.units.c_str());
    if (map.has_cats && !map.cats.fmt.empty())
        std::printf("categories: \"%s\" (%s %s %s %s)\n", map.cats.fmt.c_str(),
                    float_text(map.cats.m1).c_str(), float_text(map.cats.a1).c_str(),
                    float_text(map.cats.m2).c_str(), float_text(map.cats.a2).c_str());
    else if (map.cats.labels.empty())
        std::printf("categories: none\n");
    else
        std::printf("categories:\n");
    // Runs after all three branches above: labels also follow a category format, and with "none"
    // the list is empty.
    for (const auto &label : map.cats.labels)
        std::printf("  %s: %s\n", number_text(label.first).c_str(), label.second.c_str());
    if (!map.has_history) {
        std::printf("history:    none\n");
        return 0;
    }
    const History &hist = map.history;
    std::printf("history:\n");
    print_field("created:", hist.mapid);
    print_field("title:", hist.title);
    print_field("mapset:", hist.mapset);
    print_field("creator:", hist.creator);
    print_field("type:", hist.maptype);
    print_field("source:", hist.datsrc_1);
    // The empty label is still padded to ten columns, which lines this up under the first source
    // line.
    print_field("", hist.datsrc_2);
    print_field("keywords:", hist.keywords);
    for (const std::string &comment : hist.lines) std::printf("  %s\n", comment.c_str());
    return 0;
}

}  // namespace lookout::ws
