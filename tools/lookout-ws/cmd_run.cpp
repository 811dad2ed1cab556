// lookout-ws run: line of sight from a DEM file straight to a result file.
// Everything is checked before any cell is copied: the module's words, read
// with the sight core's option table, run's own options and its output
// files first, then, in a throw-away workspace made from the DEM's header
// alone, the plan of the run over the grid the import will make and a few
// cells like the result's written in OUT's format and read back.  Only
// then is the DEM imported, the module run and the result exported.  The
// work happens in a child process, so that this one removes the workspace
// however the work ends: done, failed, or interrupted; when this one is
// killed outright, the work stops with it and the next run removes the
// workspace.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <cpl_string.h>

#include <lookout/map_io.h>
#include <lookout/output_files.h>
#include <lookout/shell_quote.h>
#include <lookout/workspace.h>

#include "child_process.h"
#include "command_line.h"
#include "commands.h"
#include "crs_text.h"
#include "host_io.h"
#include "mode_table.h"
#include "module_words.h"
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
    "the UTM zone of its centre first, and the result is on that grid.  The\n"
    "module options go to the lookout module as they stand ('lookout --help'\n"
    "describes them); with -l, coordinates= are longitude,latitude; input=\n"
    "and output= are DEM and OUT.  Every option and the directories of OUT\n"
    "and PNG are checked before any cell of DEM is read.\n"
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
    /*keys*/ {"input", "output", "patt_map", "render", "format"},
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
    ModuleWords module;
    std::vector<std::string> module_words;  // as given, for the module's run
    std::string command;                    // as the user typed it, for the result's history
};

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

// OUT's format and creation options, refused when they cannot hold the
// cells of the mode's result.
ExportOptions export_options(const CommandLine &line, core::Mode mode) {
    const std::string &out = line.words[1];
    if (is_png_path(out))
        usage_error(kRun, message(_("OUT '%s' is a .png, which cannot hold the result's values: "
                                    "name OUT .tif and give render=%s for a picture"),
                                  {out, out}));
    ExportOptions options;
    if (line.has("format")) {
        options.format = line.keys.at("format");
    } else {
        std::string why;
        options.format = export_format_of(out, &why);
        if (options.format.empty())
            usage_error(kRun, message(_("%s: name OUT .tif, or give format=FORMAT"), {why}));
    }
    // A copy in these points at the map it was made from, which goes with
    // the workspace.
    if (EQUAL(options.format.c_str(), "VRT") || EQUAL(options.format.c_str(), "MEM"))
        usage_error(kRun, message(_("format=%s holds no cells of its own, and run's workspace is "
                                    "thrown away: choose a format that keeps them"),
                                  {options.format}));
    if (auto co = line.repeated.find("co"); co != line.repeated.end())
        options.creation_options = co->second;
    std::string problem = export_problem(map_type(core::mode_info(mode).cell_type), options);
    if (!problem.empty()) usage_error(kRun, problem);
    return options;
}

// The result's map is named like OUT, as the picture and the file's history
// show it, unless that name cannot be a map's or is taken.
std::string result_map_name(const std::string &out) {
    const std::string stem = fs::path(out).stem().string();
    if (map_name_problem(stem).empty() && stem != kInputMap && stem != kPatternMap) return stem;
    return kOutputMap;
}

// The command line as the user typed it, words quoted for the shell.
std::string typed_command(int argc, char **argv) {
    std::string command = std::string(G_program_name()) + " run";
    for (int i = 0; i < argc; ++i) command += " " + shell_quote(argv[i]);
    return command;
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
    run.export_options = export_options(line, run.module.options.mode);
    run.result_map = result_map_name(run.out);
    run.module_words = line.rest;
    run.command = typed_command(argc, argv);
    return run;
}

// The workspace's coordinate system: DEM's own, or for a DEM in latitude
// and longitude, which the module cannot work in, the UTM zone of its
// centre.
std::string workspace_crs(const std::string &dem) {
    const RasterFileInfo info = read_raster_file_info(dem);
    if (!is_latitude_longitude(info.crs_wkt)) return info.crs_wkt;
    std::string utm = utm_crs_wkt_at_centre(info, dem);
    G_message(_("%s is in latitude and longitude: the line of sight is computed and written in %s"),
              dem.c_str(), crs_description(utm).c_str());
    return utm;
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
    create_workspace(dir.string(), workspace_crs(run.dem));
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
    check_module_run(run.module, grid);
    const RASTER_MAP_TYPE result_type =
        map_type(core::mode_info(run.module.options.mode).cell_type);
    const std::string format_problem =
        result_format_problem(run.export_options, result_type, grid, workspace_crs_wkt(), run.out,
                              (dir / "format-trial").string());
    if (!format_problem.empty()) usage_error(kRun, format_problem);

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
    export_map(run.result_map, run.out, run.export_options);
    if (!run.picture.empty()) {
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
    const RunRequest run = check_request(line, argc, argv);
    const std::string module = module_path();
    ThrowawayDir dir;
    int status = run_in_child([&] { return line_of_sight(run, module, dir.path()); });
    dir.remove();
    return status;
}

}  // namespace lookout::ws
