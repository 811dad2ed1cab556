// lookout-ws run-many: the line of sight of many observers from a DEM file
// and a point file straight to a result file, as run does it for one.
// lookout-many's own words are never listed here: they go to lookout-many
// as they stand, and lookout-many's parser checks them (told to check only,
// through $LOOKOUT_CHECK_WORDS_TO) in the throw-away workspace before the
// DEM is imported; run-many's outputs (OUT, pairs=, the picture) and OUT's
// format are checked first too.  The points' placement on the grid is
// lookout-many's to check, after the import and before any line of sight.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "host_io.h"
#include "observers.h"
#include "one_shot.h"
#include "render/map_picture.h"
#include "result_format.h"
#include "throwaway_dir.h"

namespace fs = std::filesystem;

namespace lookout::ws {

static const CommandSyntax kRunMany = {
    "run-many",
    "Usage: lookout-ws run-many DEM POINTS OUT [mode=MODE] [pairs=FILE]\n"
    "                           [obs_elev=HEIGHT] [max_dist=DISTANCE] [-c]\n"
    "                           [other lookout-many options] [grid=workspace]\n"
    "                           [format=FORMAT] [co=KEY=VALUE ...] [render=PNG]\n"
    "       lookout-ws run-many DEM OUT grid=SPACING [lookout-many options] ...\n"
    "\n"
    "Computes the line of sight of the observers of the point file POINTS\n"
    "(any vector format GDAL reads, or a CSV) over the elevation file DEM, as\n"
    "lookout-many does, and writes the result to the file OUT, on DEM's grid\n"
    "and in its coordinate system.  A DEM in latitude and longitude is warped\n"
    "to the UTM zone of its centre first, and the result warped back onto\n"
    "DEM's grid, each cell the computed cell under its centre.  Every other\n"
    "option goes to lookout-many as it stands ('lookout-many --help'\n"
    "describes them; input=, points= and output= are DEM, POINTS and OUT):\n"
    "lookout-many checks them all before DEM is imported, and places the\n"
    "points before any line of sight is computed.  pairs=FILE is written\n"
    "where it says, and replaced, like OUT, only once the new one is\n"
    "complete.\n"
    "  grid=workspace  a DEM in latitude and longitude: the result on the UTM\n"
    "                  grid it is computed on (default: grid=dem); grid= with\n"
    "                  a number is lookout-many's (observers every SPACING\n"
    "                  cells, without POINTS)\n"
    "  format=FORMAT   the GDAL raster format of OUT, as for run\n"
    "  co=KEY=VALUE    a creation option of the format, as many as needed\n"
    "  render=PNG      also draw the result over DEM's hillshade as a picture\n"
    "With mode=observers and more than 31 observers the result is several\n"
    "maps, written to OUT as its bands (a format that holds several, as\n"
    "GeoTIFF does): observer k is bit k % 31 of band k / 31 + 1, and each\n"
    "band's title and categories name its observers; render= draws the\n"
    "first band.  The progress names its phase, and run-many ends by naming\n"
    "the result and the picture.  No output may be DEM, POINTS, another\n"
    "output, a device or a workspace's file.  lookout-many's exit status is\n"
    "run-many's.\n",
    /*words*/ {"DEM", "POINTS", "OUT"},
    /*keys*/ {"input", "output", "points", "render", "format", "grid"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ true,
    /*repeated_keys*/ {"co"},
    /*optional_words*/ 1,
};

namespace {

constexpr const char *kInputMap = "dem";

// What run-many was asked for.
struct RunManyRequest {
    std::string dem, points, out;  // points empty with grid=SPACING
    std::string picture, pairs;    // empty when not given
    std::string grid;              // grid= when lookout-many's
    bool on_dem_grid = false;
    std::string result_map;
    std::string mode = many::sum_mode_table().front().name;
    std::vector<std::string> many_words;  // as given, for lookout-many
    std::string command;
    CommandLine line;
};

// The value of lookout-many's option key among words, empty when not given.
std::string word_value(const std::vector<std::string> &words, const std::string &key) {
    for (const std::string &word : words)
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return std::string();
}

RunManyRequest check_request(CommandLine line, int argc, char **argv) {
    if (line.has("input") || line.has("output") || line.has("points"))
        usage_error(kRunMany, _("input=, points= and output= are filled in by run-many; give "
                                "DEM, POINTS and OUT instead"));
    RunManyRequest run;
    const std::string grid = line.has("grid") ? line.keys.at("grid") : "";
    const bool grid_observers = !grid.empty() && grid != "dem" && grid != "workspace";
    if (grid_observers) run.grid = grid;
    run.dem = line.words.front();
    run.out = line.words.back();
    if (line.words.size() == 3)
        run.points = line.words[1];
    else if (!grid_observers)
        usage_error(kRunMany, _("give DEM POINTS OUT, or DEM OUT with grid=SPACING"));
    run.on_dem_grid = result_on_dem_grid(kRunMany, grid_observers ? "" : grid, run.dem);
    if (line.has("render")) run.picture = line.keys.at("render");
    if (!run.picture.empty() && !is_png_path(run.picture))
        usage_error(kRunMany, message(_("render= must name a .png file, not '%s'"), {run.picture}));
    run.pairs = word_value(line.rest, "pairs");
    if (const std::string mode = word_value(line.rest, "mode"); !mode.empty()) run.mode = mode;

    std::vector<std::string> inputs = {run.dem}, outputs = {run.out};
    if (!run.points.empty()) inputs.push_back(run.points);
    if (!run.pairs.empty()) outputs.push_back(run.pairs);
    if (!run.picture.empty()) {
        outputs.push_back(run.picture);
        outputs.push_back(world_file_path(run.picture));
    }
    if (const std::string problem = outputs_problem(outputs, inputs); !problem.empty())
        usage_error(kRunMany, problem);
    run.result_map = result_map_name(run.out, {kInputMap});
    run.many_words = line.rest;
    run.command = typed_command(kRunMany, argc, argv);
    run.line = std::move(line);
    return run;
}

std::vector<std::string> many_args(const RunManyRequest &run, const std::string &many) {
    std::vector<std::string> args = {many, std::string("input=") + kInputMap,
                                     "output=" + run.result_map};
    if (!run.points.empty()) args.push_back("points=" + run.points);
    if (!run.grid.empty()) args.push_back("grid=" + run.grid);
    args.insert(args.end(), run.many_words.begin(), run.many_words.end());
    // The result's maps are new in a new workspace; the pairs file, like
    // OUT, is replaced once complete.
    args.push_back("--overwrite");
    return args;
}

// lookout-many's words checked by lookout-many's own parser; a refusal is
// a usage error of run-many in lookout-many's words.
void check_many_words(const RunManyRequest &run, const std::string &many, const fs::path &dir) {
    const fs::path answer = dir / "words-checked";
    const int status =
        run_program(many, many_args(run, many), {{"LOOKOUT_CHECK_WORDS_TO", answer.string()}});
    std::ifstream in(answer);
    const std::string reason((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(answer, ec);
    if (status == 1 && !reason.empty()) usage_error(kRunMany, reason);
    if (status != 0)
        G_fatal_error(_("lookout-many could not check the options (exit status %d)"), status);
}

// The maps of the result: one, or for mode=observers beyond 31 observers
// a map per band, each retitled as its band of OUT, as lookout.write titles
// them (lookout-many's titles name the maps of the throw-away workspace).
std::vector<std::string> result_maps(const std::string &result) {
    std::vector<std::string> maps;
    for (int band = 0; !find_map(many::band_map_name(result, band)).empty(); ++band)
        maps.push_back(many::band_map_name(result, band));
    if (maps.size() == 1) return maps;
    const int bands = static_cast<int>(maps.size());
    const int observers = (bands - 1) * many::observers_per_band +
                          static_cast<int>(map_info(maps.back()).cats.labels.size());
    for (int band = 0; band < bands; ++band) {
        const int first = band * many::observers_per_band;
        const std::string title =
            message(_("Observers %s to %s of %s that see each cell, one bit each (band %s of %s)"),
                    {std::to_string(first + 1),
                     std::to_string(std::min(observers, first + many::observers_per_band)),
                     std::to_string(observers), std::to_string(band + 1), std::to_string(bands)});
        Rast_put_cell_title(maps[band].c_str(), title.c_str());
    }
    return maps;
}

// The work itself, in the child process: returns lookout-many's status.
int lines_of_sight(const RunManyRequest &run, const std::string &many, const fs::path &dir) {
    create_workspace(dir.string(), computing_crs(run.dem, run.on_dem_grid));
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");

    ImportOptions dem;
    dem.name = kInputMap;
    dem.set_region = true;
    const Cell_head grid = preview_import(run.dem, dem).grid;
    check_many_words(run, many, dir);
    const many::SumModeInfo *mode = many::find_sum_mode(run.mode);
    const RASTER_MAP_TYPE result_type = map_type(mode->cell_type);
    const ExportOptions export_options =
        result_export_options(kRunMany, run.line, run.line.words.size() - 1, result_type);
    const RasterFileInfo dem_file = read_raster_file_info(run.dem);
    const std::string format_problem = result_format_problem(
        export_options, result_type, run.on_dem_grid ? dem_file.grid : grid,
        run.on_dem_grid ? dem_file.crs_wkt : workspace_crs_wkt(), run.out,
        (dir / "format-trial").string(), mode->mode == many::SumMode::observers ? 2 : 1);
    if (!format_problem.empty()) usage_error(kRunMany, format_problem);

    G_message(_("Importing %s"), run.dem.c_str());
    import_map(run.dem, dem);

    G_message("%s", _("Computing the lines of sight"));
    if (int status =
            run_program(many, many_args(run, many), {{"LOOKOUT_HISTORY_COMMAND", run.command}}))
        return status;

    const std::vector<std::string> maps = result_maps(run.result_map);
    G_message(_("Writing %s"), run.out.c_str());
    if (run.on_dem_grid) {
        if (int status = write_on_dem_grid(maps, run.dem, run.out, export_options, dir / "dem-grid",
                                           run.picture))
            return status;
    } else {
        export_result(maps, run.out, export_options);
        if (!run.picture.empty()) {
            std::string shade = std::string("shade=") + kInputMap;
            std::vector<char *> words = {const_cast<char *>(maps.front().c_str()),
                                         const_cast<char *>(run.picture.c_str()), shade.data()};
            if (int status = cmd_render(static_cast<int>(words.size()), words.data()))
                return status;
        }
    }
    std::error_code ec;
    G_message(_("Result: %s"), fs::absolute(run.out, ec).c_str());
    if (!run.pairs.empty()) G_message(_("Pairs: %s"), fs::absolute(run.pairs, ec).c_str());
    if (!run.picture.empty()) G_message(_("Picture: %s"), fs::absolute(run.picture, ec).c_str());
    return 0;
}

}  // namespace

int cmd_run_many(int argc, char **argv) {
    const RunManyRequest run = check_request(parse_command_line(kRunMany, argc, argv), argc, argv);
    const std::string many = program_beside("lookout-many");
    ThrowawayDir dir;
    int status = run_in_child([&] { return lines_of_sight(run, many, dir.path()); });
    dir.remove();
    return status;
}

}  // namespace lookout::ws
