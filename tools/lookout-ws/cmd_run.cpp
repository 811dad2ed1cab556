// lookout-ws run: line of sight from a DEM file straight to a result file.
// Everything is checked before any cell is copied: the module's words, read
// with the sight core's option table, run's own options and its output
// files first, then, in a throw-away workspace made from the DEM's header
// alone, the plan of the run over the grid the import will make and a few
// cells like the result's written in OUT's format and read back.  Only
// then is the work done: for a DEM that needs no warp, straight from file
// to file in this process (direct_run.h); else the DEM is imported, the
// module run and the result exported.  The work happens in a child process, so that this one
// removes the workspace however the work ends: done, failed, or interrupted; when this one is
// killed outright, the work stops with it and the next run removes the
// workspace.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <lookout/map_io.h>
#include <lookout/output_files.h>
#include <lookout/workspace.h>

#include "child_process.h"
#include "command_line.h"
#include "commands.h"
#include "dem_grid.h"
#include "direct_run.h"
#include "host_io.h"
#include "mode_table.h"
#include "module_words.h"
#include "one_shot.h"
#include "render/map_picture.h"
#include "result_format.h"
#include "throwaway_dir.h"

namespace fs = std::filesystem;

namespace lookout::ws {

static const CommandSyntax kRun = {
    "run",
    "Usage: lookout-ws run DEM OUT coordinates=EAST,NORTH [-l] [patt_map=FILE]\n"
    "                      [obs_elev=HEIGHT] [max_dist=DISTANCE] [-c] [mode=MODE]\n"
    "                      [other module options] [format=FORMAT]\n"
    "                      [co=KEY=VALUE ...] [render=PNG]\n"
    "\n"
    "Computes the line of sight from the observer over the elevation file DEM\n"
    "and writes it to the file OUT, on DEM's grid and in its coordinate\n"
    "system, the result's null cells as nodata (in the default mode, every\n"
    "cell that cannot be seen).  A DEM in latitude and longitude is warped to\n"
    "the UTM zone of its centre first, and the result warped back onto DEM's\n"
    "grid, each cell the computed cell under its centre.  The\n"
    "module options go to the lookout module as they stand ('lookout --help'\n"
    "describes them); with -l, coordinates= are longitude,latitude; input=\n"
    "and output= are DEM and OUT.  Every option and the directories of OUT\n"
    "and PNG are checked before any cell of DEM is read.\n"
    "  grid=workspace  a DEM in latitude and longitude: the result on the UTM\n"
    "                  grid it is computed on (default: grid=dem)\n"
    "  patt_map=FILE   a raster file of whole numbers, read on DEM's grid (0 or\n"
    "                  nodata: cells left out)\n"
    "  format=FORMAT   the GDAL raster format of OUT ('gdalinfo --formats');\n"
    "                  default: the one OUT's extension names, GTiff for .tif,\n"
    "                  .tiff and a name without one.  OUT cannot be a .png;\n"
    "                  for a picture give render=PNG\n"
    "  co=KEY=VALUE    a creation option of the format, as many as needed\n"
    "                  ('gdalinfo --format FORMAT' lists them); a cloud-\n"
    "                  optimised GeoTIFF: format=COG co=COMPRESS=DEFLATE\n"
    "  render=PNG      also draw the result over DEM's hillshade as a picture\n"
    "                  ('lookout-ws render --help')\n"
    "The progress names its phase (Importing, Computing, Writing), and run\n"
    "ends by naming the result (Result: OUT) and the picture; --quiet and\n"
    "--verbose go to the module too.  The history in OUT's metadata holds\n"
    "this command line.  The module's exit status is run's.  No output (OUT,\n"
    "PNG, its world file) may be DEM, the pattern file, another output, a\n"
    "device or a workspace's file; each is replaced only once the new one is\n"
    "complete.\n",
    /*words*/ {"DEM", "OUT"},
    /*keys*/ {"input", "output", "patt_map", "render", "format", "grid"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ true,
    /*repeated_keys*/ {"co"},
};

namespace {

constexpr const char *kInputMap = "dem";
constexpr const char *kOutputMap = "view";
constexpr const char *kPatternMap = "pattern";

// What run was asked for, its options checked.
struct RunRequest {
    std::string dem, out;
    std::string pattern, picture;  // empty when not given
    std::string result_map;        // the result's name in the workspace
    ExportOptions export_options;
    bool on_dem_grid = false;  // the result warped back onto DEM's grid
    ModuleWords module;
    std::vector<std::string> module_words;  // as given, for the module's run
    std::string command;                    // as the user typed it, for the result's history
};

// Every output (OUT, the picture and its world file) checked at once: none
// may be an input, another output, a device or a workspace's file, and
// each directory must take it.
void check_outputs(const RunRequest &run) {
    std::vector<std::string> inputs = {run.dem}, outputs = {run.out};
    if (!run.pattern.empty()) inputs.push_back(run.pattern);
    if (!run.picture.empty()) {
        outputs.push_back(run.picture);
        outputs.push_back(world_file_path(run.picture));
    }
    const std::string problem = outputs_problem(outputs, inputs);
    if (!problem.empty()) usage_error(kRun, problem);
}

RunRequest check_request(const CommandLine &line, int argc, char **argv) {
    if (line.has("input") || line.has("output"))
        usage_error(kRun, _("input= and output= are filled in by run; give DEM and OUT instead"));
    RunRequest run;
    run.module = read_module_words(kRun, line.rest, line.has("patt_map"));
    run.dem = line.words[0];
    run.out = line.words[1];
    if (line.has("patt_map")) run.pattern = line.keys.at("patt_map");
    if (line.has("render")) run.picture = line.keys.at("render");
    if (!run.picture.empty() && !is_png_path(run.picture))
        usage_error(kRun, message(_("render= must name a .png file, not '%s'"), {run.picture}));
    check_outputs(run);
    run.result_map = result_map_name(run.out, {kInputMap, kPatternMap});
    run.module_words = line.rest;
    run.command = typed_command(kRun, argc, argv);
    return run;
}

// The checks that ask GDAL, the last of check_request's, made in the child
// process: GDAL's formats and threads and the coordinate system database
// would otherwise be set up in both processes, as a child starts the
// database anew.
void check_with_gdal(RunRequest &run, const CommandLine &line) {
    run.export_options = result_export_options(
        kRun, line, 1, map_type(core::mode_info(run.module.options.mode).cell_type));
    run.on_dem_grid =
        result_on_dem_grid(kRun, line.has("grid") ? line.keys.at("grid") : "", run.dem);
}

std::vector<std::string> module_args(const RunRequest &run, const std::string &module) {
    std::vector<std::string> args = {module, std::string("input=") + kInputMap,
                                     "output=" + run.result_map};
    if (!run.pattern.empty()) args.push_back(std::string("patt_map=") + kPatternMap);
    args.insert(args.end(), run.module_words.begin(), run.module_words.end());
    return args;
}

// The work itself, in the child process: returns the module's status.
int line_of_sight(const RunRequest &run, const std::string &module, const fs::path &dir) {
    create_workspace(dir.string(), computing_crs(run.dem, run.on_dem_grid));
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");

    // The grid the import will make, the region of the module's run, from
    // the headers alone.
    ImportOptions dem, pattern;
    dem.name = kInputMap;
    dem.set_region = true;
    pattern.name = kPatternMap;
    const Cell_head grid = preview_import(run.dem, dem).grid;
    if (!run.pattern.empty() && preview_import(run.pattern, pattern).type != CELL_TYPE)
        usage_error(kRun, message(_("patt_map=%s holds fractional numbers; a pattern needs whole "
                                    "numbers (0 or nodata: cells left out)"),
                                  {run.pattern}));
    const DirectRun direct{run.dem,        run.out,     run.pattern,        run.picture,
                           run.result_map, run.command, run.export_options, &run.module};
    const bool straight = !run.on_dem_grid && reads_directly(direct, grid);
    const core::Plan plan = check_module_run(run.module, grid, straight);
    const RASTER_MAP_TYPE result_type =
        map_type(core::mode_info(run.module.options.mode).cell_type);
    const RasterFileInfo dem_file = read_raster_file_info(run.dem);
    const std::string format_problem = result_format_problem(
        run.export_options, result_type, run.on_dem_grid ? dem_file.grid : grid,
        run.on_dem_grid ? dem_file.crs_wkt : workspace_crs_wkt(), run.out,
        (dir / "format-trial").string());
    if (!format_problem.empty()) usage_error(kRun, format_problem);

    if (straight) return run_directly(direct, plan, grid, dir);

    G_message(_("Importing %s"), run.dem.c_str());
    import_map(run.dem, dem);
    if (!run.pattern.empty()) {
        G_message(_("Importing %s"), run.pattern.c_str());
        import_map(run.pattern, pattern);
    }

    G_message("%s", _("Computing the line of sight"));
    if (int status = run_program(module, module_args(run, module),
                                 {{"LOOKOUT_HISTORY_COMMAND", run.command}}))
        return status;

    G_message(_("Writing %s"), run.out.c_str());
    if (run.on_dem_grid) {
        if (int status = write_on_dem_grid({run.result_map}, run.dem, run.out, run.export_options,
                                           dir / "dem-grid", run.picture))
            return status;
    } else {
        export_map(run.result_map, run.out, run.export_options);
    }
    if (!run.picture.empty() && !run.on_dem_grid) {
        std::string shade = std::string("shade=") + kInputMap;
        std::vector<char *> words = {const_cast<char *>(run.result_map.c_str()),
                                     const_cast<char *>(run.picture.c_str()), shade.data()};
        if (int status = cmd_render(static_cast<int>(words.size()), words.data())) return status;
    }
    std::error_code ec;
    G_message(_("Result: %s"), fs::absolute(run.out, ec).c_str());
    if (!run.picture.empty()) G_message(_("Picture: %s"), fs::absolute(run.picture, ec).c_str());
    return 0;
}

}  // namespace

int cmd_run(int argc, char **argv) {
    CommandLine line = parse_command_line(kRun, argc, argv);
    RunRequest run = check_request(line, argc, argv);
    ThrowawayDir dir;
    int status = run_in_child([&] {
        check_with_gdal(run, line);
        return line_of_sight(run, program_beside("lookout"), dir.path());
    });
    dir.remove();
    return status;
}

}  // namespace lookout::ws
