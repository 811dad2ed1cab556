// lookout-ws init: creates a workspace, unreferenced, in a given coordinate
// system, or from a raster file whose map it becomes.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"
#include "crs_text.h"

namespace fs = std::filesystem;

namespace lookout::ws {

// Settles the coordinate system and the map name first, then creates the workspace and imports
// into it. Nothing is written until the words and the raster file's details have been accepted.
// From creation to the end of the import an error handler stands ready to undo the work, so a
// fatal error there does not leave a half-made workspace.
static const CommandSyntax kInit = {
    "init",
    "Usage: lookout-ws init DIR [--from FILE] [--crs CRS]\n"
    "\n"
    "Creates a workspace in DIR (a new or empty directory) with its mapset\n"
    "base.\n"
    "  --from FILE  import raster FILE as a map named after the file (without\n"
    "               its extension) and set the region to its grid; without\n"
    "               --crs, the workspace takes the file's coordinate system\n"
    "  --crs CRS    take the coordinate system CRS, a horizontal one:\n"
    "               EPSG:32633, WKT, a PROJ string or another definition GDAL\n"
    "               understands (not a file or URL); with --from, FILE is\n"
    "               warped into it, and 'utm' is the UTM zone (WGS 84) of the\n"
    "               file's centre\n"
    "Without either, the workspace is unreferenced (XY).  Use the workspace\n"
    "by setting LOOKOUT_WORKSPACE to DIR.\n",
    /*words*/ {"DIR"},
    /*keys*/ {},
    /*flags*/ {},
    /*value_flags*/ {"from", "crs"},
    /*pass_rest*/ false,
};

namespace {

// What a failed init must undo: the workspace is emptied, and removed when
// init made its directory, so that init can simply be run again.
struct Undo {
    fs::path dir;
    bool dir_existed;
};

// Runs as an error handler, with closure pointing at cmd_init's local Undo. A directory that was
// there before stays, and only its contents go. The error_code overloads report trouble in ec,
// which is ignored, so that the first error remains the one the user sees.
void undo_init(void *closure) {
    const Undo &undo = *static_cast<const Undo *>(closure);
    std::error_code ec;
    if (undo.dir_existed) {
        for (const fs::directory_entry &entry : fs::directory_iterator(undo.dir, ec))
            fs::remove_all(entry.path(), ec);
    } else {
        fs::remove_all(undo.dir, ec);
    }
}

}  // namespace

int cmd_init(int argc, char **argv) {
    CommandLine line = parse_command_line(kInit, argc, argv);
    const bool from = line.values.count("from") != 0;
    const bool crs = line.values.count("crs") != 0;
    if (crs && !from && line.values["crs"] == "utm")
        usage_error(kInit, _("--crs utm needs --from FILE, whose centre picks the zone"));

    std::error_code ec;
    // Made absolute because the path goes into LOOKOUT_WORKSPACE and into the closing hint, which
    // must hold from other directories too.
    const fs::path dir = fs::absolute(line.words[0], ec);
    if (ec)
        G_fatal_error(_("Cannot resolve '%s': %s"), line.words[0].c_str(), ec.message().c_str());

    // An empty wkt, left so when neither option is given, makes the workspace unreferenced.
    std::string wkt, name;
    if (from) {
        const std::string &file = line.values["from"];
        // stem() drops only the last extension: "dem.v2.tif" gives "dem.v2", which must then pass
        // the name check.
        name = fs::path(file).stem().string();
        std::string problem = map_name_problem(name);
        if (!problem.empty())
            G_fatal_error(_("<%s> cannot name a map (%s); run init without --from, then "
                            "import the file with name=NAME"),
                          name.c_str(), problem.c_str());
        RasterFileInfo info = read_raster_file_info(file);
        if (!crs)
            wkt = info.crs_wkt;
        else if (line.values["crs"] == "utm")
            wkt = utm_crs_wkt_at_centre(info, file);
        else
            wkt = crs_wkt_from_user_text(line.values["crs"]);
    } else if (crs) {
        wkt = crs_wkt_from_user_text(line.values["crs"]);
    }

    // Whether the directory exists must be asked before create_workspace, which would make the
    // answer true in every case.
    Undo undo{dir, fs::exists(dir, ec)};
    create_workspace(dir.string(), wkt);
    // Registered only after create_workspace has returned. Were it earlier, a refusal of a
    // directory already in use would set off undo_init and empty that directory.
    G_add_error_handler(undo_init, &undo);

    // The import below works on the current workspace: make it this one.
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    // A mapset inherited from the caller's environment belongs to another workspace; the import is
    // to go into base.
    unsetenv("LOOKOUT_MAPSET");
    if (from) {
        ImportOptions options;
        options.name = name;
        options.set_region = true;
        import_map(line.values["from"], options);
    }
    // From here on the workspace is complete and is kept. The handler must also go before undo
    // leaves scope, since it holds a pointer to it.
    G_remove_error_handler(undo_init, &undo);

    G_message(_("Created workspace %s, coordinate system %s"), dir.c_str(),
              crs_description(wkt).c_str());
    if (from) G_message(_("Imported map %s@%s; the region is its grid"), name.c_str(), kBaseMapset);
    G_message(_("Use it with: export LOOKOUT_WORKSPACE=%s"), dir.c_str());
    return 0;
}

}  // namespace lookout::ws
