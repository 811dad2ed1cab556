/*
 * History records: who made a map, when, of what type, and the command line
 * that made it (the program's own, or the one a tool that ran the program
 * for its user gave in LOOKOUT_HISTORY_COMMAND), kept in the map's metadata.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/map_metadata.h"

using namespace lookout;

namespace {

std::string user_name() {
    if (const passwd *pw = getpwuid(getuid())) return pw->pw_name;
    const char *user = std::getenv("USER");
    return user ? user : "unknown";
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &local);
    return buf;
}

}  // namespace

void Rast_short_history(const char *name, const char *type, struct History *hist) {
    *hist = History{};
    hist->mapid = now_text();
    hist->title = name ? name : "";
    hist->mapset = G_mapset();
    hist->creator = user_name();
    hist->maptype = type ? type : "";
}

int Rast_command_history(struct History *hist) {
    const char *cmd = std::getenv("LOOKOUT_HISTORY_COMMAND");
    if (!cmd || !*cmd) cmd = G_recreate_command();
    if (!cmd || !*cmd) return 1;
    hist->lines.emplace_back(cmd);
    return 0;
}

void Rast_write_history(const char *name, struct History *hist) {
    MapDataset ds = open_for_update(name);
    write_history(*ds, *hist);
    finish_update(std::move(ds), name);
}
