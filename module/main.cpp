/*
 * lookout: which cells of the current region can an observer see, and at
 * which vertical angle?
 *
 * The entry function runs in one pass: the command line and the run
 * parameters; the plan of the run, every option checked; the maps; the
 * run by the engine chosen, which reads the grids, sweeps the sixteen
 * sectors around the observer and writes the result rows; and the result
 * map's metadata, as the mode's row of the mode table has it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lookout/gis.h>
#include <lookout/raster.h>

#include "cmd_line.h"
#include "engine_choice.h"
#include "host_io.h"
#include "mode_table.h"
#include "observer_plan.h"
#include "reference/point.h"
#include "run_sight.h"
#include "sight_command_line.h"

namespace {

struct CommandLine {
    struct Option *input, *output, *coordinates, *patt_map;
    /* The line of sight's options, from the option table. */
    SightCommandLine sight;
    struct Flag *lonlat;
};

CommandLine define_command_line() {
    CommandLine cl;
    struct GModule *module = G_define_module();

    G_add_keyword(_("raster"));
    G_add_keyword(_("viewshed"));
    G_add_keyword(_("line of sight"));
    module->description = _("Line-of-sight raster analysis program.");

    cl.input = G_define_standard_option(G_OPT_R_ELEV);
    cl.input->key = "input";

    cl.output = G_define_standard_option(G_OPT_R_OUTPUT);

    cl.coordinates = G_define_standard_option(G_OPT_M_COORDS);
    cl.coordinates->required = YES;
    cl.coordinates->description = _("Coordinates of the viewing position");
    /* Read here rather than by the parser: with -l they may be degrees,
     * minutes and seconds. */
    cl.coordinates->type = TYPE_STRING;

    cl.patt_map = G_define_standard_option(G_OPT_R_COVER);
    cl.patt_map->key = "patt_map";
    cl.patt_map->required = NO;
    cl.patt_map->description = _("Binary (1/0) raster map to use as a mask");

    cl.sight = define_sight_options(core::door_lookout);

    cl.lonlat = G_define_flag();
    cl.lonlat->key = 'l';
    cl.lonlat->description =
        _("The coordinates are longitude,latitude (WGS 84; decimal degrees or "
          "degrees:minutes:seconds with E/W and N/S)");
    return cl;
}

/* The run parameters and the options from the parsed command line. */
core::Options read_run_parameters(const CommandLine &cl, const EngineChoice &engine) {
    read_observer(cl.coordinates->answers[0], cl.coordinates->answers[1], cl.coordinates->answer,
                  cl.lonlat->answer, east, north);
    core::Options options;
    read_sight_options(cl.sight, options);
    obs_elev = options.obs_elev;
    max_dist = options.max_dist;
    options.engine = engine.reference ? core::Engine::reference : core::Engine::fast;

    elev_layer = cl.input->answer;
    patt_layer = cl.patt_map->answer;
    out_layer = cl.output->answer;
    options.pattern = patt_layer != NULL;
    return options;
}

/* A latitude-longitude workspace is refused. */
void check_workspace() {
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s %s", _("Lat/Long support is not (yet) implemented for this module."),
                      _("Make a workspace in metres from the DEM with 'lookout-ws init DIR --from "
                        "FILE --crs utm', or let 'lookout-ws run' do that itself."));
}

/* The mapset of an input map; fatal error when it is not found. */
const char *find_input_map(const char *name, bool with_raster2) {
    const char *search_mapset = "";
    const char *mapset =
        with_raster2 ? G_find_raster2(name, search_mapset) : G_find_raster(name, search_mapset);

    if (mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), name);
    return mapset;
}

/* The maps of a run: the elevation map, the new result map, and the
 * pattern map (-1 without one). */
struct RunMaps {
    int elevation = -1;
    int result = -1;
    int pattern = -1;
};

/* The elevation, result and pattern maps opened; a pattern map must hold
 * integer cells. */
RunMaps open_maps(const core::ModeInfo &mode, const char *old_mapset, const char *patt_mapset) {
    struct Cell_head cellhd_elev, cellhd_patt;
    RunMaps maps;

    Rast_get_cellhd(elev_layer, old_mapset, &cellhd_elev);
    if (patt_layer != NULL) Rast_get_cellhd(patt_layer, patt_mapset, &cellhd_patt);

    maps.elevation = Rast_open_old(elev_layer, old_mapset);
    maps.result = Rast_open_new(out_layer, map_type(mode.cell_type));
    if (patt_layer != NULL) {
        maps.pattern = Rast_open_old(patt_layer, patt_mapset);
        if (Rast_get_map_type(maps.pattern) != CELL_TYPE)
            G_fatal_error("%s", _("Pattern map should be a binary 0/1 CELL map"));
    }
    return maps;
}

/* The plan of the run over the current region; a problem (an observer
 * outside the region among them) is a fatal error. */
core::Plan plan_run(const core::Options &options) {
    const core::Expected<core::Plan> plan = plan_over(window, east, north, options);
    if (!plan) G_fatal_error("%s", plan.problem().message.c_str());
    return *plan;
}

std::string line_of_sight_title(const char *fmt, double height, const char *coordinates) {
    /* However long the coordinates text, the title keeps all of it. */
    int length = snprintf(NULL, 0, fmt, height, coordinates);
    std::string title(length, '\0');

    snprintf(&title[0], length + 1, fmt, height, coordinates);
    return title;
}

/* The result map is complete now; its metadata, as the mode's row has
 * it, is written by name. */
void write_metadata(const CommandLine &cl, const core::ModeInfo &mode, const char *current_mapset,
                    const char *old_mapset) {
    struct Categories cats;
    struct History history;

    if (*mode.category_format) {
        Rast_read_cats(out_layer, current_mapset, &cats);
        Rast_set_cats_fmt(mode.category_format, 1.0, 0.0, 0.0, 0.0, &cats);
        Rast_write_cats(out_layer, &cats);
    } else if (!mode.labels.empty()) {
        Rast_init_cats("", &cats);
        for (const core::Label &label : mode.labels)
            cats.labels.push_back({label.value, label.text});
        Rast_write_cats(out_layer, &cats);
    }

    Rast_put_cell_title(
        out_layer,
        line_of_sight_title(mode.title_format, obs_elev, cl.coordinates->answer).c_str());
    if (mode.units_of_elevation) {
        /* In the elevation map's own vertical unit. */
        const char *units = Rast_read_units(elev_layer, old_mapset);
        Rast_write_units(out_layer, units != NULL && *units ? units : "meters");
    } else if (*mode.units) {
        Rast_write_units(out_layer, mode.units);
    }

    Rast_short_history(out_layer, "raster", &history);
    Rast_command_history(&history);
    Rast_write_history(out_layer, &history);
}

}  // namespace

int main(int argc, char *argv[]) {
    G__gisinit("$Revision$", argv[0]);

    const CommandLine cl = define_command_line();
    if (G_parser(argc, argv)) exit(EXIT_FAILURE);
    DELAYED_DELETE = NULL;

    const EngineChoice engine = choose_engine();
    const core::Options options = read_run_parameters(cl, engine);
    G_get_window(&window);
    const char *current_mapset = G_mapset();
    check_workspace();
    const core::Plan plan = plan_run(options);
    const core::ModeInfo &mode = core::mode_info(options.mode);

    const char *old_mapset = find_input_map(elev_layer, true);
    const char *patt_mapset = patt_layer != NULL ? find_input_map(patt_layer, false) : NULL;
    const RunMaps maps = open_maps(mode, old_mapset, patt_mapset);
    MapElevation elevation(maps.elevation);
    MapPattern pattern(maps.pattern);
    MapRows rows(maps.result, mode.cell_type);
    HostFeedback feedback;
    const core::Outcome outcome = run_sight(
        plan, elevation, patt_layer != NULL ? &pattern : nullptr, rows, feedback, engine.threads);
    if (outcome) G_fatal_error("%s", outcome->message.c_str());
    Rast_close(maps.elevation);
    Rast_close(maps.result);
    if (patt_layer != NULL) Rast_close(maps.pattern);

    write_metadata(cl, mode, current_mapset, old_mapset);

    if (DELAYED_DELETE != NULL) G_free(DELAYED_DELETE);
    exit(EXIT_SUCCESS);
}
