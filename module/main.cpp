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
#include "earth_radius.h"
#include "engine_choice.h"
#include "host_io.h"
#include "mode_table.h"
#include "plan.h"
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

/* The observer's easting and northing; with -l from a longitude and a
 * latitude, turned into the workspace's coordinate system. */
void read_observer(const CommandLine &cl) {
    const char *easting = cl.coordinates->answers[0], *northing = cl.coordinates->answers[1];

    if (!cl.lonlat->answer) {
        if (!G_scan_easting(easting, &east, G_projection()))
            G_fatal_error(_("Option <coordinates>: <%s> is not a number"), easting);
        if (!G_scan_northing(northing, &north, G_projection()))
            G_fatal_error(_("Option <coordinates>: <%s> is not a number"), northing);
        return;
    }
    double lon = 0.0, lat = 0.0;
    if (!G_scan_easting(easting, &lon, PROJECTION_LL) ||
        !G_scan_northing(northing, &lat, PROJECTION_LL))
        G_fatal_error(_("coordinates=%s is not a longitude and a latitude (give degrees, e.g. "
                        "-84.53,36.58 or 84:31:48W,36:34:48N)"),
                      cl.coordinates->answer);
    if (!G_lonlat_to_workspace(lon, lat, &east, &north))
        G_fatal_error(_("coordinates=%s cannot be placed in the workspace's coordinate system, %s"),
                      cl.coordinates->answer, G_workspace_crs_name());
    G_verbose_message(_("Longitude and latitude %s are %.3f,%.3f in %s"), cl.coordinates->answer,
                      east, north, G_workspace_crs_name());
}

/* The run parameters and the options from the parsed command line. */
core::Options read_run_parameters(const CommandLine &cl, const EngineChoice &engine) {
    read_observer(cl);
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

/* A latitude-longitude workspace and an observer outside the region are
 * refused; a position on a bound counts as inside, on all four sides. */
void check_observer() {
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s %s", _("Lat/Long support is not (yet) implemented for this module."),
                      _("Make a workspace in metres from the DEM with 'lookout-ws init DIR --from "
                        "FILE --crs utm', or let 'lookout-ws run' do that itself."));
    if (east < window.west || east > window.east || north > window.north || north < window.south)
        G_fatal_error(_("%s The observer is at %.3f,%.3f; the region spans %.3f to %.3f east and "
                        "%.3f to %.3f north, in %s."),
                      _("Specified observer coordinate is outside current region bounds."), east,
                      north, window.west, window.east, window.south, window.north,
                      G_workspace_crs_name());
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

/* The plan of the run over the current region; a problem is a fatal error.
 * The observer's cell: the whole cells between the region's northern
 * (western) edge and the observer, truncated toward zero; a position on
 * the southern (eastern) edge is one past the grid, and belongs to its
 * last row (column). */
core::Plan plan_run(core::Options options) {
    core::Grid grid;
    grid.rows = Rast_window_rows();
    grid.cols = Rast_window_cols();
    grid.ns_res = window.ns_res;
    grid.ew_res = window.ew_res;
    grid.north = window.north;
    grid.south = window.south;
    grid.east = window.east;
    grid.west = window.west;
    core::Cell observer;
    core::cell_of(grid, east, north, observer);
    if (options.curvature) options.earth_radius = curvature_radius();
    const core::Expected<core::Plan> plan = core::plan(grid, observer, options);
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
    check_observer();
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
