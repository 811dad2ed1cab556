// lookout-ws remove: deletes one map of the current mapset.
#include <string>

#include <lookout/workspace.hpp>

#include "command_line.hpp"
#include "commands.hpp"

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
    std::string plain, mapset;
    if (!split_map_name(name, plain, mapset))
        G_fatal_error("'%s' is not a map name", name.c_str());
    const std::string current = current_mapset();
    if (!mapset.empty() && mapset != current)
        G_fatal_error("map '%s' is in mapset '%s', not the current mapset '%s'; only maps "
                      "of the current mapset can be removed",
                      plain.c_str(), mapset.c_str(), current.c_str());
    std::string problem = map_name_problem(plain);
    if (!problem.empty())
        G_fatal_error("'%s' is not a legal map name: %s", plain.c_str(), problem.c_str());
    if (!remove_map(plain)) {
        std::string elsewhere = find_map(plain);
        if (!elsewhere.empty())
            G_fatal_error("map '%s' is in mapset '%s', not the current mapset '%s'; only "
                          "maps of the current mapset can be removed",
                          plain.c_str(), elsewhere.c_str(), current.c_str());
        G_fatal_error("there is no map '%s' in mapset '%s'", plain.c_str(), current.c_str());
    }
    G_message("Removed map %s@%s", plain.c_str(), current.c_str());
    return 0;
}

}  // namespace lookout::ws
