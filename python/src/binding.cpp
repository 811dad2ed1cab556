/*
 * lookout._lookout: the module's line of sight for numpy arrays.  Python's
 * side (lookout/__init__.py) turns arrays, geotransforms and files into the
 * grids and settings taken here; everything is checked here, with the
 * module's own checks and messages, before the engine runs, since the
 * host's fatal errors end the process: a check that fails is a ValueError,
 * memory that the system cannot give a MemoryError.  The engine runs with
 * the GIL released, its progress reports silenced.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ogr_spatialref.h>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/strict_number.h>

#include "available_memory.h"
#include "eye_elevation.h"
#include "many_run.h"
#include "observer_view.h"
#include "observers.h"
#include "point_file.h"
#include "result_rows.h"
#include "sight_options.h"
#include "text_format.h"
#include "visibility_sum.h"

namespace py = pybind11;

namespace {

using Elevations = py::array_t<float, py::array::c_style | py::array::forcecast>;

[[noreturn]] void refuse(const std::string &why) { throw py::value_error(why); }

[[noreturn]] void out_of_memory(double need) {
    PyErr_SetString(PyExc_MemoryError,
                    format_text(_("The line of sight needs %.0f MB of memory, but only %.0f MB "
                                  "are available"),
                                need / 1048576.0, available_memory() / 1048576.0)
                        .c_str());
    throw py::error_already_set();
}

void check_memory(double need) {
    const double have = available_memory();
    if (have > 0.0 && need > have) out_of_memory(need);
}

/* A number as the command line would take it: the value's text, checked
 * by the parser's rules for the option. */
double option_number(const py::handle &value, const char *key, const char *range) {
    const std::string text = py::str(value);
    const struct Option opt = sight_option(key, range);
    if (const char *problem = G_option_problem(&opt, text.c_str())) refuse(problem);
    double number = 0.0;
    lookout::parse_strict_double(text, number);
    return number;
}

/* A pair of numbers (from,to) as the command line would take it; false
 * when the key is not given. */
bool option_pair(const py::dict &d, const char *key, const char *key_desc, const char *range,
                 double &from, double &to, std::string &answer) {
    if (!d.contains(key) || d[key].is_none()) return false;
    const py::object value = d[key];
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
        py::len(value) != 2) {
        struct Option opt = sight_option(key, range);
        opt.multiple = YES;
        opt.count = 2;
        opt.key_desc = key_desc;
        /* As the items would be typed: "1,2,3" for a sequence. */
        std::string text;
        if (py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value))
            for (const py::handle item : value)
                text += (text.empty() ? "" : ",") + std::string(py::str(item));
        else
            text = py::str(value);
        const char *problem = G_option_problem(&opt, text.c_str());
        refuse(problem ? std::string(problem)
                       : format_text(_("%s=%s is not a pair of numbers"), key, text.c_str()));
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    from = option_number(pair[0], key, range);
    to = option_number(pair[1], key, range);
    answer = std::string(py::str(pair[0])) + "," + std::string(py::str(pair[1]));
    return true;
}

/* The grid of rows x cols cells under a GDAL geotransform (x of the west
 * edge, cell width, 0, y of the north edge, 0, minus the cell height). */
many::SightGrid grid_of(const py::dict &g) {
    many::SightGrid grid;
    grid.rows = g["rows"].cast<int>();
    grid.cols = g["cols"].cast<int>();
    if (grid.rows < 1 || grid.cols < 1) refuse(_("The elevations hold no cell"));
    const py::object transform = g["transform"];
    std::vector<double> gt;
    if (py::isinstance<py::sequence>(transform) && py::len(transform) == 6)
        gt = transform.cast<std::vector<double>>();
    if (gt.size() != 6 || gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || !(gt[5] < 0.0) ||
        !std::all_of(gt.begin(), gt.end(), [](double v) { return std::isfinite(v); }))
        refuse(
            _("The geotransform must be six finite numbers of a north-up grid without "
              "rotation: (west, cell width, 0, north, 0, minus the cell height)"));
    grid.west = gt[0];
    grid.ew_res = gt[1];
    grid.north = gt[3];
    grid.ns_res = -gt[5];
    grid.south = grid.north - grid.rows * grid.ns_res;
    grid.east = grid.west + grid.cols * grid.ew_res;
    return grid;
}

/* The settings every observer starts from, checked as the module checks
 * its options. */
many::SightSettings settings_of(const py::dict &s) {
    many::SightSettings settings;
    settings.obs_elev = option_number(s["obs_elev"], "obs_elev", NULL);
    settings.tgt_elev = option_number(s["tgt_elev"], "tgt_elev", sight_range::tgt_elev);
    settings.max_dist = option_number(s["max_dist"], "max_dist", sight_range::max_dist);
    settings.curvature = s["curvature"].cast<bool>();
    settings.refraction = option_number(s["refraction"], "refraction", sight_range::refraction);
    settings.exact_eye = s["exact_eye"].cast<bool>();
    settings.ellps_a = s["ellps_a"].cast<double>();
    const std::string eye =
        obs_elev_problem(settings.obs_elev, std::string(py::str(s["obs_elev"])).c_str());
    if (!eye.empty()) refuse(eye);
    const std::string refraction = refraction_problem(settings.refraction, settings.curvature);
    if (!refraction.empty()) refuse(refraction);
    return settings;
}

int threads_of(const py::object &threads) {
    if (threads.is_none()) return 0;
    const int n = threads.cast<int>();
    if (n < 1) refuse(_("threads must be a positive integer"));
    return n;
}

/* The limits of what a view shows, as lookout's options give them. */
void read_limits(const py::dict &s, SightRun &run) {
    run.min_dist = option_number(s["min_dist"], "min_dist", sight_range::min_dist);
    std::string answer;
    run.azimuth_limited = option_pair(s, "azimuth", "from,to", sight_range::azimuth,
                                      run.azimuth_from, run.azimuth_to, answer);
    run.vertical_limited = option_pair(s, "vertical", "low,high", sight_range::vertical,
                                       run.vertical_low, run.vertical_high, answer);
    if (run.vertical_limited) {
        const std::string problem =
            vertical_problem(run.vertical_low, run.vertical_high, answer.c_str());
        if (!problem.empty()) refuse(problem);
    }
}

SightRun::Mode view_mode(const std::string &mode) {
    const struct Option opt = [] {
        struct Option o {};
        o.key = "mode";
        o.type = TYPE_STRING;
        o.options = "angle,binary,height";
        return o;
    }();
    if (const char *problem = G_option_problem(&opt, mode.c_str())) refuse(problem);
    if (mode == "binary") return SightRun::Mode::binary;
    return mode == "height" ? SightRun::Mode::height : SightRun::Mode::angle;
}

many::SumMode sum_mode(const std::string &mode) {
    struct Option opt {};
    opt.key = "mode";
    opt.type = TYPE_STRING;
    opt.options = "count,any,observers";
    if (const char *problem = G_option_problem(&opt, mode.c_str())) refuse(problem);
    if (mode == "any") return many::SumMode::any;
    if (mode == "observers") return many::SumMode::observers;
    return many::SumMode::count;
}

/* The elevations given: rows first_row.. and columns first_col.. of the
 * grid. */
struct GivenCells {
    const float *cells;
    int first_row, first_col, rows, cols;

    bool holds(const fast::Window &w) const {
        return w.first_row >= first_row && w.first_col >= first_col &&
               w.first_row + w.rows <= first_row + rows && w.first_col + w.cols <= first_col + cols;
    }
    float at(int row, int col) const {
        return cells[static_cast<size_t>(row - first_row) * cols + (col - first_col)];
    }
    void copy(const fast::Window &w, float *out) const {
        for (int i = 0; i < w.rows; ++i)
            std::memcpy(out + static_cast<size_t>(i) * w.cols,
                        &cells[static_cast<size_t>(w.first_row + i - first_row) * cols +
                               (w.first_col - first_col)],
                        sizeof(float) * w.cols);
    }
};

GivenCells given(const Elevations &elev, int first_row, int first_col,
                 const many::SightGrid &grid) {
    if (elev.ndim() != 2)
        refuse(format_text(_("The elevations must be a grid of rows and columns, not an array "
                             "of %d dimensions"),
                           static_cast<int>(elev.ndim())));
    GivenCells g{elev.data(), first_row, first_col, static_cast<int>(elev.shape(0)),
                 static_cast<int>(elev.shape(1))};
    if (elev.shape(0) < 1 || elev.shape(1) < 1) refuse(_("The elevations hold no cell"));
    if (first_row < 0 || first_col < 0 || first_row + g.rows > grid.rows ||
        first_col + g.cols > grid.cols)
        refuse(_("The elevations given lie outside the grid"));
    return g;
}

py::tuple window_tuple(const fast::Window &w) {
    return py::make_tuple(w.first_row, w.first_col, w.rows, w.cols);
}

/* The observer's cell, as lookout places it: from map coordinates (a
 * position on a bound is inside), or a row and a column. */
void observer_cell(const many::SightGrid &grid, const py::tuple &observer, bool map_coordinates,
                   int &row, int &col) {
    if (observer.size() != 2) refuse(_("The observer is a pair of numbers"));
    if (map_coordinates) {
        if (!many::grid_cell(grid, observer[0].cast<double>(), observer[1].cast<double>(), row,
                             col))
            refuse(_("Specified observer coordinate is outside current region bounds."));
        return;
    }
    const long r = observer[0].cast<long>(), c = observer[1].cast<long>();
    if (r < 0 || r >= grid.rows || c < 0 || c >= grid.cols)
        refuse(_("Specified observer coordinate is outside current region bounds."));
    row = static_cast<int>(r);
    col = static_cast<int>(c);
}

/* window(grid, observer, map_coordinates, settings): the rows and columns
 * of the grid that the observer's line of sight reads. */
py::tuple observer_window(const py::dict &g, const py::tuple &observer, bool map_coordinates,
                          const py::dict &s) {
    const many::SightGrid grid = grid_of(g);
    int row, col;
    observer_cell(grid, observer, map_coordinates, row, col);
    SightRun run = many::observer_run(grid, settings_of(s), row, col);
    return window_tuple(fast::Window::around_observer(run));
}

/* view(elev, first_row, first_col, grid, observer, map_coordinates,
 * settings, mode, threads): one observer's line of sight from the
 * elevations given (which must hold its window), as lookout's map has it
 * there: (window, cells of the window). */
py::tuple view(const Elevations &elev, int first_row, int first_col, const py::dict &g,
               const py::tuple &observer, bool map_coordinates, const py::dict &s,
               const std::string &mode, const py::object &threads) {
    const many::SightGrid grid = grid_of(g);
    const GivenCells cells = given(elev, first_row, first_col, grid);
    int row, col;
    observer_cell(grid, observer, map_coordinates, row, col);
    const many::SightSettings settings = settings_of(s);
    SightRun run = many::observer_run(grid, settings, row, col);
    read_limits(s, run);
    run.mode = view_mode(mode);
    if (run.mode == SightRun::Mode::height && run.tgt_elev != 0.0)
        refuse(
            _("tgt_elev= and mode=height cannot go together: the height mode finds the height "
              "a target needs"));
    run.threads = threads_of(threads);

    const fast::Window window = fast::Window::around_observer(run);
    if (!cells.holds(window)) refuse(_("The elevations given do not hold the observer's window"));
    const std::string eye = set_eye(run, cells.at(row, col), settings.obs_elev);
    if (!eye.empty()) refuse(eye);
    check_memory(many::view_bytes(run));

    const bool binary = run.mode == SightRun::Mode::binary;
    py::array out = binary ? py::array(py::array_t<int32_t>({window.rows, window.cols}))
                           : py::array(py::array_t<float>({window.rows, window.cols}));
    void *out_cells = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        G_percent_on_thread(0);
        many::ObserverView v(run);
        cells.copy(window, v.elevations());
        v.decide();
        v.result_cells(out_cells);
    }
    return py::make_tuple(window_tuple(window), out);
}

/* An observer from a dict: x, y, and the optional settings and name. */
many::ObserverPoint point_of(const py::handle &item, size_t number) {
    if (!py::isinstance<py::dict>(item))
        refuse(format_text(_("Observer %zu is not a dict with x and y"), number));
    const py::dict d = py::reinterpret_borrow<py::dict>(item);
    many::ObserverPoint p;
    p.name = d.contains("name") && !d["name"].is_none() ? std::string(py::str(d["name"]))
                                                        : format_text(_("point %zu"), number);
    for (const char *key : {"x", "y"})
        if (!d.contains(key) || d[key].is_none())
            refuse(format_text(_("Point <%s> has no %s"), p.name.c_str(), key));
    for (auto [key, value] : {std::make_pair("x", &p.x), std::make_pair("y", &p.y)}) {
        const std::string text = py::str(d[key]);
        if (!lookout::parse_strict_double(text, *value))
            refuse(format_text(_("Point <%s>: %s=%s is not a number"), p.name.c_str(), key,
                               text.c_str()));
    }
    for (auto [key, value] :
         {std::make_pair("obs_elev", &p.obs_elev), std::make_pair("tgt_elev", &p.tgt_elev),
          std::make_pair("max_dist", &p.max_dist)}) {
        if (!d.contains(key) || d[key].is_none()) continue;
        const std::string text = py::str(d[key]);
        double v = 0.0;
        if (!lookout::parse_strict_double(text, v))
            refuse(format_text(_("Point <%s>: %s=%s is not a number"), p.name.c_str(), key,
                               text.c_str()));
        *value = v;
    }
    return p;
}

std::vector<many::ObserverPoint> points_of(const py::sequence &observers) {
    std::vector<many::ObserverPoint> points;
    for (size_t i = 0; i < observers.size(); ++i) points.push_back(point_of(observers[i], i + 1));
    return points;
}

py::dict placed_dict(const many::PlacedObserver &o) {
    py::dict d;
    d["name"] = o.name;
    d["x"] = o.x;
    d["y"] = o.y;
    d["row"] = o.run.row_viewpt;
    d["col"] = o.run.col_viewpt;
    d["obs_elev"] = o.obs_elev;
    d["tgt_elev"] = o.run.tgt_elev;
    d["max_dist"] = o.run.max_dist;
    return d;
}

many::ObserverPlan plan_of(const many::SightGrid &grid, const many::SightSettings &settings,
                           const std::vector<many::ObserverPoint> &points,
                           const std::function<float(int, int)> &ground) {
    many::ObserverPlan plan;
    const std::string problem = many::place_observers(grid, settings, points, ground, plan);
    if (!problem.empty()) refuse(problem);
    return plan;
}

/* plan(grid, settings, observers, mode, ground): the observers placed on
 * the grid, ground(row, col) giving the elevation under each, as many as
 * the mode can sum: (placed observers as dicts, messages of the
 * skipped). */
py::tuple plan(const py::dict &g, const py::dict &s, const py::sequence &observers,
               const std::string &mode, const py::function &ground) {
    const many::SightGrid grid = grid_of(g);
    const many::SightSettings settings = settings_of(s);
    const many::SumMode sum_as = sum_mode(mode);
    const many::ObserverPlan p = plan_of(grid, settings, points_of(observers), [&](int r, int c) {
        const py::object z = ground(r, c);
        return z.is_none() ? std::nanf("") : z.cast<float>();
    });
    if (const std::string problem = many::mode_problem(sum_as, p.observers.size());
        !problem.empty())
        refuse(problem);
    py::list placed;
    for (const many::PlacedObserver &o : p.observers) placed.append(placed_dict(o));
    return py::make_tuple(placed, p.skipped);
}

/* cumulative(elev, grid, settings, observers, mode, threads, pairs): the
 * many-observer map of the whole grid: (cells, messages of the skipped,
 * pairs as dicts or None). */
py::tuple cumulative(const Elevations &elev, const py::dict &g, const py::dict &s,
                     const py::sequence &observers, const std::string &mode,
                     const py::object &threads, bool with_pairs) {
    const many::SightGrid grid = grid_of(g);
    const GivenCells cells = given(elev, 0, 0, grid);
    if (cells.rows != grid.rows || cells.cols != grid.cols)
        refuse(_("The elevations given lie outside the grid"));
    const many::SightSettings settings = settings_of(s);
    const many::SumMode sum_as = sum_mode(mode);
    const int all_threads = threads_of(threads);
    const many::ObserverPlan p =
        plan_of(grid, settings, points_of(observers), [&](int r, int c) { return cells.at(r, c); });
    if (const std::string problem = many::mode_problem(sum_as, p.observers.size());
        !problem.empty())
        refuse(problem);
    const many::ThreadSplit split = many::split_threads(all_threads, p.observers.size());
    check_memory(many::run_bytes(grid, p.observers, split) +
                 static_cast<double>(grid.rows) * grid.cols * sizeof(int32_t));

    py::array_t<int32_t> out({grid.rows, grid.cols});
    int32_t *out_cells = out.mutable_data();
    many::Intervisibility pairs;
    {
        py::gil_scoped_release unlocked;
        many::VisibilitySum sum(grid.rows, grid.cols, sum_as);
        many::run_observers(
            p.observers, split,
            [&](int) -> many::WindowReader {
                return [&](const fast::Window &w, float *to) { cells.copy(w, to); };
            },
            sum, with_pairs ? &pairs : nullptr, [](int, int) {});
        for (int r = 0; r < grid.rows; ++r)
            std::memcpy(out_cells + static_cast<size_t>(r) * grid.cols, sum.row(r),
                        sizeof(int32_t) * grid.cols);
    }

    py::object table = py::none();
    if (with_pairs) {
        py::list rows;
        const size_t n = p.observers.size();
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b) {
                py::dict d;
                d["observer_a"] = p.observers[a].name;
                d["observer_b"] = p.observers[b].name;
                d["a_sees_b"] = bool(pairs.sees[a * n + b]);
                d["b_sees_a"] = bool(pairs.sees[b * n + a]);
                d["distance"] = std::hypot(p.observers[b].x - p.observers[a].x,
                                           p.observers[b].y - p.observers[a].y);
                rows.append(d);
            }
        table = rows;
    }
    return py::make_tuple(out, p.skipped, table);
}

/* read_points(path, crs_wkt): the observers of a point file, as dicts. */
py::list read_points(const std::string &path, const std::string &crs_wkt) {
    std::vector<many::ObserverPoint> points;
    const std::string problem = many::read_point_file(path, crs_wkt, points);
    if (!problem.empty()) refuse(problem);
    py::list out;
    for (const many::ObserverPoint &p : points) {
        py::dict d;
        d["name"] = p.name;
        d["x"] = p.x;
        d["y"] = p.y;
        if (p.obs_elev) d["obs_elev"] = *p.obs_elev;
        if (p.tgt_elev) d["tgt_elev"] = *p.tgt_elev;
        if (p.max_dist) d["max_dist"] = *p.max_dist;
        out.append(d);
    }
    return out;
}

/* crs_problem(wkt): why a grid in that coordinate system cannot be seen
 * over (latitude and longitude), or None. */
py::object crs_problem(const std::string &wkt) {
    OGRSpatialReference srs;
    if (!wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.IsGeographic())
        return py::str(_("Lat/Long support is not (yet) implemented for this module."));
    return py::none();
}

/* curvature_radius(wkt): the earth radius a line of sight with curvature
 * drops cells on in that coordinate system, as in a workspace of it:
 * (radius, None), or without an ellipsoid (the sphere, the module's
 * warning). */
py::tuple curvature_radius(const std::string &wkt) {
    OGRSpatialReference srs;
    OGRErr err = OGRERR_FAILURE;
    double a = 0.0;
    if (!wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && !srs.IsLocal())
        a = srs.GetSemiMajor(&err);
    if (err == OGRERR_NONE && a > 0.0) return py::make_tuple(a, py::none());
    return py::make_tuple(
        6370997.0,
        py::str(_("Problem to obtain current ellipsoid parameters, using sphere (6370997.0)")));
}

}  // namespace

PYBIND11_MODULE(_lookout, m) {
    m.doc() = "The line-of-sight engine of Lookout for numpy arrays (see the lookout package).";
    m.attr("NULL_CELL") = py::int_(INT32_MIN);
    m.attr("MAX_MASKED_OBSERVERS") = py::int_(many::max_masked_observers);
    m.def("window", &observer_window);
    m.def("view", &view);
    m.def("plan", &plan);
    m.def("cumulative", &cumulative);
    m.def("read_points", &read_points);
    m.def("crs_problem", &crs_problem);
    m.def("curvature_radius", &curvature_radius);
}
