// The lookout-ws subcommands.  Each takes the words after its own name and
// returns the process's exit status; failures end the process through
// G_fatal_error.
#pragma once

namespace lookout::ws {

int cmd_init(int argc, char **argv);
int cmd_import(int argc, char **argv);
int cmd_export(int argc, char **argv);
int cmd_region(int argc, char **argv);
int cmd_info(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_remove(int argc, char **argv);
int cmd_mapset(int argc, char **argv);
int cmd_run(int argc, char **argv);
int cmd_run_many(int argc, char **argv);
int cmd_render(int argc, char **argv);
int cmd_profile(int argc, char **argv);

}  // namespace lookout::ws
