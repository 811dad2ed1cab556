// The steps run and run-many share.
#include "one_shot.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <cpl_string.h>

#include <lookout/shell_quote.h>
#include <lookout/workspace.h>

#include "crs_text.h"
#include "render/map_picture.h"

namespace fs = std::filesystem;

namespace lookout::ws {

// Settles what surrounds a computation from file to file: the programs it calls, the coordinate
// system it works in, and the name, format and export of its result. Bad options end in
// usage_error, and a program that cannot be found in G_fatal_error, so callers need not check what
// they get back. The options that result_export_options has checked are the kind export_result
// takes once the maps exist.
std::string program_beside(const char *name) {
    std::error_code ec;
    // The link names the running executable itself, so neither PATH nor the current directory
    // matters, and a start through a symbolic link still leads to the real directory.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) G_fatal_error(_("Cannot find where lookout-ws is installed: %s"), ec.message().c_str());
    fs::path program = self.parent_path() / name;
    // Fails for a missing file as for one that may not be executed, so both give the same message.
    if (access(program.c_str(), X_OK) != 0)
        G_fatal_error(_("The %s program is not installed beside lookout-ws (looked for %s)"), name,
                      program.c_str());
    return program.string();
}

ExportOptions result_export_options(const CommandSyntax &syntax, const CommandLine &line,
                                    size_t out_word, RASTER_MAP_TYPE type) {
    const std::string &out = line.words[out_word];
    // Tested before format= is looked at, so naming a format does not let a .png through.
    if (is_png_path(out))
        usage_error(syntax, message(_("OUT '%s' is a .png, which cannot hold the result's values: "
                                      "name OUT .tif and give render=%s for a picture"),
                                    {out, out}));
    ExportOptions options;
    if (line.has("format")) {
        // A given format wins, and OUT's extension is then not consulted.
        options.format = line.keys.at("format");
    } else {
        std::string why;
        options.format = export_format_of(out, &why);
        if (options.format.empty())
            usage_error(syntax, message(_("%s: name OUT .tif, or give format=FORMAT"), {why}));
    }
    // A copy in these points at the map it was made from, which goes with
    // the workspace.
    if (EQUAL(options.format.c_str(), "VRT") || EQUAL(options.format.c_str(), "MEM"))
        usage_error(syntax, message(_("format=%s holds no cells of its own, and run's workspace is "
                                      "thrown away: choose a format that keeps them"),
                                    {options.format}));
    if (auto co = line.repeated.find("co"); co != line.repeated.end())
        options.creation_options = co->second;
    // Comes last because it needs both the format and the creation options filled in.
    std::string problem = export_problem(type, options);
    if (!problem.empty()) usage_error(syntax, problem);
    return options;
}

void export_result(const std::vector<std::string> &maps, const std::string &out,
                   const ExportOptions &options) {
    if (maps.size() == 1)
        export_map(maps.front(), out, options);
    else
        export_maps(maps, out, options);
}

std::string result_map_name(const std::string &out, std::initializer_list<const char *> taken) {
    // With OUT 'out/ridge.tif' the map is called ridge, or view if ridge is no valid map name or
    // is among the taken ones.
    const std::string stem = fs::path(out).stem().string();
    bool free = map_name_problem(stem).empty();
    for (const char *name : taken) free = free && stem != name;
    return free ? stem : "view";
}

std::string typed_command(const CommandSyntax &syntax, int argc, char **argv) {
    std::string command = std::string(G_program_name()) + " " + syntax.name;
    // Quoted word by word, so that an argument with spaces stays one argument when the line is
    // pasted into a shell.
    for (int i = 0; i < argc; ++i) command += " " + shell_quote(argv[i]);
    return command;
}

std::string computing_crs(const std::string &dem, bool back_on_dem_grid) {
    const RasterFileInfo info = read_raster_file_info(dem);
    // A DEM in any other system is computed in its own, without a message.
    if (!is_latitude_longitude(info.crs_wkt)) return info.crs_wkt;
    std::string utm = utm_crs_wkt_at_centre(info, dem);
    if (back_on_dem_grid)
        G_message(_("%s is in latitude and longitude: the line of sight is computed in %s and "
                    "written on the grid of %s"),
                  dem.c_str(), crs_description(utm).c_str(), dem.c_str());
    else
        G_message(_("%s is in latitude and longitude: the line of sight is computed and written "
                    "in %s"),
                  dem.c_str(), crs_description(utm).c_str());
    return utm;
}

bool result_on_dem_grid(const CommandSyntax &syntax, const std::string &grid,
                        const std::string &dem) {
    if (!grid.empty() && grid != "dem" && grid != "workspace")
        usage_error(syntax, message(_("grid=%s is neither dem (the result on DEM's own grid) nor "
                                      "workspace (on the grid it is computed on)"),
                                    {grid}));
    // An empty grid= means the same as dem. Even grid=dem gives false for a DEM not in latitude
    // and longitude, since computing_crs keeps its system. With grid=workspace the file is not
    // read at all.
    return grid != "workspace" && is_latitude_longitude(read_raster_file_info(dem).crs_wkt);
}

}  // namespace lookout::ws
