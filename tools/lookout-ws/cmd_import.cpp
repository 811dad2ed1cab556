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

static const CommandSyntax kImport = {
    "import",
    "Usage: lookout-ws import FILE [name=NAME] [band=BAND] [--region] [--overwrite]\n"
    "\n"
    "Copies a band of any raster file GDAL reads into the current mapset, on\n"
    "the file's own grid: integer bands become CELL maps, Float32 FCELL,\n"
    "Float64 DCELL, and the file's nodata cells become null.  The file must be\n"
    "in the workspace's coordinate system.\n"
    "  name=NAME    map name (default: the file's name without its extension)\n"
    "  band=BAND    band to import, from 1 (default: 1)\n"
    "  --region     set the current region to the map's grid\n"
    "  --overwrite  replace a map of that name in the current mapset\n",
    /*words*/ {"FILE"},
    /*keys*/ {"name", "band"},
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
        errno = 0;
        long band = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE || band < 1 || band > INT_MAX)
            usage_error(kImport, "option 'band=' is not a band number: '" + text + "'");
        options.band = static_cast<int>(band);
    }
    options.set_region = line.flag("region");
    options.overwrite = line.flag("overwrite");
    std::string name = import_map(line.words[0], options);
    G_message(_("Imported %s as map %s@%s"), line.words[0].c_str(), name.c_str(),
              current_mapset().c_str());
    return 0;
}

}  // namespace lookout::ws
