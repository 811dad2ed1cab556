// lookout-ws mapset: creates another mapset in the current workspace.
#include <string>

#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"

namespace lookout::ws {

// Passes the one word of the command line to create_mapset and reports the result. The current
// mapset stays as it is: the closing message tells the user which variable to export.
static const CommandSyntax kMapset = {
    "mapset",
    "Usage: lookout-ws mapset NAME\n"
    "\n"
    "Creates mapset NAME in the current workspace, with the region of base;\n"
    "nothing happens when it exists.  Work in it by setting LOOKOUT_MAPSET to\n"
    "NAME: new maps go there, and maps are looked for there, then in base.\n",
    /*words*/ {"NAME"},
    /*keys*/ {},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

int cmd_mapset(int argc, char **argv) {
    CommandLine line = parse_command_line(kMapset, argc, argv);
    const std::string &name = line.words[0];
    // A false result means the mapset was already there. That still exits with 0, so a script can
    // repeat the command.
    if (!create_mapset(name)) {
        G_message(_("Mapset <%s> exists"), name.c_str());
        return 0;
    }
    G_message(_("Created mapset <%s>; use it with: export LOOKOUT_MAPSET=%s"), name.c_str(),
              name.c_str());
    return 0;
}

}  // namespace lookout::ws
