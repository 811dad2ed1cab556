// lookout-ws list: the maps of the search path.
#include <cstdio>

#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"

namespace lookout::ws {

static const CommandSyntax kList = {
    "list",
    "Usage: lookout-ws list\n"
    "\n"
    "Lists the maps of the search path (the current mapset, then base), one\n"
    "NAME@MAPSET a line, mapset by mapset and by name within each.\n",
    /*words*/ {},
    /*keys*/ {},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

int cmd_list(int argc, char **argv) {
    parse_command_line(kList, argc, argv);
    for (const MapEntry &map : list_maps())
        std::printf("%s@%s\n", map.name.c_str(), map.mapset.c_str());
    return 0;
}

}  // namespace lookout::ws
