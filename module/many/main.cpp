/*
 * lookout-many: the line of sight of many observers over one elevation map,
 * summed into one map: how many observers see each cell, whether any does,
 * or which do; and, when asked, who sees whom.  Each observer's view is the
 * one lookout gives for it alone in binary mode, with the same options.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <lookout/available_memory.h>
#include <lookout/gis.h>
#include <lookout/map_io.h>
#include <lookout/output_files.h>
#include <lookout/raster.h>
#include <lookout/workspace.h>

#include "earth_radius.h"
#include "engine_choice.h"
#include "host_io.h"
#include "many_run.h"
#include "observer_plan.h"
#include "observers.h"
#include "pairs_layer.h"
#include "pairs_table.h"
#include "point_file.h"
#include "profile.h"
#include "sight_command_line.h"
#include "table_rows.h"
#include "text.h"
#include "visibility_sum.h"

namespace {

/* How points= is read: the columns of the coordinates and the attributes,
 * and the coordinate system of a table without one. */
struct PointOptions {
    struct Option *x, *y, *crs, *obs_elev, *tgt_elev, *max_dist, *name;
};

PointOptions define_point_options() {
    auto field = [](const char *key, const char *desc) {
        struct Option *o = G_define_option();
        o->key = key;
        o->type = TYPE_STRING;
        o->required = NO;
        o->key_desc = "column";
        o->description = desc;
        return o;
    };
    PointOptions p;
    p.x = field("x_field", _("Column of the points' x (easting, longitude); with y_field=, instead "
                             "of the geometry or the columns found by their names"));
    p.y = field("y_field", _("Column of the points' y (northing, latitude)"));
    p.crs = field("points_crs", _("Coordinate system of a point table that has none of its own "
                                  "(EPSG:code, WKT or PROJ; default: WGS 84 for lon/lat columns, "
                                  "else the workspace's)"));
    p.crs->key_desc = "crs";
    p.obs_elev = field("obs_elev_field", _("Column of each point's obs_elev"));
    p.tgt_elev = field("tgt_elev_field", _("Column of each point's tgt_elev"));
    p.max_dist = field("max_dist_field", _("Column of each point's max_dist"));
    p.name = field("name_field", _("Column of each point's name"));
    p.obs_elev->answer = "obs_elev";
    p.tgt_elev->answer = "tgt_elev";
    p.max_dist->answer = "max_dist";
    p.name->answer = "name";
    return p;
}

many::PointFields read_point_fields(const PointOptions &p) {
    many::PointFields f;
    for (auto [option, value] :
         {std::make_pair(p.x, &f.x), std::make_pair(p.y, &f.y), std::make_pair(p.crs, &f.crs),
          std::make_pair(p.obs_elev, &f.obs_elev), std::make_pair(p.tgt_elev, &f.tgt_elev),
          std::make_pair(p.max_dist, &f.max_dist), std::make_pair(p.name, &f.name)})
        if (option->answer) *value = option->answer;
    return f;
}

struct CommandLine {
    struct Option *input, *points, *grid, *output, *mode, *pairs, *freq;
    PointOptions point_fields;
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
          "which do; how much each sees; and who sees whom.");

    cl.input = G_define_standard_option(G_OPT_R_ELEV);
    cl.input->key = "input";

    cl.points = G_define_option();
    cl.points->key = "points";
    cl.points->type = TYPE_STRING;
    cl.points->required = NO;
    cl.points->key_desc = "file";
    cl.points->description =
        _("Point table of the observers, any vector format GDAL reads (GeoPackage, GeoJSON, "
          "Shapefile, ...; a CSV with columns x/y, easting/northing, lon/lat or "
          "longitude/latitude), moved into the workspace's coordinate system; attributes "
          "obs_elev, tgt_elev, max_dist and name override the options");
    cl.point_fields = define_point_options();

    cl.grid = G_define_option();
    cl.grid->key = "grid";
    cl.grid->type = TYPE_INTEGER;
    cl.grid->required = NO;
    cl.grid->key_desc = "spacing";
    cl.grid->options = "1-1000000";
    cl.grid->description =
        _("Instead of points=: an observer at the centre of every cell of the region whose row "
          "and column are both multiples of spacing (rows and columns from 0 in the north-west "
          "corner), none on null cells");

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
    cl.pairs->key_desc = "file";
    cl.pairs->description =
        _("File of every pair of observers: whether each sees the other (its obs_elev above "
          "the ground as the target), and their distance; a CSV table (.csv), or a line per "
          "pair in any vector format GDAL writes, by its extension (.gpkg, .geojson, .shp, "
          "...)");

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

/* The pairs file's format, and its files checked before any cell is read:
 * no device, input or workspace file, and no file that exists without
 * --overwrite. */
many::PairsFormat check_pairs_file(const char *path, const char *points, const char *dem,
                                   const char *mapset) {
    const std::vector<std::string> inputs = {points, lookout::current_map_file(dem, mapset)};
    if (const std::string problem = lookout::outputs_problem({path}, inputs); !problem.empty())
        G_fatal_error("%s", problem.c_str());
    many::PairsFormat format;
    if (const std::string problem = many::pairs_format(path, format); !problem.empty())
        G_fatal_error("%s", problem.c_str());
    const std::vector<std::string> files = many::pairs_files(path, format);
    if (const std::string problem = lookout::outputs_problem(files, inputs); !problem.empty())
        G_fatal_error("%s", problem.c_str());
    for (const std::string &file : files)
        if (access(file.c_str(), F_OK) == 0 && !G_get_overwrite())
            G_fatal_error(_("%s already exists; give --overwrite to replace it"), file.c_str());
    return format;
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

/* The pairs are written whole or not at all, once everything else is
 * done: a table, or a layer of lines (its files made beside the target and
 * moved into place together). */
void write_pairs_file(const char *path, const many::PairsFormat &format, const char *points,
                      const std::vector<many::PlacedObserver> &observers,
                      const many::Intervisibility &pairs,
                      const std::vector<many::PairClearance> &clearances) {
    if (!format.csv) {
        lookout::WholeFiles files(path, {points});
        const std::string problem = many::write_pairs_layer(
            files.path_of_target(), format, G_crs_wkt(), observers, pairs, clearances);
        if (!problem.empty())
            G_fatal_error(_("Cannot write the pairs layer %s: %s"), path, problem.c_str());
        files.commit();
        return;
    }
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

/* The ground under every point in the grid, read in one pass: a cell at
 * a time, each would decode a tile of the map, and a thousand points took
 * as long as their lines of sight. */
class PointGrounds {
public:
    PointGrounds(const core::Grid &grid, const std::vector<many::ObserverPoint> &points, int map)
        : cols_(grid.cols) {
        std::vector<int> rows, cols;
        for (const many::ObserverPoint &p : points) {
            core::Cell cell;
            if (!core::cell_of(grid, p.x, p.y, cell)) continue;
            rows.push_back(cell.row);
            cols.push_back(cell.col);
        }
        std::vector<FCELL> z(rows.size());
        Rast_get_cells(map, z.data(), z.size(), rows.data(), cols.data(), FCELL_TYPE);
        for (size_t k = 0; k < z.size(); ++k) grounds_.emplace_back(key(rows[k], cols[k]), z[k]);
        std::sort(grounds_.begin(), grounds_.end());
    }
    /* The ground at a cell of one of the points. */
    float at(int row, int col) const {
        return std::lower_bound(grounds_.begin(), grounds_.end(),
                                std::make_pair(key(row, col), -HUGE_VALF))
            ->second;
    }

private:
    long long key(int row, int col) const { return static_cast<long long>(row) * cols_ + col; }
    long long cols_;
    std::vector<std::pair<long long, float>> grounds_;
};

/* The plans of grid=spacing's observers are made before the run's memory
 * is checked: so many that they alone would not fit are refused first. */
void check_grid_memory(const core::Grid &grid, int spacing) {
    const size_t observers = static_cast<size_t>((grid.rows + spacing - 1) / spacing) *
                             static_cast<size_t>((grid.cols + spacing - 1) / spacing);
    /* A plan each, and the text of its name. */
    const double need = static_cast<double>(observers) * (sizeof(many::PlacedObserver) + 32);
    const double have = lookout::available_memory();
    if (have > 0.0 && need > have)
        G_fatal_error(_("grid=%d places up to %zu observers, whose plans need %.0f MB of memory, "
                        "but only %.0f MB are available; a larger spacing places fewer"),
                      spacing, observers, need / 1048576.0, have / 1048576.0);
}

void check_memory(const core::Grid &grid, const std::vector<many::PlacedObserver> &observers,
                  const many::ThreadSplit &split, bool pairs, many::SumMode mode) {
    /* The run's bytes count one 32-bit sum a cell; the mode's sum holds
     * more bands or none. */
    const double need = many::run_bytes(grid, observers, split, pairs) -
                        static_cast<double>(grid.rows) * grid.cols * sizeof(int32_t) +
                        many::VisibilitySum::bytes(grid.rows, grid.cols, mode, observers.size());
    const double have = lookout::available_memory();
    if (have > 0.0 && need > have)
        G_fatal_error(_("The %zu lines of sight need %.0f MB of memory, %d at a time, but only "
                        "%.0f MB are available; LOOKOUT_THREADS=N runs fewer at a time"),
                      observers.size(), need / 1048576.0, split.workers, have / 1048576.0);
}

/* The result's maps (one per band), opened new before any work. */
std::vector<int> open_results(const std::string &name, many::SumMode mode, int bands) {
    std::vector<int> maps;
    for (int b = 0; b < bands; ++b)
        maps.push_back(Rast_open_new(many::band_map_name(name, b).c_str(),
                                     mode == many::SumMode::index ? FCELL_TYPE : CELL_TYPE));
    return maps;
}

void write_sum(const many::VisibilitySum &sum, const std::vector<many::PlacedObserver> &observers,
               int rows, many::SumMode mode, const std::vector<int> &maps) {
    if (mode == many::SumMode::index) {
        sum.index_rows(observers,
                       [&](int, const float *cells) { Rast_put_row(maps[0], cells, FCELL_TYPE); });
        return;
    }
    const core::Window &c = sum.covered();
    for (int b = 0; b < sum.bands(); ++b)
        for (int row = 0; row < rows; ++row) {
            if (c.holds_row(row))
                Rast_put_row_part(maps[b], sum.row(row, b) + c.first_col, c.first_col, c.cols,
                                  CELL_TYPE);
            else
                Rast_put_row_part(maps[b], NULL, 0, 0, CELL_TYPE);
        }
}

/* The title of band band of bands of the result name: with more than one,
 * which observers it holds and the maps of the others. */
std::string result_title(const std::string &name, many::SumMode mode, int n, int band, int bands) {
    if (bands == 1) return format_text(_(many::sum_mode_info(mode).title_format), n);
    const int first = band * many::observers_per_band;
    const int last = std::min(n, first + many::observers_per_band);
    return format_text(_("Observers %d to %d of %d that see each cell, one bit each (map %d of "
                         "%d: %s to %s)"),
                       first + 1, last, n, band + 1, bands, name.c_str(),
                       many::band_map_name(name, bands - 1).c_str());
}

/* The history's source of band band (from 0) of a series of bands maps
 * NAME, NAME.2, ...: what marks the map as one of NAME's series, for a later
 * run that writes NAME to find.  Not translated, as it is matched. */
std::string series_source(const std::string &name, int band, int bands) {
    return format_text("lookout-many map %d of %d of <%s>", band + 1, bands, name.c_str());
}

/* Whether map (name@mapset), which would be band band of NAME's series, is
 * one: its history says so. */
bool marked_band_of(const std::string &name, const std::string &map, int band) {
    const std::string source = lookout::map_info(map).history.datsrc_1;
    int number = 0, bands = 0, used = 0;
    if (std::sscanf(source.c_str(), "lookout-many map %d of %d of <%n", &number, &bands, &used) !=
            2 ||
        used == 0)
        return false;
    return number == band + 1 && bands > band && source.substr(used) == name + ">";
}

/* The maps NAME.k of the current mapset that an earlier run wrote as bands
 * of NAME's series and that a run of bands maps does not write: they would
 * pass for a part of its result.  A map NAME.k the history does not mark
 * as such is another command's and is kept. */
std::vector<std::string> stale_band_maps(const std::string &name, int bands) {
    std::vector<std::string> stale;
    const std::string mapset = G_mapset();
    const std::string prefix = name + ".";
    for (const lookout::MapEntry &m : lookout::list_maps()) {
        if (m.mapset != mapset || m.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = m.name.substr(prefix.size());
        if (number.empty() || number.size() > 9 || number[0] == '0' ||
            number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int band = std::stoi(number) - 1;
        if (band >= bands && marked_band_of(name, m.name + "@" + mapset, band))
            stale.push_back(m.name);
    }
    return stale;
}

void write_metadata(const std::string &result, int band, int bands, many::SumMode mode,
                    const std::vector<many::PlacedObserver> &observers) {
    const std::string map = many::band_map_name(result, band);
    const char *name = map.c_str();
    struct Categories cats;
    Rast_init_cats("", &cats);
    const int n = static_cast<int>(observers.size());
    const std::string title = result_title(result, mode, n, band, bands);
    if (mode == many::SumMode::any) cats.labels = {{0.0, "hidden"}, {1.0, "visible"}};
    if (mode == many::SumMode::observers)
        for (int i = band * many::observers_per_band;
             i < std::min(n, (band + 1) * many::observers_per_band); ++i)
            cats.labels.push_back({static_cast<double>(CELL(1) << (i % many::observers_per_band)),
                                   observers[i].name});
    Rast_write_cats(name, &cats);
    Rast_put_cell_title(name, title.c_str());

    struct History history;
    Rast_short_history(name, "raster", &history);
    if (bands > 1) history.datsrc_1 = series_source(result, band, bands);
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
    if (!cl.points->answer == !cl.grid->answer)
        G_fatal_error("%s", cl.points->answer ? _("Give points= or grid=, not both")
                                              : _("Give the observers: points= or grid="));

    struct Cell_head region;
    G_get_window(&region);
    if (G_projection() == PROJECTION_LL)
        G_fatal_error("%s", _("Lat/Long support is not (yet) implemented for this module."));
    const core::Grid grid = region_grid(region);

    const char *mapset = G_find_raster2(cl.input->answer, "");
    if (mapset == NULL) G_fatal_error(_("Raster map <%s> not found"), cl.input->answer);
    many::PairsFormat pairs_format;
    if (cl.pairs->answer)
        pairs_format = check_pairs_file(
            cl.pairs->answer, cl.points->answer ? cl.points->answer : "", cl.input->answer, mapset);
    std::vector<int> elevation_maps = {Rast_open_old(cl.input->answer, mapset)};

    std::vector<many::ObserverPoint> points;
    if (cl.points->answer) {
        many::PointNotes notes;
        if (const std::string problem = many::read_point_file(
                cl.points->answer, G_crs_wkt(), read_point_fields(cl.point_fields), points, notes);
            !problem.empty())
            G_fatal_error("%s", problem.c_str());
        G_message("%s", notes.read_as.c_str());
        for (const std::string &warning : notes.warnings) G_warning("%s", warning.c_str());
    }

    if (options.curvature) options.earth_radius = curvature_radius();
    many::ObserverPlan plan;
    const int spacing = cl.grid->answer ? atoi(cl.grid->answer) : 0;
    std::string problem;
    if (spacing > 0) {
        check_grid_memory(grid, spacing);
        /* The grid's observers go row by row: their ground is read a row
         * at a time. */
        std::vector<FCELL> ground(static_cast<size_t>(grid.cols));
        int ground_row = -1;
        problem = many::place_grid_observers(
            grid, options, spacing,
            [&](int row, int col) {
                if (row != ground_row)
                    Rast_get_row(elevation_maps[0], ground.data(), row, FCELL_TYPE);
                ground_row = row;
                return ground[static_cast<size_t>(col)];
            },
            plan);
    } else {
        const PointGrounds grounds(grid, points, elevation_maps[0]);
        problem = many::place_observers(
            grid, options, points, [&](int row, int col) { return grounds.at(row, col); }, plan);
    }
    for (const std::string &skipped : plan.skipped) G_warning("%s", skipped.c_str());
    if (!problem.empty()) G_fatal_error("%s", problem.c_str());
    const std::vector<many::PlacedObserver> &observers = plan.observers;

    const many::ThreadSplit split = many::split_threads(engine.threads, observers.size());
    check_memory(grid, observers, split, cl.pairs->answer != NULL, mode);
    const int bands = many::sum_bands(mode, observers.size());
    const std::vector<std::string> stale = stale_band_maps(cl.output->answer, bands);
    if (!stale.empty() && !G_get_overwrite())
        G_fatal_error(_("Raster map <%s> is a map of an earlier run's series <%s>, which this run "
                        "does not write; give --overwrite to remove it"),
                      stale.front().c_str(), cl.output->answer);
    const std::vector<int> results = open_results(cl.output->answer, mode, bands);
    while (static_cast<int>(elevation_maps.size()) < split.workers)
        elevation_maps.push_back(Rast_open_old(cl.input->answer, mapset));

    if (spacing > 0)
        G_message(_("Line of sight of %zu observers, one every %d cells across and down (%zu on "
                    "null cells left out), %d at a time"),
                  observers.size(), spacing, plan.null_cells, split.workers);
    else
        G_message(_("Line of sight of %zu observers from %s, %d at a time"), observers.size(),
                  cl.points->answer, split.workers);
    many::VisibilitySum sum(grid.rows, grid.cols, mode, observers.size());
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

    write_sum(sum, observers, grid.rows, mode, results);
    const std::vector<many::PairClearance> clearances =
        freq > 0.0 ? pair_clearances(grid, observers, elevation_maps[0], freq)
                   : std::vector<many::PairClearance>();
    for (int fd : elevation_maps) Rast_close(fd);
    for (int fd : results) Rast_close(fd);
    for (int b = 0; b < bands; ++b) write_metadata(cl.output->answer, b, bands, mode, observers);
    if (cl.pairs->answer)
        write_pairs_file(cl.pairs->answer, pairs_format, cl.points->answer ? cl.points->answer : "",
                         observers, pairs, clearances);
    /* The earlier series goes once the new one is in place. */
    Rast_put_maps_in_place();
    for (const std::string &map : stale) {
        lookout::remove_map(map);
        G_verbose_message(_("Raster map <%s> of an earlier run's series <%s> removed"), map.c_str(),
                          cl.output->answer);
    }
    exit(EXIT_SUCCESS);
}
