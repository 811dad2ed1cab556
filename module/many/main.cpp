/*
 * lookout-many: the line of sight of many observers over one elevation map,
 * summed into one map: how many observers see each cell, whether any does,
 * or which do; and, when asked, who sees whom.  Each observer's view is the
 * one lookout gives for it alone in binary mode, with the same options.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <lookout/available_memory.h>
#include <lookout/gis.h>
#include <lookout/output_files.h>
#include <lookout/raster.h>
#include <lookout/workspace.h>

#include "earth_radius.h"
#include "engine_choice.h"
#include "host_io.h"
#include "many_run.h"
#include "observer_plan.h"
#include "observers.h"
#include "pairs_table.h"
#include "point_file.h"
#include "profile.h"
#include "sight_command_line.h"
#include "table_rows.h"
#include "text.h"
#include "visibility_sum.h"

namespace {

struct CommandLine {
    struct Option *input, *points, *output, *mode, *pairs, *freq;
    /* The line of sight's options, from the option table. */
    SightCommandLine sight;
};

CommandLine define_command_line() {
    CommandLine cl;
    struct GModule *module = G_define_module();

    G_add_keyword(_("raster"));
    G_add_keyword(_("viewshed"));
    G_add_keyword(_("line of sight"));
    G_add_keyword(_("cumulative viewshed"));
    G_add_keyword(_("intervisibility"));
    module->description =
        _("Line of sight of many observers: how many see each cell, whether any does, or "
          "which do; and who sees whom.");

    cl.input = G_define_standard_option(G_OPT_R_ELEV);
    cl.input->key = "input";

    cl.points = G_define_option();
    cl.points->key = "points";
    cl.points->type = TYPE_STRING;
    cl.points->required = YES;
    cl.points->key_desc = "file";
    cl.points->description =
        _("Point file of the observers, any vector format GDAL reads (CSV with x and y "
          "columns, GeoPackage, GeoJSON, Shapefile); attributes obs_elev, tgt_elev, max_dist "
          "and name override the options");

    cl.output = G_define_standard_option(G_OPT_R_OUTPUT);

    static const std::string mode_help =
        core::rows_help(_("What the result holds"), many::sum_mode_table());
    cl.mode = G_define_option();
    cl.mode->key = "mode";
    cl.mode->type = TYPE_STRING;
    cl.mode->required = NO;
    cl.mode->answer = many::sum_mode_table().front().name;
    cl.mode->options = many::sum_mode_names().c_str();
    cl.mode->description = mode_help.c_str();

    cl.pairs = G_define_option();
    cl.pairs->key = "pairs";
    cl.pairs->type = TYPE_STRING;
    cl.pairs->required = NO;
    cl.pairs->key_desc = "file.csv";
    cl.pairs->description =
        _("CSV file of every pair of observers: whether each sees the other (its obs_elev "
          "above the ground as the target), and their distance");

    cl.freq = G_define_option();
    cl.freq->key = "freq";
    cl.freq->type = TYPE_DOUBLE;
    cl.freq->required = NO;
    cl.freq->key_desc = "MHz";
    cl.freq->description =
        _("With pairs=: the radio frequency; the table adds each pair's least clearance "
          "(metres, from a's eye to b's) and its share of the first Fresnel zone");

    cl.sight = define_sight_options(core::door_many);
    return cl;
}

/* The pairs table, checked before any cell is read: no device, input or
 * workspace file, and no file that exists without --overwrite. */
void check_pairs_file(const char *path, const char *points, const char *dem, const char *mapset) {
    const std::string problem =
        lookout::outputs_problem({path}, {points, lookout::current_map_file(dem, mapset)});
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    if (access(path, F_OK) == 0 && !G_get_overwrite())
        G_fatal_error(_("%s already exists; give --overwrite to replace it"), path);
}

/* freq= as given: a frequency above 0 MHz, only with pairs=; 0 when not
 * given. */
double read_freq(const CommandLine &cl) {
    if (!cl.freq->answer) return 0.0;
    if (!cl.pairs->answer) G_fatal_error("%s", _("freq= adds to the pairs table: give pairs= too"));
    const double freq = atof(cl.freq->answer);
    if (!(freq > 0.0)) G_fatal_error(_("freq=%s is not a frequency above 0 MHz"), cl.freq->answer);
    return freq;
}

/* Every pair's clearance, in the table's order: the profile from a's eye
 * to b's, whose verdict the run has given already. */
std::vector<many::PairClearance> pair_clearances(const core::Grid &grid,
                                                 const std::vector<many::PlacedObserver> &observers,
                                                 int elevation_map, double freq) {
    MapElevation elevation(elevation_map);
    core::Feedback quiet;
    std::vector<many::PairClearance> clearances;
    for (size_t a = 0; a < observers.size(); ++a)
        for (size_t b = a + 1; b < observers.size(); ++b) {
            core::Options options = observers[a].plan.options;
            options.tgt_elev = observers[b].plan.options.obs_elev;
            const core::Expected<core::Profile> p =
                core::profile(grid, observers[a].plan.observer, observers[b].plan.observer, options,
                              freq, elevation, quiet, false);
            many::PairClearance c;
            if (p && p->obstruction >= 0) c = {true, p->least_clearance, p->least_fresnel_share};
            clearances.push_back(c);
        }
    return clearances;
}

/* The table is written whole or not at all, once everything else is done. */
void write_pairs_file(const char *path, const std::vector<many::PlacedObserver> &observers,
                      const many::Intervisibility &pairs,
                      const std::vector<many::PairClearance> &clearances) {
    lookout::WholeFile file(path);
    std::ofstream out(file.path(), std::ios::trunc);
    errno = 0;
    many::write_pairs(out, observers, pairs, clearances);
    out.close();
    if (!out)
        G_fatal_error(_("Cannot write the pairs table %s: %s"), path,
                      strerror(errno != 0 ? errno : EIO));
    file.commit();
}

void check_memory(const core::Grid &grid, const std::vector<many::PlacedObserver> &observers,
                  const many::ThreadSplit &split, bool pairs) {
    const double need = many::run_bytes(grid, observers, split, pairs);
    const double have = lookout::available_memory();
    if (have > 0.0 && need > have)
        G_fatal_error(_("The %zu lines of sight need %.0f MB of memory, %d at a time, but only "
                        "%.0f MB are available; LOOKOUT_THREADS=N runs fewer at a time"),
                      observers.size(), need / 1048576.0, split.workers, have / 1048576.0);
}

void write_sum(const many::VisibilitySum &sum, int rows, int out) {
    const core::Window &c = sum.covered();
    for (int row = 0; row < rows; ++row) {
        if (c.holds_row(row))
            Rast_put_row_part(out, sum.row(row) + c.first_col, c.first_col, c.cols, CELL_TYPE);
        else
            Rast_put_row_part(out, NULL, 0, 0, CELL_TYPE);
    }
}

void write_metadata(const char *name, many::SumMode mode,
                    const std::vector<many::PlacedObserver> &observers) {
    struct Categories cats;
    Rast_init_cats("", &cats);
    const int n = static_cast<int>(observers.size());
    const std::string title = format_text(_(many::sum_mode_info(mode).title_format), n);
    if (mode == many::SumMode::any) cats.labels = {{0.0, "hidden"}, {1.0, "visible"}};
    if (mode == many::SumMode::observers)
        for (int i = 0; i < n; ++i)
            cats.labels.push_back({static_cast<double>(CELL(1) << i), observers[i].name});
    Rast_write_cats(name, &cats);
    Rast_put_cell_title(name, title.c_str());

    struct History history;
    Rast_short_history(name, "raster", &history);
    Rast_command_history(&history);
    Rast_write_history(name, &history);
}

}  // namespace

int main(int argc, char *argv[]) {
    G__gisinit("$Revision$", argv[0]);

    const CommandLine cl = define_command_line();
    if (G_parser(argc, argv)) exit(EXIT_FAILURE);

    const EngineChoice engine = choose_engine();
    if (engine.reference)
        G_fatal_error("%s", _("lookout-many runs the fast engine only; unset "
                              "LOOKOUT_ENGINE=reference"));
    core::Options options;
    read_sight_options(cl.sight, options);
    const many::SumMode mode = many::find_sum_mode(cl.mode->answer)->mode;
    const double freq = read_freq(cl);

    struct Cell_head region;
    G_get_window(&region);
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s", _("Lat/Long support is not (yet) implemented for this module."));
    const core::Grid grid = region_grid(region);

    const char *mapset = G_find_raster2(cl.input->answer, "");
    if (mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), cl.input->answer);
    if (cl.pairs->answer)
        check_pairs_file(cl.pairs->answer, cl.points->answer, cl.input->answer, mapset);
    std::vector<int> elevation_maps = {Rast_open_old(cl.input->answer, mapset)};

    std::vector<many::ObserverPoint> points;
    if (const std::string problem = many::read_point_file(cl.points->answer, G_crs_wkt(), points);
        !problem.empty())
        G_fatal_error("%s", problem.c_str());

    if (options.curvature) options.earth_radius = curvature_radius();
    many::ObserverPlan plan;
    const std::string problem = many::place_observers(
        grid, options, points,
        [&](int row, int col) {
            FCELL z;
            Rast_get_window_rows(elevation_maps[0], &z, row, 1, col, 1, FCELL_TYPE);
            return z;
        },
        plan);
    for (const std::string &skipped : plan.skipped) G_warning("%s", skipped.c_str());
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    const std::vector<many::PlacedObserver> &observers = plan.observers;
    if (const std::string why = many::mode_problem(mode, observers.size()); !why.empty())
        G_fatal_error("%s", why.c_str());

    const many::ThreadSplit split = many::split_threads(engine.threads, observers.size());
    check_memory(grid, observers, split, cl.pairs->answer != NULL);
    const int out = Rast_open_new(cl.output->answer, CELL_TYPE);
    while (static_cast<int>(elevation_maps.size()) < split.workers)
        elevation_maps.push_back(Rast_open_old(cl.input->answer, mapset));

    G_message(_("Line of sight of %zu observers from %s, %d at a time"), observers.size(),
              cl.points->answer, split.workers);
    many::VisibilitySum sum(grid.rows, grid.cols, mode);
    many::Intervisibility pairs;
    HostFeedback feedback(static_cast<long>(observers.size()), 2, true);
    const core::Outcome outcome = many::run_observers(
        observers, split,
        [&](int worker) -> many::WindowReader {
            const int fd = elevation_maps[worker];
            return [fd](const core::Window &w, float *cells) {
                Rast_get_window_rows(fd, cells, w.first_row, w.rows, w.first_col, w.cols,
                                     FCELL_TYPE);
            };
        },
        sum, cl.pairs->answer ? &pairs : nullptr, feedback);
    if (outcome) G_fatal_error("%s", outcome->message.c_str());

    write_sum(sum, grid.rows, out);
    const std::vector<many::PairClearance> clearances =
        freq > 0.0 ? pair_clearances(grid, observers, elevation_maps[0], freq)
                   : std::vector<many::PairClearance>();
    for (int fd : elevation_maps) Rast_close(fd);
    Rast_close(out);
    write_metadata(cl.output->answer, mode, observers);
    if (cl.pairs->answer) write_pairs_file(cl.pairs->answer, observers, pairs, clearances);
    exit(EXIT_SUCCESS);
}
