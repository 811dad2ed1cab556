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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/strict_number.h>

#include "cmd_line.h"
#include "engine_choice.h"
#include "engine_runs.h"
#include "reference/point.h"
#include "result_rows.h"
#include "sight_options.h"
#include "sight_run.h"

namespace {

struct CommandLine {
    struct Option *input, *output, *coordinates, *patt_map, *obs_elev, *max_dist;
    struct Flag *curvature;
    /* The analysis options beyond the plain line of sight. */
    struct Option *tgt_elev, *refraction, *min_dist, *azimuth, *vertical, *mode;
    struct Flag *exact_eye;
    struct Flag *lonlat;
};

/* Two numbers, from and to. */
struct Option *pair_option(const char *key, const char *key_desc, const char *range,
                           const char *description) {
    struct Option *opt = number_option(key, NULL, range, description);
    opt->multiple = YES;
    opt->count = 2;
    opt->key_desc = key_desc;
    return opt;
}

void define_analysis_options(CommandLine &cl) {
    cl.tgt_elev = define_tgt_elev_option();
    cl.refraction = define_refraction_option();
    cl.min_dist = number_option("min_dist", "0", sight_range::min_dist,
                                _("Cells nearer than this to the viewing point are left null"));
    cl.azimuth = pair_option("azimuth", "from,to", sight_range::azimuth,
                             _("Field of view: azimuths in degrees clockwise from grid north; "
                               "from > to wraps through north"));
    cl.vertical = pair_option("vertical", "low,high", sight_range::vertical,
                              _("Viewing angles shown, in the result's degrees (90 is level)"));
    cl.mode = choice_option("mode", "angle", "angle,binary,height",
                            _("What the result holds: angle (the viewing angle of visible "
                              "cells), binary (1 visible, 0 hidden) or height (the target "
                              "height needed to be seen)"));

    cl.exact_eye = define_exact_eye_flag();

    cl.lonlat = G_define_flag();
    cl.lonlat->key = 'l';
    cl.lonlat->description =
        _("The coordinates are longitude,latitude (WGS 84; decimal degrees or "
          "degrees:minutes:seconds with E/W and N/S)");
}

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

    cl.obs_elev = define_obs_elev_option();
    cl.max_dist = define_max_dist_option();
    cl.curvature = define_curvature_flag();

    define_analysis_options(cl);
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

/* The run parameters from the parsed command line. */
void read_run_parameters(const CommandLine &cl) {
    read_observer(cl);
    /* The parser has checked that both are numbers. */
    sscanf(cl.obs_elev->answer, "%lf", &obs_elev);
    sscanf(cl.max_dist->answer, "%lf", &max_dist);
    const std::string problem = obs_elev_problem(obs_elev, cl.obs_elev->answer);
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());

    elev_layer = cl.input->answer;
    patt_layer = cl.patt_map->answer;
    out_layer = cl.output->answer;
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

/* The elevation, result and pattern maps opened; a pattern map must hold
 * integer cells. */
RunMaps open_maps(const SightRun &run, const char *old_mapset, const char *patt_mapset) {
    struct Cell_head cellhd_elev, cellhd_patt;
    RunMaps maps;

    Rast_get_cellhd(elev_layer, old_mapset, &cellhd_elev);
    if (patt_layer != NULL) Rast_get_cellhd(patt_layer, patt_mapset, &cellhd_patt);

    maps.old = Rast_open_old(elev_layer, old_mapset);
    maps.new_map = Rast_open_new(out_layer, result_map_type(run));
    if (patt_layer != NULL) {
        maps.patt = Rast_open_old(patt_layer, patt_mapset);
        if (Rast_get_map_type(maps.patt) != CELL_TYPE)
            G_fatal_error("%s", _("Pattern map should be a binary 0/1 CELL map"));
    }
    return maps;
}

/* The number the parser has already checked. */
double number(const char *answer) {
    double value = 0.0;
    lookout::parse_strict_double(answer, value);
    return value;
}

/* The analysis options into the run; combinations that cannot work are
 * refused here, before any map is opened. */
void read_analysis_options(const CommandLine &cl, const EngineChoice &engine, SightRun &run) {
    run.tgt_elev = number(cl.tgt_elev->answer);
    run.refraction = number(cl.refraction->answer);
    const std::string problem = refraction_problem(run.refraction, run.docurv);
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    run.exact_eye = cl.exact_eye->answer != 0;
    run.min_dist = number(cl.min_dist->answer);
    if (cl.azimuth->answer != NULL) {
        run.azimuth_limited = true;
        run.azimuth_from = number(cl.azimuth->answers[0]);
        run.azimuth_to = number(cl.azimuth->answers[1]);
    }
    if (cl.vertical->answer != NULL) {
        run.vertical_limited = true;
        run.vertical_low = number(cl.vertical->answers[0]);
        run.vertical_high = number(cl.vertical->answers[1]);
        const std::string why =
            vertical_problem(run.vertical_low, run.vertical_high, cl.vertical->answer);
        if (!why.empty()) G_fatal_error("%s", why.c_str());
    }
    if (strcmp(cl.mode->answer, "binary") == 0) run.mode = SightRun::Mode::binary;
    if (strcmp(cl.mode->answer, "height") == 0) {
        run.mode = SightRun::Mode::height;
        if (engine.reference)
            G_fatal_error("%s", _("mode=height needs the fast engine, which keeps the horizon; "
                                  "unset LOOKOUT_ENGINE=reference"));
        /* The height mode finds the target height itself. */
        if (run.tgt_elev != 0.0)
            G_fatal_error("%s", _("tgt_elev= and mode=height cannot go together: the height mode "
                                  "finds the height a target needs"));
    }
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
    read_analysis_options(cl, engine, run);
    return run;
}

std::string line_of_sight_title(const char *fmt, double height, const char *coordinates) {
    /* However long the coordinates text, the title keeps all of it. */
    int length = snprintf(NULL, 0, fmt, height, coordinates);
    std::string title(length, '\0');

    snprintf(&title[0], length + 1, fmt, height, coordinates);
    return title;
}

/* The result map is complete now; its metadata, which fits the mode, is
 * written by name. */
void write_metadata(const CommandLine &cl, const SightRun &run, const char *current_mapset,
                    const char *old_mapset) {
    struct Categories cats;
    struct History history;
    const char *title_fmt = "Line of sight %.2fm above %s";

    switch (run.mode) {
        case SightRun::Mode::angle:
            Rast_read_cats(out_layer, current_mapset, &cats);
            Rast_set_cats_fmt("$1 degree$?s", 1.0, 0.0, 0.0, 0.0, &cats);
            Rast_write_cats(out_layer, &cats);
            break;
        case SightRun::Mode::binary:
            title_fmt = "Visibility from %.2fm above %s";
            Rast_init_cats("", &cats);
            cats.labels = {{0.0, "hidden"}, {1.0, "visible"}};
            Rast_write_cats(out_layer, &cats);
            break;
        case SightRun::Mode::height:
            title_fmt = "Target height to be seen from %.2fm above %s";
            break;
    }

    Rast_put_cell_title(out_layer,
                        line_of_sight_title(title_fmt, obs_elev, cl.coordinates->answer).c_str());
    if (run.mode == SightRun::Mode::angle) Rast_write_units(out_layer, "degrees");
    if (run.mode == SightRun::Mode::height) {
        /* Heights are in the elevation map's own vertical unit. */
        const char *units = Rast_read_units(elev_layer, old_mapset);
        Rast_write_units(out_layer, units != NULL && *units ? units : "meters");
    }

    Rast_short_history(out_layer, "raster", &history);
    Rast_command_history(&history);
    Rast_write_history(out_layer, &history);
}

/* LOOKOUT_CHECK_ONLY=1 is how lookout-ws run has its options checked
 * before it copies the DEM into its throw-away workspace, whose region is
 * then already the DEM's grid: the run stops, with status 0, after the
 * command line, the observer and the options are checked and before any map
 * is looked for.  No other value stops it, and run removes the variable for
 * the run that does the work. */
bool check_only() {
    const char *value = getenv("LOOKOUT_CHECK_ONLY");
    return value != NULL && strcmp(value, "1") == 0;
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
    SightRun run = describe_run(cl, engine);
    if (check_only()) exit(EXIT_SUCCESS);

    const char *old_mapset = find_input_map(elev_layer, true);
    const char *patt_mapset = patt_layer != NULL ? find_input_map(patt_layer, false) : NULL;
    const RunMaps maps = open_maps(run, old_mapset, patt_mapset);
    if (engine.reference)
        run_reference_engine(run, maps);
    else
        run_fast_engine(run, maps);

    write_metadata(cl, run, current_mapset, old_mapset);

    if (DELAYED_DELETE != NULL) G_free(DELAYED_DELETE);
    exit(EXIT_SUCCESS);
}
