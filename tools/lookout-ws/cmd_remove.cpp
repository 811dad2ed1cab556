// lookout-ws remove: deletes one map of the current mapset.
#include <string>

#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"

namespace lookout::ws {

static const CommandSyntax kRemove = {
    "remove",
    "Usage: lookout-ws remove NAME\n"
    "\n"
    "Deletes map NAME of the current mapset.  Maps of other mapsets are\n"
    "never removed: select their mapset with LOOKOUT_MAPSET first.\n",
    /*words*/ {"NAME"},
    /*keys*/ {},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

int cmd_remove(int argc, char **argv) {
    CommandLine line = parse_command_line(kRemove, argc, argv);
    const std::string &name = line.words[0];
    // remove_map refuses illegal names and names of other mapsets itself.
    if (remove_map(name)) {
        G_message(_("Removed map <%s>"), name.c_str());
        return 0;
    }
    std::string plain, mapset;
    split_map_name(name, plain, mapset);
    const std::string current = current_mapset();
    std::string elsewhere = find_map(plain);
    if (!elsewhere.empty())
        G_fatal_error(_("Map <%s> is in mapset <%s>, not in the current mapset <%s>; only maps "
                        "of the current mapset can be removed"),
                      plain.c_str(), elsewhere.c_str(), current.c_str());
    G_fatal_error(_("There is no map <%s> in the current mapset <%s>"), plain.c_str(),
                  current.c_str());
}

}  // namespace lookout::ws
