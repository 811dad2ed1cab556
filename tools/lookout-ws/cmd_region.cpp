// lookout-ws region: prints the current region, or sets it from a map's
// grid and/or explicit bounds and resolutions, then prints it.
#include <cstdio>
#include <string>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"
#include "crs_text.h"
#include "region_text.h"

namespace lookout::ws {

static const CommandSyntax kRegion = {
    "region",
    "Usage: lookout-ws region [map=NAME] [n=NORTH] [s=SOUTH] [e=EAST] [w=WEST]\n"
    "                         [res=RES] [nsres=NSRES] [ewres=EWRES]\n"
    "\n"
    "Without options, prints the current region of the current mapset: its\n"
    "bounds, resolutions, rows and columns and the workspace's projection.\n"
    "With options, sets the region and prints it:\n"
    "  map=NAME     start from the grid of map NAME (else the current region)\n"
    "  n= s= e= w=  northern, southern, eastern, western edge\n"
    "  res=         cell size in both directions\n"
    "  nsres=       cell height          ewres=  cell width\n"
    "Rows and columns follow from the bounds and the resolutions, rounded to\n"
    "whole cells; the resolutions are then adjusted so that the cells fill the\n"
    "bounds exactly.\n",
    /*words*/ {},
    /*keys*/ {"map", "n", "s", "e", "w", "res", "nsres", "ewres"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

// With no options this only reads and prints. Otherwise values are layered: the current region or
// the map's grid first, then each edge or resolution given on the command line.
int cmd_region(int argc, char **argv) {
    CommandLine line = parse_command_line(kRegion, argc, argv);
    if (line.has("res") && (line.has("nsres") || line.has("ewres")))
        usage_error(kRegion, "res= cannot be combined with nsres= or ewres=");

    // Read even when map= is given, because the projection and zone are carried over from it.
    Cell_head region = read_region();
    if (!line.keys.empty()) {
        if (line.has("map")) {
            MapInfo map = map_info(line.keys["map"]);
            // The map supplies bounds, resolutions, rows and columns, while projection and zone
            // stay those of the current region.
            map.grid.proj = region.proj;
            map.grid.zone = region.zone;
            region = map.grid;
        }
        struct Field {
            const char *key;
            double *value;
        };
        // The pointers refer to region itself, so the values land on top of any grid assigned
        // above. Since res has two entries, res=10 sets both ns_res and ew_res to 10.
        const Field fields[] = {
            {"n", &region.north},    {"s", &region.south},      {"e", &region.east},
            {"w", &region.west},     {"nsres", &region.ns_res}, {"ewres", &region.ew_res},
            {"res", &region.ns_res}, {"res", &region.ew_res},
        };
        // Options not given leave their field alone: n=100 on a grid from 0 to 200 moves the north
        // edge and keeps south at 0.
        for (const Field &field : fields)
            if (line.has(field.key))
                *field.value = parse_number(kRegion, field.key, line.keys[field.key]);
        write_region(region);
        // The loop changed bounds and resolutions but not rows and cols, so the region is read
        // back to print what was stored.
        region = read_region();
    }

    std::printf("projection: %d (%s)\n", region.proj, projection_name(region.proj));
    if (region.proj == PROJECTION_UTM) std::printf("zone:       %d\n", region.zone);
    std::printf("crs:        %s\n", crs_description(workspace_crs_wkt()).c_str());
    print_grid(stdout, region);
    return 0;
}

}  // namespace lookout::ws
