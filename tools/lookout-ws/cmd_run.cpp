// lookout-ws run: line of sight from a DEM file straight to a result file.
// A throw-away workspace is made from the DEM in a private temporary
// directory, the lookout module (the program beside lookout-ws) is run on it
// and the result exported.  The work happens in a child process, so that
// this one removes the workspace however the work ends: done, failed, or
// interrupted; when this one is killed outright, the work stops with it and
// the next run removes the workspace.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "child_process.h"
#include "command_line.h"
#include "commands.h"
#include "render/map_picture.h"
#include "throwaway_dir.h"

namespace fs = std::filesystem;

namespace lookout::ws {

static const CommandSyntax kRun = {
    "run",
    "Usage: lookout-ws run DEM OUT coordinates=EAST,NORTH [patt_map=FILE]\n"
    "                      [obs_elev=HEIGHT] [max_dist=DISTANCE] [-c] [-l]\n"
    "                      [render=PNG] [--quiet]\n"
    "\n"
    "Computes the line of sight from the observer over the elevation file DEM\n"
    "and writes it to the GeoTIFF OUT (whatever its extension), on DEM's grid\n"
    "and in its coordinate system, the result's null cells (by default every\n"
    "cell that cannot be seen) as nodata.  DEM must be in a projected\n"
    "coordinate system: a DEM in latitude and longitude is refused (warp it\n"
    "first with gdalwarp, or work in a workspace made with 'lookout-ws init\n"
    "DIR --from DEM --crs utm').  coordinates= are in DEM's coordinate\n"
    "system, with -l longitude,latitude.  patt_map= names a raster file of\n"
    "integer cells in DEM's coordinate system (0 or nodata: cells left out).\n"
    "The other options go to the lookout module as they stand ('lookout --help'\n"
    "describes them); input= and output= are DEM and OUT.  render=PNG also\n"
    "draws the result over DEM's hillshade as a picture ('lookout-ws render\n"
    "--help').  The module's exit status is run's.  OUT's directory must exist;\n"
    "an existing OUT is replaced once the new one is complete, an existing PNG\n"
    "is overwritten.  No output may be DEM or the pattern file.\n",
    /*words*/ {"DEM", "OUT"},
    /*keys*/ {"input", "output", "patt_map", "render"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ true,
};

namespace {

constexpr const char *kInputMap = "dem";
constexpr const char *kOutputMap = "view";
constexpr const char *kPatternMap = "pattern";

std::string module_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) G_fatal_error(_("Cannot find where lookout-ws is installed: %s"), ec.message().c_str());
    fs::path module = self.parent_path() / "lookout";
    if (access(module.c_str(), X_OK) != 0)
        G_fatal_error(_("The lookout module is not installed beside lookout-ws (looked for %s)"),
                      module.c_str());
    return module.string();
}

// No output (OUT, the picture) may be one of the input files, whatever the
// names or links: writing it would replace that input.
void refuse_an_input_as_output(const CommandLine &line) {
    std::vector<std::string> inputs = {line.words[0]}, outputs = {line.words[1]};
    if (line.has("patt_map")) inputs.push_back(line.keys.at("patt_map"));
    if (line.has("render")) outputs.push_back(line.keys.at("render"));
    for (const std::string &output : outputs) {
        struct stat out_st;
        if (stat(output.c_str(), &out_st) != 0) continue;  // a new file
        for (const std::string &input : inputs) {
            struct stat in_st;
            if (stat(input.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
                in_st.st_ino == out_st.st_ino)
                usage_error(kRun, message(_("the output '%s' is the input file '%s' itself (the "
                                            "same file, through a link or not); give another "
                                            "output file"),
                                          {output, input}));
        }
    }
}

// The work itself, in the child process: returns the module's status.
int line_of_sight(const CommandLine &line, const std::string &module, const fs::path &dir) {
    const std::string &dem = line.words[0];
    create_workspace(dir.string(), read_raster_file_info(dem).crs_wkt);
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");

    bool quiet = false;
    std::vector<std::string> args = {module, std::string("input=") + kInputMap,
                                     std::string("output=") + kOutputMap};
    if (line.has("patt_map")) args.push_back(std::string("patt_map=") + kPatternMap);
    for (const std::string &arg : line.rest) {
        args.push_back(arg);
        quiet = quiet || arg == "--quiet";
    }

    ImportOptions import;
    import.name = kInputMap;
    import.set_region = true;
    import.progress = !quiet;
    import_map(dem, import);
    if (line.has("patt_map")) {
        import.name = kPatternMap;
        import.set_region = false;
        import_map(line.keys.at("patt_map"), import);
    }

    int status = run_program(module, args);
    if (status == 0) {
        ExportOptions options;
        options.progress = !quiet;
        export_map(kOutputMap, line.words[1], options);
        if (line.has("render")) {
            std::string shade = std::string("shade=") + kInputMap;
            std::vector<char *> words = {const_cast<char *>(kOutputMap),
                                         const_cast<char *>(line.keys.at("render").c_str()),
                                         shade.data()};
            status = cmd_render(static_cast<int>(words.size()), words.data());
        }
    }
    return status;
}

}  // namespace

int cmd_run(int argc, char **argv) {
    CommandLine line = parse_command_line(kRun, argc, argv);
    if (line.has("input") || line.has("output"))
        usage_error(kRun, _("input= and output= are filled in by run; give DEM and OUT instead"));
    if (line.has("render") && !is_png_path(line.keys["render"]))
        usage_error(kRun,
                    message(_("render= must name a .png file, not '%s'"), {line.keys["render"]}));
    refuse_an_input_as_output(line);
    const std::string module = module_path();
    ThrowawayDir dir;
    int status = run_in_child([&] { return line_of_sight(line, module, dir.path()); });
    dir.remove();
    return status;
}

}  // namespace lookout::ws
