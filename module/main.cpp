/*
 * lookout: which cells of the current region can an observer see, and at
 * which vertical angle?
 *
 * The entry function runs in one pass: the command line and the run
 * parameters; the maps; the run description handed to the engine chosen,
 * which copies the grids, sweeps the sixteen sectors around the observer
 * and writes the result rows; and the result map's metadata.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/strict_number.h>

#include "cmd_line.h"
#include "engine_runs.h"
#include "reference/point.h"
#include "sight_run.h"

namespace {

struct CommandLine {
    struct Option *input, *output, *coordinates, *patt_map, *obs_elev, *max_dist;
    struct Flag *curvature;
};

/* The engine and its threads, from LOOKOUT_ENGINE and LOOKOUT_THREADS. */
struct EngineChoice {
    bool reference = false;
    int threads = 0; /* 0: one per core */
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

    cl.patt_map = G_define_standard_option(G_OPT_R_COVER);
    cl.patt_map->key = "patt_map";
    cl.patt_map->required = NO;
    cl.patt_map->description = _("Binary (1/0) raster map to use as a mask");

    cl.obs_elev = G_define_option();
    cl.obs_elev->key = "obs_elev";
    cl.obs_elev->type = TYPE_DOUBLE;
    cl.obs_elev->required = NO;
    cl.obs_elev->answer = "1.75";
    cl.obs_elev->description = _("Viewing position height above the ground");

    cl.max_dist = G_define_option();
    cl.max_dist->key = "max_dist";
    cl.max_dist->type = TYPE_DOUBLE;
    cl.max_dist->required = NO;
    cl.max_dist->answer = "10000";
    cl.max_dist->options = "0-5000000";
    cl.max_dist->description = _("Maximum distance from the viewing point (meters)");

    cl.curvature = G_define_flag();
    cl.curvature->key = 'c';
    cl.curvature->description = _("Consider earth curvature (current ellipsoid)");
    return cl;
}

/* Refused right after the command line, before any grid is copied. */
EngineChoice choose_engine() {
    EngineChoice choice;
    const char *engine = getenv("LOOKOUT_ENGINE");

    if (engine != NULL && *engine != '\0') {
        if (strcmp(engine, "reference") == 0)
            choice.reference = true;
        else if (strcmp(engine, "fast") != 0)
            G_fatal_error(_("LOOKOUT_ENGINE must be \"fast\" or \"reference\", not \"%s\""),
                          engine);
    }

    const char *threads = getenv("LOOKOUT_THREADS");
    if (threads != NULL && *threads != '\0' &&
        (!lookout::parse_strict_int(threads, choice.threads) || choice.threads < 1))
        G_fatal_error(_("LOOKOUT_THREADS must be a positive integer, not \"%s\""), threads);
    return choice;
}

/* The run parameters from the parsed command line. */
void read_run_parameters(const CommandLine &cl) {
    G_scan_easting(cl.coordinates->answers[0], &east, G_projection());
    G_scan_northing(cl.coordinates->answers[1], &north, G_projection());
    /* The parser has checked that both are numbers. */
    sscanf(cl.obs_elev->answer, "%lf", &obs_elev);
    sscanf(cl.max_dist->answer, "%lf", &max_dist);
    /* The engines hold the eye elevation in an int: a height beyond its
     * range can only give a wrong map. */
    if (!(std::fabs(obs_elev) < 2147483648.0))
        G_fatal_error(_("obs_elev=%s is beyond the +/-2147483647 that the line of sight can work "
                        "with"),
                      cl.obs_elev->answer);

    elev_layer = cl.input->answer;
    patt_layer = cl.patt_map->answer;
    out_layer = cl.output->answer;
}

/* A latitude-longitude workspace and an observer outside the region are
 * refused; a position on a bound counts as inside, on all four sides. */
void check_observer() {
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s", _("Lat/Long support is not (yet) implemented for this module."));
    if (east < window.west || east > window.east || north > window.north || north < window.south)
        G_fatal_error("%s", _("Specified observer coordinate is outside current region bounds."));
}

/* The mapset of an input map; fatal error when it is not found. */
const char *find_input_map(const char *name, bool with_raster2) {
    const char *search_mapset = "";
    const char *mapset =
        with_raster2 ? G_find_raster2(name, search_mapset) : G_find_raster(name, search_mapset);

    if (mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), name);
    return mapset;
}

/* The elevation, result and pattern maps opened; a pattern map must hold
 * integer cells. */
RunMaps open_maps(const char *old_mapset, const char *patt_mapset) {
    struct Cell_head cellhd_elev, cellhd_patt;
    RunMaps maps;

    Rast_get_cellhd(elev_layer, old_mapset, &cellhd_elev);
    if (patt_layer != NULL) Rast_get_cellhd(patt_layer, patt_mapset, &cellhd_patt);

    maps.old = Rast_open_old(elev_layer, old_mapset);
    maps.new_map = Rast_open_new(out_layer, FCELL_TYPE);
    if (patt_layer != NULL) {
        maps.patt = Rast_open_old(patt_layer, patt_mapset);
        if (Rast_get_map_type(maps.patt) != CELL_TYPE)
            G_fatal_error("%s", _("Pattern map should be a binary 0/1 CELL map"));
    }
    return maps;
}

/* The run as the engines see it.  The observer's cell: the whole cells
 * between the region's northern (western) edge and the observer, truncated
 * toward zero; a position on the southern (eastern) edge is one past the
 * grid, and belongs to its last row (column). */
SightRun describe_run(const CommandLine &cl, const EngineChoice &engine) {
    SightRun run;

    run.nrows = Rast_window_rows();
    run.ncols = Rast_window_cols();
    run.ns_res = window.ns_res;
    run.ew_res = window.ew_res;
    run.row_viewpt = std::min((int)((window.north - north) / window.ns_res), run.nrows - 1);
    run.col_viewpt = std::min((int)((east - window.west) / window.ew_res), run.ncols - 1);
    run.max_dist = max_dist;
    run.docurv = cl.curvature->answer != 0;
    run.pattern = patt_layer != NULL;
    run.threads = engine.threads;
    return run;
}

std::string line_of_sight_title(double height, const char *coordinates) {
    const char *fmt = "Line of sight %.2fm above %s";
    /* However long the coordinates text, the title keeps all of it. */
    int length = snprintf(NULL, 0, fmt, height, coordinates);
    std::string title(length, '\0');

    snprintf(&title[0], length + 1, fmt, height, coordinates);
    return title;
}

/* The result map is complete now; its metadata is written by name. */
void write_metadata(const CommandLine &cl, const char *current_mapset) {
    struct Categories cats;
    struct History history;

    Rast_read_cats(out_layer, current_mapset, &cats);
    Rast_set_cats_fmt("$1 degree$?s", 1.0, 0.0, 0.0, 0.0, &cats);
    Rast_write_cats(out_layer, &cats);

    Rast_put_cell_title(out_layer, line_of_sight_title(obs_elev, cl.coordinates->answer).c_str());
    Rast_write_units(out_layer, "degrees");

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
    read_run_parameters(cl);
    G_get_window(&window);
    const char *current_mapset = G_mapset();
    check_observer();

    const char *old_mapset = find_input_map(elev_layer, true);
    const char *patt_mapset = patt_layer != NULL ? find_input_map(patt_layer, false) : NULL;
    const RunMaps maps = open_maps(old_mapset, patt_mapset);

    SightRun run = describe_run(cl, engine);
    if (engine.reference)
        run_reference_engine(run, maps);
    else
        run_fast_engine(run, maps);

    write_metadata(cl, current_mapset);

    if (DELAYED_DELETE != NULL) G_free(DELAYED_DELETE);
    exit(EXIT_SUCCESS);
}
