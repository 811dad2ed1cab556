/*
 * lookout: which cells of the current region can an observer see, and at
 * which vertical angle?
 *
 * The entry function runs in one pass: the command line and the run
 * parameters; the scratch grids and the viewpoint; the sweep over the
 * sixteen sectors around the observer; the result map and its metadata.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/segment.h>

#include "cmd_line.h"
#include "reference/local_proto.h"
#include "reference/point.h"
#include "sweep.h"

/* The worker threads asked for in LOOKOUT_THREADS: 0 (one per core) when it
 * is not set or empty. */
static int fast_engine_threads(void) {
    const char *text = getenv("LOOKOUT_THREADS");

    if (text == NULL || *text == '\0') return 0;

    char *end;
    errno = 0;
    long threads = strtol(text, &end, 10);

    if (end == text || *end != '\0' || errno != 0 || threads < 1 || threads > INT_MAX)
        G_fatal_error(_("LOOKOUT_THREADS must be a positive integer, not \"%s\""), text);
    return (int)threads;
}

/*
 * The one place where the engine is chosen: LOOKOUT_ENGINE=reference selects
 * the reference sweep, anything else the fast one with LOOKOUT_THREADS
 * threads.  Both leave the same result store, bit for bit.
 */
static void run_sweep(SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt, int nrows, int ncols,
                      int row_viewpt, int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                      double ellps_a, int threads) {
    const char *engine = getenv("LOOKOUT_ENGINE");

    if (engine != NULL && strcmp(engine, "reference") == 0)
        sweep_reference(seg_in, seg_out, seg_patt, nrows, ncols, row_viewpt, col_viewpt,
                        viewpt_elev, patt_flag, docurv, ellps_a);
    else
        sweep_fast(seg_in, seg_out, seg_patt, nrows, ncols, row_viewpt, col_viewpt, viewpt_elev,
                   patt_flag, docurv, ellps_a, threads);
}

/* A new scratch file holding an empty nrows x ncols store of 4-byte cells. */
static const char *format_scratch_store(int nrows, int ncols, int submatrix_rows,
                                        int submatrix_cols, int lenth_data_item) {
    const char *name = G_tempfile();
    int fd = creat(name, 0666);

    Segment_format(fd, nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    close(fd);
    return name;
}

/* Opens the store formatted in the scratch file name; returns its descriptor. */
static int open_scratch_store(SEGMENT *seg, const char *name) {
    int fd = open(name, O_RDWR);

    Segment_init(seg, fd, 4);
    return fd;
}

/* Closes a scratch store's file and removes it. */
static void remove_scratch_store(int fd, const char *name) {
    close(fd);
    unlink(name);
}

static std::string line_of_sight_title(double height, const char *coordinates) {
    const char *fmt = "Line of sight %.2fm above %s";
    /* However long the coordinates text, the title keeps all of it. */
    int length = snprintf(NULL, 0, fmt, height, coordinates);
    std::string title(length, '\0');

    snprintf(&title[0], length + 1, fmt, height, coordinates);
    return title;
}

int main(int argc, char *argv[]) {
    struct GModule *module;
    struct Option *opt1, *opt2, *opt3, *opt5, *opt6, *opt7;
    struct Flag *curvature;
    const char *current_mapset, *old_mapset, *patt_mapset = NULL;
    const char *search_mapset = "";
    int patt_flag, docurv;

    /* ---- Command line and run parameters ---- */

    G__gisinit("$Revision$", argv[0]);

    module = G_define_module();
    G_add_keyword(_("raster"));
    G_add_keyword(_("viewshed"));
    G_add_keyword(_("line of sight"));
    module->description = _("Line-of-sight raster analysis program.");

    opt1 = G_define_standard_option(G_OPT_R_ELEV);
    opt1->key = "input";

    opt7 = G_define_standard_option(G_OPT_R_OUTPUT);

    opt3 = G_define_standard_option(G_OPT_M_COORDS);
    opt3->required = YES;
    opt3->description = _("Coordinates of the viewing position");

    opt2 = G_define_standard_option(G_OPT_R_COVER);
    opt2->key = "patt_map";
    opt2->required = NO;
    opt2->description = _("Binary (1/0) raster map to use as a mask");

    opt5 = G_define_option();
    opt5->key = "obs_elev";
    opt5->type = TYPE_DOUBLE;
    opt5->required = NO;
    opt5->answer = "1.75";
    opt5->description = _("Viewing position height above the ground");

    opt6 = G_define_option();
    opt6->key = "max_dist";
    opt6->type = TYPE_DOUBLE;
    opt6->required = NO;
    opt6->answer = "10000";
    opt6->options = "0-5000000";
    opt6->description = _("Maximum distance from the viewing point (meters)");

    curvature = G_define_flag();
    curvature->key = 'c';
    curvature->description = _("Consider earth curvature (current ellipsoid)");

    if (G_parser(argc, argv)) exit(EXIT_FAILURE);

    DELAYED_DELETE = NULL;

    /* A bad thread count is refused before any grid is copied. */
    int engine_threads = fast_engine_threads();

    G_scan_easting(opt3->answers[0], &east, G_projection());
    G_scan_northing(opt3->answers[1], &north, G_projection());
    /* The parser has checked that both are numbers. */
    sscanf(opt5->answer, "%lf", &obs_elev);
    sscanf(opt6->answer, "%lf", &max_dist);

    elev_layer = opt1->answer;
    patt_layer = opt2->answer;
    out_layer = opt7->answer;
    patt_flag = patt_layer != NULL;
    docurv = curvature->answer;

    G_get_window(&window);
    current_mapset = G_mapset();

    /* Before the bounds test: a latitude-longitude location is refused
     * wherever the observer is. */
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s", _("Lat/Long support is not (yet) implemented for this module."));

    /* A position on a bound counts as inside, on all four sides. */
    if (east < window.west || east > window.east || north > window.north || north < window.south)
        G_fatal_error("%s", _("Specified observer coordinate is outside current region bounds."));

    old_mapset = G_find_raster2(elev_layer, search_mapset);
    if (old_mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), elev_layer);

    if (patt_flag) {
        patt_mapset = G_find_raster(patt_layer, search_mapset);
        if (patt_mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), patt_layer);
    }

    /* ---- Scratch grids and viewpoint ---- */

    struct Cell_head cellhd_elev, cellhd_patt;
    CELL *cell = NULL;
    FCELL *fcell;
    int nrows, ncols;
    int old, new_map, patt = -1;

    Rast_get_cellhd(elev_layer, old_mapset, &cellhd_elev);
    if (patt_flag) {
        Rast_get_cellhd(patt_layer, patt_mapset, &cellhd_patt);
        cell = (CELL *)Rast_allocate_buf(CELL_TYPE);
    }
    fcell = (FCELL *)Rast_allocate_buf(FCELL_TYPE);

    nrows = Rast_window_rows();
    ncols = Rast_window_cols();

    old = Rast_open_old(elev_layer, old_mapset);
    new_map = Rast_open_new(out_layer, FCELL_TYPE);
    if (patt_flag) {
        patt = Rast_open_old(patt_layer, patt_mapset);
        if (Rast_get_map_type(patt) != CELL_TYPE)
            G_fatal_error("%s", _("Pattern map should be a binary 0/1 CELL map"));
    }

    /* A little over a quarter of each grid in memory (4 tiles), the rest in
     * its scratch file. */
    int lenth_data_item = 4;
    int submatrix_rows = nrows / 4 + 1;
    int submatrix_cols = ncols / 4 + 1;
    SEGMENT seg_in, seg_out, seg_patt;
    const char *in_name, *out_name, *patt_name = NULL;
    int in_fd, out_fd, patt_fd = -1;

    in_name = format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    out_name = format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    if (patt_flag)
        patt_name =
            format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);

    /* Without -c no radius is obtained: nothing reads it then. */
    double aa = 0.0, e2;

    if (docurv) {
        G_get_ellipsoid_parameters(&aa, &e2);
        if (aa == 0.0) {
            G_warning(
                "%s",
                _("Problem to obtain current ellipsoid parameters, using sphere (6370997.0)"));
            aa = 6370997.0;
        }
        G_debug(3, "radius: %f", aa);
    }

    G_message(_("Using maximum distance from the viewing point (meters): %f"), max_dist);

    in_fd = open_scratch_store(&seg_in, in_name);
    out_fd = open_scratch_store(&seg_out, out_name);

    if (patt_flag) {
        patt_fd = open_scratch_store(&seg_patt, patt_name);
        for (int row = 0; row < nrows; row++) {
            Rast_get_row(patt, cell, row, CELL_TYPE);
            Segment_put_row(&seg_patt, cell, row);
        }
    }
    for (int row = 0; row < nrows; row++) {
        Rast_get_row(old, fcell, row, FCELL_TYPE);
        Segment_put_row(&seg_in, fcell, row);
    }

    /* Truncated toward zero: the whole cells between the region's northern
     * (western) edge and the observer.  A position on the southern (eastern)
     * edge is one past the grid, and belongs to its last row (column). */
    int row_viewpt = (int)((window.north - north) / window.ns_res);
    int col_viewpt = (int)((east - window.west) / window.ew_res);

    if (row_viewpt > nrows - 1) row_viewpt = nrows - 1;
    if (col_viewpt > ncols - 1) col_viewpt = ncols - 1;

    FCELL viewpt_elev;

    Segment_get(&seg_in, &viewpt_elev, row_viewpt, col_viewpt);
    if (Rast_is_null_value(&viewpt_elev, FCELL_TYPE)) {
        remove_scratch_store(in_fd, in_name);
        remove_scratch_store(out_fd, out_name);
        if (patt_flag) remove_scratch_store(patt_fd, patt_name);
        G_fatal_error("%s", _("Elevation at the observer coordinate is null."));
    }
    /* The sum is taken in 64 bits and stored as the nearest 32-bit float. */
    viewpt_elev = (FCELL)(viewpt_elev + obs_elev);

    /* ---- Sector sweep ---- */

    /* The engine works with the eye elevation truncated toward zero. */
    run_sweep(&seg_in, &seg_out, &seg_patt, nrows, ncols, row_viewpt, col_viewpt, (int)viewpt_elev,
              patt_flag, docurv, aa, engine_threads);

    /* ---- Result map and metadata ---- */

    FCELL data = 180.0;

    Segment_put(&seg_out, &data, row_viewpt, col_viewpt);
    Segment_flush(&seg_out);

    for (int row = 0; row < nrows; row++) {
        Segment_get_row(&seg_out, fcell, row);
        unseen_cells_to_null(fcell, ncols);
        Rast_put_row(new_map, fcell, FCELL_TYPE);
    }

    Segment_release(&seg_in);
    Segment_release(&seg_out);
    if (patt_flag) Segment_release(&seg_patt);

    remove_scratch_store(in_fd, in_name);
    remove_scratch_store(out_fd, out_name);
    Rast_close(old);
    Rast_close(new_map);
    if (patt_flag) {
        remove_scratch_store(patt_fd, patt_name);
        Rast_close(patt);
    }

    /* The map is complete now; its metadata is written by name. */
    struct Categories cats;
    struct History history;

    Rast_read_cats(out_layer, current_mapset, &cats);
    Rast_set_cats_fmt("$1 degree$?s", 1.0, 0.0, 0.0, 0.0, &cats);
    Rast_write_cats(out_layer, &cats);

    Rast_put_cell_title(out_layer, line_of_sight_title(obs_elev, opt3->answer).c_str());
    Rast_write_units(out_layer, "degrees");

    Rast_short_history(out_layer, "raster", &history);
    Rast_command_history(&history);
    Rast_write_history(out_layer, &history);

    if (DELAYED_DELETE != NULL) G_free(DELAYED_DELETE);
    exit(EXIT_SUCCESS);
}
