// lookout-ws export: writes a map out to a file with its georeferencing.
#include <string>

#include <lookout/map_io.h>

#include "command_line.h"
#include "commands.h"

namespace lookout::ws {

// Hands a map's name, a file path and an optional format to export_map, which does all the
// writing. The table sets out what the parser accepts and the help text, so a new option needs an
// entry there as well as a line in the command function.
static const CommandSyntax kExport = {
    "export",
    "Usage: lookout-ws export NAME FILE [format=FORMAT]\n"
    "\n"
    "Writes map NAME (or NAME@MAPSET) to FILE on the map's own grid, with the\n"
    "workspace's coordinate system, null cells as the file's nodata value,\n"
    "and the map's title, units, categories and history in the file's\n"
    "metadata.  An existing FILE (or the file a link there names) is replaced\n"
    "once the new one is complete; a failed export leaves it as it was.  FILE\n"
    "may be no device, FIFO or file of a workspace.\n"
    "  format=FORMAT  a GDAL raster driver name (default: GTiff)\n",
    /*words*/ {"NAME", "FILE"},
    /*keys*/ {"format"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

// Indexes both words without checking their number, so it relies on the parser having turned away
// a line that lacks NAME or FILE. Without format=, ExportOptions keeps its own default.
int cmd_export(int argc, char **argv) {
    CommandLine line = parse_command_line(kExport, argc, argv);
    ExportOptions options;
    if (line.has("format")) options.format = line.keys["format"];
    export_map(line.words[0], line.words[1], options);
    G_message(_("Exported %s to %s"), line.words[0].c_str(), line.words[1].c_str());
    return 0;
}

}  // namespace lookout::ws
