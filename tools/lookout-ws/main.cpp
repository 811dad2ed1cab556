// lookout-ws: the workspace tool.  Picks the subcommand and hands it the
// rest of the command line.
#include <cstdio>
#include <cstring>

#include <lookout/gis.h>

#include "commands.h"

namespace {

// Runs the command named by the first word of the command line, found by exact name in a table of
// functions. main answers --help and a missing or unknown command itself. Otherwise the command
// gets the remaining words, and what it returns becomes the exit status of the process.
struct Subcommand {
    const char *name;
    // argv[0] is the first argument after the command's name, not a program name, and argc may be
    // 0.
    int (*run)(int argc, char **argv);
};

// A new command needs a row here and its own lines in kUsage: nothing derives one from the other.
const Subcommand kSubcommands[] = {
    {"init", lookout::ws::cmd_init},     {"import", lookout::ws::cmd_import},
    {"export", lookout::ws::cmd_export}, {"region", lookout::ws::cmd_region},
    {"info", lookout::ws::cmd_info},     {"list", lookout::ws::cmd_list},
    {"remove", lookout::ws::cmd_remove}, {"mapset", lookout::ws::cmd_mapset},
    {"run", lookout::ws::cmd_run},       {"run-many", lookout::ws::cmd_run_many},
    {"render", lookout::ws::cmd_render}, {"profile", lookout::ws::cmd_profile},
};

const char kUsage[] =
    "Usage: lookout-ws COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  init DIR [--from FILE] [--crs CRS]   create a workspace\n"
    "  import FILE [name=NAME] [band=BAND] [res=RES] [--region] [--overwrite]\n"
    "                                       copy a raster file in as a map\n"
    "  export NAME FILE [format=GTiff]      write a map out to a file\n"
    "  region [map=NAME] [n= s= e= w= res= nsres= ewres=]\n"
    "                                       print or set the current region\n"
    "  info NAME                            describe a map\n"
    "  list                                 list the maps of the search path\n"
    "  remove NAME                          delete a map of the current mapset\n"
    "  mapset NAME                          create another mapset\n"
    "  run DEM OUT [module options] [format=FORMAT] [co=KEY=VALUE ...] [render=PNG]\n"
    "                                       line of sight from a file to a file\n"
    "  run-many DEM POINTS OUT [lookout-many options] [format=FORMAT] [render=PNG]\n"
    "                                       many observers from files to a file\n"
    "  render NAME OUT.png [shade=ELEV] [observer=E,N] [width=PIXELS]\n"
    "                                       draw a map as a picture\n"
    "  profile DEM FROM TO [obs_elev=] [tgt_elev=] [-c] [freq=MHZ] [csv=FILE] [render=PNG]\n"
    "                                       the link profile between two points\n"
    "\n"
    "'lookout-ws COMMAND --help' describes a command.  The current workspace\n"
    "is $LOOKOUT_WORKSPACE, the current mapset $LOOKOUT_MAPSET (default: base).\n"
    "After '--' every argument is a name or a file, even one starting with '-'.\n";

}  // namespace

int main(int argc, char **argv) {
    G_gisinit(argv[0]);
    if (argc < 2) G_fatal_error("%s", _("No command given (see 'lookout-ws --help')"));
    // Only the first word counts here: in 'lookout-ws run --help' the word goes to cmd_run.
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // For 'lookout-ws run a.tif b.tif' argc is 4, so cmd_run gets 2 words, starting with a.tif.
    // Whole names are compared, so run never matches run-many.
    for (const Subcommand &sub : kSubcommands)
        if (std::strcmp(argv[1], sub.name) == 0) return sub.run(argc - 2, argv + 2);
    // Must not return: running off the end of main would report success.
    G_fatal_error(_("Unknown command '%s' (see 'lookout-ws --help')"), argv[1]);
}
