// lookout-ws import: copies a raster file into the current mapset as a map.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"

namespace lookout::ws {

// Turns the command line into ImportOptions and leaves the copying to import_map. Numbers are
// checked here first, so a bad band or cell size is a usage error before the file is touched.
// Options not given keep the defaults of ImportOptions.
static const CommandSyntax kImport = {
    "import",
    "Usage: lookout-ws import FILE [name=NAME] [band=BAND] [res=RES] [--region]\n"
    "                         [--overwrite]\n"
    "\n"
    "Copies a band of any raster file GDAL reads into the current mapset:\n"
    "integer bands become CELL maps, Float32 FCELL, Float64 DCELL, and the\n"
    "file's nodata cells become null, as do cells no map of the type holds\n"
    "(infinite, not a number, beyond a CELL's range), with a warning.  A file\n"
    "in the workspace's coordinate system keeps its own grid; a file in\n"
    "another is warped into the workspace's (bilinear for floating-point\n"
    "bands, nearest cell for integer bands), with cells of the file's own size\n"
    "measured at its centre.\n"
    "  name=NAME    map name (default: the file's name without its extension)\n"
    "  band=BAND    band to import, from 1 (default: 1)\n"
    "  res=RES      cell size of the map in the workspace's units (default: the\n"
    "               file's); resamples the file when it is not the file's own\n"
    "  --region     set the current region to the map's grid; without it, a\n"
    "               map whose cells are not the region's draws a warning\n"
    "  --overwrite  replace a map of that name in the current mapset\n",
    /*words*/ {"FILE"},
    /*keys*/ {"name", "band", "res"},
    /*flags*/ {"region", "overwrite"},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

int cmd_import(int argc, char **argv) {
    CommandLine line = parse_command_line(kImport, argc, argv);
    ImportOptions options;
    if (line.has("name")) options.name = line.keys["name"];
    if (line.has("band")) {
        const std::string &text = line.keys["band"];
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise look like ERANGE.
        errno = 0;
        long band = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "2x" stops at the x and is refused. The INT_MAX test
        // matters where long is wider than int: 3000000000 fits such a long but would not survive
        // the cast below.
        if (text.empty() || *end != '\0' || errno == ERANGE || band < 1 || band > INT_MAX)
            usage_error(kImport, message(_("option 'band=' is not a band number: '%s'"), {text}));
        options.band = static_cast<int>(band);
    }
    if (line.has("res")) {
        options.res = parse_number(kImport, "res", line.keys["res"]);
        // Put as a negated comparison so that a NaN, which compares false with everything, is
        // refused too.
        if (!(options.res > 0.0)) usage_error(kImport, _("option 'res=' must be positive"));
    }
    options.set_region = line.flag("region");
    options.overwrite = line.flag("overwrite");
    // The message uses the name import_map returns, because options.name is not set here when
    // name= is absent.
    std::string name = import_map(line.words[0], options);
    G_message(_("Imported %s as map %s@%s"), line.words[0].c_str(), name.c_str(),
              current_mapset().c_str());
    return 0;
}

}  // namespace lookout::ws
