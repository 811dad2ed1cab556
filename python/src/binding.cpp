/*
 * lookout._lookout: the sight core for numpy arrays.  Python's side
 * (lookout/__init__.py) turns arrays, geotransforms and files into the
 * grids taken here and hands over the options given as a dict of keywords;
 * each is looked up in the option table, refused unless the front door
 * takes it, and set from its text as the parser sets it.  Everything else
 * is checked by core::plan(), and a problem of the core is a Python
 * exception: invalid input a ValueError, memory the system cannot give a
 * MemoryError, a failure of the system a RuntimeError, a cancel the
 * exception that caused it (KeyboardInterrupt for Ctrl-C).  The engine
 * runs with the GIL released; the feedback takes it at every tick, on the
 * calling thread, for the signals and the caller's progress callable.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <lookout/available_memory.h>
#include <lookout/map_io.h>
#include <lookout/pooled_thread.h>
#include <lookout/strict_number.h>

#include "feedback.h"
#include "many_run.h"
#include "mode_table.h"
#include "observers.h"
#include "option_table.h"
#include "plan.h"
#include "point_file.h"
#include "profile.h"
#include "result_values.h"
#include "run_sight.h"
#include "text.h"
#include "visibility_sum.h"
#include "window_pieces.h"

namespace py = pybind11;

namespace {

using Elevations = py::array_t<float, py::array::c_style | py::array::forcecast>;

[[noreturn]] void refuse(const std::string &why) { throw py::value_error(why); }

[[noreturn]] void throw_as(PyObject *type, const std::string &why) {
    PyErr_SetString(type, why.c_str());
    throw py::error_already_set();
}

std::string text_of(const py::handle &value) { return py::str(value); }

bool is_bool(const py::handle &value) {
    /* Kept for the life of the process, past the interpreter's. */
    static const py::handle numpy_bool =
        py::object(py::module_::import("numpy").attr("bool_")).release();
    return py::isinstance<py::bool_>(value) || py::isinstance(value, numpy_bool);
}

/* A number given from Python: a real number (numpy's too; a bool is no
 * number), or its text as the programs read it; nothing when it is
 * neither.  A number may be NaN or infinite, a text may not. */
std::optional<double> number_of(const py::handle &value) {
    if (py::isinstance<py::str>(value)) {
        double v = 0.0;
        if (lookout::parse_strict_double(text_of(value), v)) return v;
        return std::nullopt;
    }
    if (is_bool(value) || !PyNumber_Check(value.ptr()) || PyComplex_Check(value.ptr()))
        return std::nullopt;
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

/* A whole number given from Python: an integer (numpy's too; not a bool,
 * not 2.0), those beyond long long at its limits; nothing when it is not
 * one. */
std::optional<long long> whole_of(const py::handle &value) {
    if (is_bool(value) || !PyIndex_Check(value.ptr())) return std::nullopt;
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

/* A sequence of n items, not a text. */
bool is_sequence_of(const py::handle &value, size_t n) {
    return !py::isinstance<py::str>(value) && py::isinstance<py::sequence>(value) &&
           py::len(value) == n;
}

/* The caller's side of a run: the signals (Ctrl-C) and the progress
 * callable, with the GIL, at every step and tick.  An exception of either
 * stops the run and is kept, to be raised once the run has returned; the
 * callable is not called again after it. */
class PythonFeedback : public core::Feedback {
public:
    explicit PythonFeedback(py::object callable) : callable_(std::move(callable)) {
        if (!callable_.is_none() && !PyCallable_Check(callable_.ptr()))
            refuse(format_text(_("progress=%s is neither a callable nor None"),
                               text_of(callable_).c_str()));
    }

    bool progress(double fraction) override {
        if (error_) return false;
        py::gil_scoped_acquire gil;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!callable_.is_none()) callable_(fraction);
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
        return true;
    }

    /* The exception that stopped the run, raised; nothing if none did. */
    void raise_error() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    py::object callable_;
    std::exception_ptr error_;
};

/* The run's outcome in Python: the exception that stopped it, or its
 * problem as the exception of its kind. */
void conclude(const core::Outcome &outcome, const PythonFeedback &feedback) {
    feedback.raise_error();
    if (!outcome) return;
    switch (outcome->kind) {
        case core::Problem::Kind::invalid: refuse(outcome->message);
        case core::Problem::Kind::memory: throw_as(PyExc_MemoryError, outcome->message);
        case core::Problem::Kind::cancelled: throw_as(PyExc_KeyboardInterrupt, outcome->message);
        case core::Problem::Kind::failed: throw_as(PyExc_RuntimeError, outcome->message);
    }
}

const char *door_function(core::FrontDoor door) {
    return door == core::door_python_many ? "cumulative" : "viewshed";
}

/* An option's value as it would be typed: a bool 1 or 0, a pair "a,b". */
std::string option_text(const py::handle &value) {
    if (is_bool(value)) return py::cast<bool>(value) ? "1" : "0";
    if (py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value)) {
        std::string text;
        for (const py::handle item : value)
            text += (text.empty() ? "" : ",") + std::string(py::str(item));
        return text;
    }
    return py::str(value);
}

/* The options given (keyword: value; None is not given) as the door takes
 * them, each in the table's words. */
core::Options options_of(const py::dict &given, core::FrontDoor door) {
    core::Options options;
    for (const auto &[key, value] : given) {
        if (value.is_none()) continue;
        const std::string keyword = py::str(key);
        const core::OptionInfo *info = core::find_python_option(keyword);
        if (!info || !(info->doors & door)) {
            std::string accepted;
            for (const core::OptionInfo &o : core::option_table())
                if (o.doors & door)
                    accepted += (accepted.empty() ? "" : ", ") + std::string(o.python);
            refuse(format_text(_("%s() has no option %s; its options are %s"), door_function(door),
                               keyword.c_str(), accepted.c_str()));
        }
        if (const std::string why = core::set_option(options, *info, option_text(value));
            !why.empty())
            refuse(why);
    }
    return options;
}

/* options(door): the options of lookout.viewshed ("view") or
 * lookout.cumulative ("many") as the table has them: (keyword, default as
 * Python writes it, description). */
py::list door_options(const std::string &which) {
    const core::FrontDoor door = which == "many" ? core::door_python_many : core::door_python_view;
    py::list out;
    for (const core::OptionInfo &o : core::option_table()) {
        if (!(o.doors & door)) continue;
        std::string value = o.answer ? o.answer : "None";
        std::string description = _(o.description);
        if (o.type == core::OptionType::flag) value = "False";
        if (o.type == core::OptionType::choice) {
            value = '"' + value + '"';
            description += format_text(" (%s)", o.choices);
        }
        out.append(py::make_tuple(o.python, value, description));
    }
    return out;
}

/* option_rows(door): the same options as dicts with everything a form of
 * them needs (keyword, type, range, default, choices, a pair's item names,
 * description), for front ends that build their fields from the table. */
py::list option_rows(const std::string &which) {
    const core::FrontDoor door = which == "many" ? core::door_python_many : core::door_python_view;
    static const char *const type_names[] = {"number", "pair", "flag", "choice"};
    py::list out;
    for (const core::OptionInfo &o : core::option_table()) {
        if (!(o.doors & door)) continue;
        py::dict d;
        d["keyword"] = o.python;
        d["type"] = type_names[static_cast<int>(o.type)];
        d["range"] = o.ranged ? py::object(py::make_tuple(o.low, o.high)) : py::none();
        d["default"] = o.answer ? py::object(py::str(o.answer)) : py::none();
        d["choices"] = o.choices ? py::object(py::str(o.choices)) : py::none();
        d["items"] = o.key_desc ? py::object(py::str(o.key_desc).attr("split")(",")) : py::none();
        d["description"] = _(o.description);
        out.append(d);
    }
    return out;
}

/* modes(door): the result modes of lookout.viewshed ("view") or
 * lookout.cumulative ("many") as dicts: name, cell type, the title format
 * its maps carry (with the eye and the observer's coordinates, or the
 * number of observers), category format ("" none), units ("" none, None
 * the elevation's), category labels and description. */
py::list mode_rows(const std::string &which) {
    py::list out;
    auto labels_of = [](const std::vector<core::Label> &labels) {
        py::list l;
        for (const core::Label &label : labels) l.append(py::make_tuple(label.value, label.text));
        return l;
    };
    if (which == "many") {
        for (const many::SumModeInfo &m : many::sum_mode_table()) {
            py::dict d;
            d["name"] = m.name;
            d["cell_type"] = m.cell_type == core::CellType::int32 ? "int32" : "float32";
            d["title"] = _(m.title_format);
            d["category_format"] = "";
            d["units"] = "";
            /* Any is the binary view of all the observers together. */
            d["labels"] =
                labels_of(m.mode == many::SumMode::any ? core::mode_info(core::Mode::binary).labels
                                                       : std::vector<core::Label>{});
            d["description"] = _(m.description);
            out.append(d);
        }
        return out;
    }
    for (const core::ModeInfo &m : core::mode_table()) {
        py::dict d;
        d["name"] = m.name;
        d["cell_type"] = m.cell_type == core::CellType::int32 ? "int32" : "float32";
        d["title"] = m.title_format;
        d["category_format"] = m.category_format;
        d["units"] = m.units_of_elevation ? py::object(py::none()) : py::object(py::str(m.units));
        d["labels"] = labels_of(m.labels);
        d["description"] = _(m.description);
        out.append(d);
    }
    return out;
}

/* The earth a line of sight with curvature drops cells on: a sphere of
 * ellps_a metres, else the ellipsoid of the coordinate system wkt, else
 * the module's sphere, with its warning among the warnings.  A radius
 * given is refused as the plan refuses it, with or without curvature, and
 * before the observers are placed (whose problems name the point). */
void set_earth(core::Options &options, const std::string &wkt, const py::object &ellps_a,
               py::list &warnings) {
    if (!ellps_a.is_none()) {
        const std::optional<double> a = number_of(ellps_a);
        if (!a) refuse(format_text(_("ellps_a=%s is not a number"), text_of(ellps_a).c_str()));
        if (!(std::isfinite(*a) && *a > 0.0))
            refuse(format_text(_("The earth radius %g for the curvature is not a positive number"),
                               *a));
        options.earth_radius = *a;
        return;
    }
    if (!options.curvature) return;
    OGRSpatialReference srs;
    OGRErr err = OGRERR_FAILURE;
    double a = 0.0;
    if (!wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && !srs.IsLocal())
        a = srs.GetSemiMajor(&err);
    if (err == OGRERR_NONE && a > 0.0) {
        options.earth_radius = a;
        return;
    }
    options.earth_radius = 6370997.0;
    warnings.append(
        py::str(_("Problem to obtain current ellipsoid parameters, using sphere (6370997.0)")));
}

/* The grid of rows x cols cells under a GDAL geotransform (x of the west
 * edge, cell width, 0, y of the north edge, 0, minus the cell height). */
core::Grid grid_of(const py::dict &g) {
    core::Grid grid;
    grid.rows = g["rows"].cast<int>();
    grid.cols = g["cols"].cast<int>();
    const py::object transform = g["transform"];
    std::vector<double> gt;
    if (is_sequence_of(transform, 6))
        for (const py::handle v : transform)
            if (const std::optional<double> d = number_of(v)) gt.push_back(*d);
    if (gt.size() != 6 || gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || !(gt[5] < 0.0) ||
        !std::all_of(gt.begin(), gt.end(), [](double v) { return std::isfinite(v); }))
        refuse(
            _("The geotransform must be six finite numbers of a north-up grid without "
              "rotation: (west, cell width, 0, north, 0, minus the cell height), as GDAL's "
              "GetGeoTransform() and an Affine's .to_gdal() give it"));
    grid.west = gt[0];
    grid.ew_res = gt[1];
    grid.north = gt[3];
    grid.ns_res = -gt[5];
    grid.south = grid.north - grid.rows * grid.ns_res;
    grid.east = grid.west + grid.cols * grid.ew_res;
    return grid;
}

int threads_of(const py::object &threads) {
    if (threads.is_none()) return 0;
    const std::optional<long long> n = whole_of(threads);
    if (!n || *n < 1) refuse(_("threads must be a positive integer"));
    return static_cast<int>(std::min<long long>(*n, INT_MAX));
}

/* The elevations given: rows first_row.. and columns first_col.. of the
 * grid. */
struct GivenCells {
    const float *cells;
    int first_row, first_col, rows, cols;

    bool holds(const core::Window &w) const {
        return w.first_row >= first_row && w.first_col >= first_col &&
               w.first_row + w.rows <= first_row + rows && w.first_col + w.cols <= first_col + cols;
    }
    float at(int row, int col) const {
        return cells[static_cast<size_t>(row - first_row) * cols + (col - first_col)];
    }
    void copy(const core::Window &w, float *out) const {
        for (int i = 0; i < w.rows; ++i)
            std::memcpy(out + static_cast<size_t>(i) * w.cols,
                        &cells[static_cast<size_t>(w.first_row + i - first_row) * cols +
                               (w.first_col - first_col)],
                        sizeof(float) * w.cols);
    }
};

GivenCells given(const Elevations &elev, int first_row, int first_col, const core::Grid &grid) {
    if (elev.ndim() != 2)
        refuse(format_text(_("The elevations must be a grid of rows and columns, not an array "
                             "of %d dimensions"),
                           static_cast<int>(elev.ndim())));
    GivenCells g{elev.data(), first_row, first_col, static_cast<int>(elev.shape(0)),
                 static_cast<int>(elev.shape(1))};
    if (first_row < 0 || first_col < 0 || first_row + g.rows > grid.rows ||
        first_col + g.cols > grid.cols)
        refuse(_("The elevations given lie outside the grid"));
    return g;
}

class GivenElevation : public core::ElevationSource {
public:
    explicit GivenElevation(const GivenCells &cells) : cells_(cells) {}
    void read(const core::Window &w, float *out) override { cells_.copy(w, out); }

private:
    const GivenCells &cells_;
};

/* The result rows into an array of the cells of a part of the grid (the
 * whole grid, or the window): what lies outside the part is dropped, what
 * the rows leave out of it is null. */
class PartRows : public core::RowSink {
public:
    PartRows(const core::Window &part, core::CellType type, void *cells)
        : part_(part), type_(type), cells_(static_cast<unsigned char *>(cells)) {}

    void put(const core::ResultRow &row) override {
        if (!part_.holds_row(row.row)) return;
        unsigned char *out =
            cells_ + static_cast<size_t>(row.row - part_.first_row) * part_.cols * core::cell_bytes;
        const int end = part_.first_col + part_.cols;
        int from = end, to = end;
        if (row.cells) {
            from = std::clamp(row.first_col, part_.first_col, end);
            to = std::clamp(row.first_col + row.cols, from, end);
            std::memcpy(out + static_cast<size_t>(from - part_.first_col) * core::cell_bytes,
                        static_cast<const unsigned char *>(row.cells) +
                            static_cast<size_t>(from - row.first_col) * core::cell_bytes,
                        static_cast<size_t>(to - from) * core::cell_bytes);
        }
        fill_null(out, from - part_.first_col);
        fill_null(out + static_cast<size_t>(to - part_.first_col) * core::cell_bytes, end - to);
    }

private:
    void fill_null(unsigned char *out, int cells) const {
        if (type_ == core::CellType::int32)
            std::fill_n(reinterpret_cast<int32_t *>(out), cells, core::null_int32);
        else
            std::fill_n(reinterpret_cast<float *>(out), cells, core::null_float32());
    }

    core::Window part_;
    core::CellType type_;
    unsigned char *cells_;
};

py::tuple window_tuple(const core::Window &w) {
    return py::make_tuple(w.first_row, w.first_col, w.rows, w.cols);
}

/* The observer's cell, from map coordinates or a row and a column; one
 * outside the grid is left for the plan to refuse. */
core::Cell observer_cell(const core::Grid &grid, const py::object &observer, bool map_coordinates) {
    if (!is_sequence_of(observer, 2)) refuse(_("The observer is a pair of numbers"));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(observer);
    core::Cell cell{-1, -1};
    if (map_coordinates) {
        double at[2];
        for (size_t i = 0; i < 2; ++i) {
            const std::optional<double> v = number_of(pair[i]);
            if (!v || !std::isfinite(*v))
                refuse(format_text(_("The observer's %s=%s is not a number"), i ? "y" : "x",
                                   text_of(pair[i]).c_str()));
            at[i] = *v;
        }
        if (!core::cell_of(grid, at[0], at[1], cell)) cell = {-1, -1};
        return cell;
    }
    long long at[2];
    for (size_t i = 0; i < 2; ++i) {
        const std::optional<long long> v = whole_of(pair[i]);
        if (!v)
            refuse(format_text(_("The observer's %s=%s is not a whole number"), i ? "col" : "row",
                               text_of(pair[i]).c_str()));
        at[i] = *v;
    }
    if (at[0] >= 0 && at[0] <= INT_MAX && at[1] >= 0 && at[1] <= INT_MAX)
        cell = {static_cast<int>(at[0]), static_cast<int>(at[1])};
    return cell;
}

core::Plan planned(const core::Grid &grid, core::Cell observer, const core::Options &options) {
    const core::Expected<core::Plan> plan = core::plan(grid, observer, options);
    if (!plan) refuse(plan.problem().message);
    return *plan;
}

/* window(grid, observer, map_coordinates, options, wkt, ellps_a): the rows
 * and columns of the grid that the observer's line of sight reads, once
 * view() would take the arguments. */
py::tuple observer_window(const py::dict &g, const py::object &observer, bool map_coordinates,
                          const py::dict &given_options, const std::string &wkt,
                          const py::object &ellps_a) {
    const core::Grid grid = grid_of(g);
    core::Options options = options_of(given_options, core::door_python_view);
    py::list warnings;
    set_earth(options, wkt, ellps_a, warnings);
    return window_tuple(
        planned(grid, observer_cell(grid, observer, map_coordinates), options).window);
}

/* view(elev, first_row, first_col, grid, observer, map_coordinates,
 * options, wkt, ellps_a, threads, progress, whole_grid): one observer's
 * line of sight from the elevations given (which must hold its window), as
 * lookout's map has it: (window, cells of the whole grid or of the window,
 * warnings).  The rows go straight into the array, filled as they come. */
py::tuple view(const Elevations &elev, int first_row, int first_col, const py::dict &g,
               const py::object &observer, bool map_coordinates, const py::dict &given_options,
               const std::string &wkt, const py::object &ellps_a, const py::object &threads,
               const py::object &progress, bool whole_grid) {
    const core::Grid grid = grid_of(g);
    const GivenCells cells = given(elev, first_row, first_col, grid);
    core::Options options = options_of(given_options, core::door_python_view);
    py::list warnings;
    set_earth(options, wkt, ellps_a, warnings);
    const core::Plan plan = planned(grid, observer_cell(grid, observer, map_coordinates), options);
    const int engine_threads = threads_of(threads);
    PythonFeedback feedback(progress);
    if (!cells.holds(plan.window))
        refuse(_("The elevations given do not hold the observer's window"));

    const core::CellType type = core::mode_info(plan.options.mode).cell_type;
    const core::Window part = whole_grid ? core::Window{0, 0, grid.rows, grid.cols} : plan.window;
    py::array out = type == core::CellType::int32
                        ? py::array(py::array_t<int32_t>({part.rows, part.cols}))
                        : py::array(py::array_t<float>({part.rows, part.cols}));
    GivenElevation source(cells);
    PartRows sink(part, type, out.mutable_data());
    core::Outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = run_sight(plan, source, nullptr, sink, feedback, engine_threads);
    }
    conclude(outcome, feedback);
    return py::make_tuple(window_tuple(plan.window), out, warnings);
}

/* The keys an observer's dict may have. */
constexpr const char *observer_keys[] = {"name", "x", "y", "obs_elev", "tgt_elev", "max_dist"};

/* An observer from a dict: x, y, and the optional settings and name; a key
 * of no setting is refused, as a misspelt one would be ignored. */
many::ObserverPoint point_of(const py::handle &item, size_t number) {
    if (!py::isinstance<py::dict>(item))
        refuse(format_text(_("Observer %zu is not a dict with x and y"), number));
    const py::dict d = py::reinterpret_borrow<py::dict>(item);
    many::ObserverPoint p;
    p.name = d.contains("name") && !d["name"].is_none() ? text_of(d["name"])
                                                        : format_text(_("point %zu"), number);
    for (const auto &entry : d) {
        const std::string key = text_of(entry.first);
        if (!py::isinstance<py::str>(entry.first) ||
            std::none_of(std::begin(observer_keys), std::end(observer_keys),
                         [&](const char *known) { return key == known; })) {
            std::string keys;
            for (const char *known : observer_keys)
                keys += (keys.empty() ? "" : ", ") + std::string(known);
            refuse(format_text(_("Point <%s>: %s is not a key of an observer; the keys are %s"),
                               p.name.c_str(), key.c_str(), keys.c_str()));
        }
    }
    /* The value of a key, a finite number; nothing when it is not given. */
    auto value_of = [&](const char *key) -> std::optional<double> {
        if (!d.contains(key) || d[key].is_none()) return std::nullopt;
        const py::object value = d[key];
        const std::optional<double> v = number_of(value);
        if (!v || !std::isfinite(*v))
            refuse(format_text(_("Point <%s>: %s=%s is not a number"), p.name.c_str(), key,
                               text_of(value).c_str()));
        return v;
    };
    for (auto [key, value] : {std::make_pair("x", &p.x), std::make_pair("y", &p.y)}) {
        const std::optional<double> v = value_of(key);
        if (!v) refuse(format_text(_("Point <%s> has no %s"), p.name.c_str(), key));
        *value = *v;
    }
    p.obs_elev = value_of("obs_elev");
    p.tgt_elev = value_of("tgt_elev");
    p.max_dist = value_of("max_dist");
    return p;
}

/* The points of a file as read, kept whole (with where each was given)
 * for the run. */
struct PointTable {
    std::vector<many::ObserverPoint> points;
};

/* The observers given: a point file's table, or any iterable of dicts. */
std::vector<many::ObserverPoint> points_of(const py::object &observers) {
    if (py::isinstance<PointTable>(observers)) return observers.cast<const PointTable &>().points;
    if (py::isinstance<py::str>(observers) || py::isinstance<py::dict>(observers) ||
        !py::isinstance<py::iterable>(observers))
        refuse(_("The observers are a list of dicts with x and y, or the path of a point file"));
    std::vector<many::ObserverPoint> points;
    for (const py::handle item : observers) points.push_back(point_of(item, points.size() + 1));
    return points;
}

many::SumMode sum_mode_of(const py::object &mode) {
    const std::string name = text_of(mode);
    const many::SumModeInfo *info = many::find_sum_mode(name);
    if (!py::isinstance<py::str>(mode) || !info)
        refuse(format_text(_("Option <%s>: <%s> is not one of %s"), "mode", name.c_str(),
                           many::sum_mode_names().c_str()));
    return info->mode;
}

/* The points placed on the grid, or with spacing above 0 the observers of
 * grid=spacing, the skipped points' messages among the warnings. */
many::ObserverPlan place(const core::Grid &grid, const core::Options &options,
                         const py::object &observers, int spacing,
                         const std::function<float(int, int)> &ground, py::list &warnings) {
    many::ObserverPlan plan;
    const std::string problem =
        spacing > 0 ? many::place_grid_observers(grid, options, spacing, ground, plan)
                    : many::place_observers(grid, options, points_of(observers), ground, plan);
    if (!problem.empty()) refuse(problem);
    for (const std::string &skipped : plan.skipped) warnings.append(skipped);
    return plan;
}

py::dict placed_dict(const many::PlacedObserver &o) {
    py::dict d;
    d["name"] = o.name;
    d["x"] = o.x;
    d["y"] = o.y;
    d["row"] = o.plan.observer.row;
    d["col"] = o.plan.observer.col;
    d["obs_elev"] = o.plan.options.obs_elev;
    d["tgt_elev"] = o.plan.options.tgt_elev;
    d["max_dist"] = o.plan.options.max_dist;
    d["window"] = window_tuple(o.plan.window);
    return d;
}

/* plan(grid, options, observers, mode, ground, wkt, ellps_a, spacing): the
 * observers placed on the grid (those of grid=spacing when spacing is above
 * 0), ground(row, col) giving the elevation under each: (placed observers
 * as dicts, with their options and windows; warnings). */
py::tuple plan(const py::dict &g, const py::dict &given_options, const py::object &observers,
               const py::object &mode, const py::function &ground, const std::string &wkt,
               const py::object &ellps_a, int spacing) {
    const core::Grid grid = grid_of(g);
    core::Options options = options_of(given_options, core::door_python_many);
    py::list warnings;
    set_earth(options, wkt, ellps_a, warnings);
    sum_mode_of(mode); /* refuses a mode that is none */
    const many::ObserverPlan p = place(
        grid, options, observers, spacing,
        [&](int r, int c) {
            const py::object z = ground(r, c);
            return z.is_none() ? std::nanf("") : z.cast<float>();
        },
        warnings);
    py::list placed;
    for (const many::PlacedObserver &o : p.observers) placed.append(placed_dict(o));
    return py::make_tuple(placed, warnings);
}

py::list pairs_table(const std::vector<many::PlacedObserver> &observers,
                     const many::Intervisibility &pairs) {
    py::list rows;
    const size_t n = observers.size();
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            py::dict d;
            d["observer_a"] = observers[a].name;
            d["observer_b"] = observers[b].name;
            d["a_sees_b"] = bool(pairs.sees[a * n + b]);
            d["b_sees_a"] = bool(pairs.sees[b * n + a]);
            d["distance"] =
                std::hypot(observers[b].x - observers[a].x, observers[b].y - observers[a].y);
            rows.append(d);
        }
    return rows;
}

/* cumulative(elev, grid, options, observers, mode, wkt, ellps_a, threads,
 * pairs, progress, spacing): the many-observer map of the whole grid, of
 * the observers of grid=spacing when spacing is above 0: (cells, warnings,
 * pairs as dicts or None).  The cells are int32, float32 in mode index,
 * and in mode observers beyond 31 observers the bands one after the other
 * (bands, rows, cols). */
py::tuple cumulative(const Elevations &elev, const py::dict &g, const py::dict &given_options,
                     const py::object &observers, const py::object &mode, const std::string &wkt,
                     const py::object &ellps_a, const py::object &threads, bool with_pairs,
                     const py::object &progress, int spacing) {
    const core::Grid grid = grid_of(g);
    const GivenCells cells = given(elev, 0, 0, grid);
    core::Options options = options_of(given_options, core::door_python_many);
    py::list warnings;
    set_earth(options, wkt, ellps_a, warnings);
    const many::SumMode sum_as = sum_mode_of(mode);
    const int all_threads = threads_of(threads);
    PythonFeedback feedback(progress);
    const many::ObserverPlan p = place(
        grid, options, observers, spacing, [&](int r, int c) { return cells.at(r, c); }, warnings);
    const many::ThreadSplit split = many::split_threads(all_threads, p.observers.size());
    const int bands = many::sum_bands(sum_as, p.observers.size());
    /* The run's memory (which counts one 32-bit sum a cell, where the
     * mode's sum may hold more bands or none) and the array the sum is
     * copied into. */
    const double band_bytes = static_cast<double>(grid.rows) * grid.cols * sizeof(int32_t);
    const double need =
        many::run_bytes(grid, p.observers, split, with_pairs) - band_bytes +
        many::VisibilitySum::bytes(grid.rows, grid.cols, sum_as, p.observers.size()) +
        bands * band_bytes;
    if (const double have = lookout::available_memory(); have > 0.0 && need > have)
        throw_as(
            PyExc_MemoryError,
            format_text(_("The %zu lines of sight need %.0f MB of memory, %d at a time, but "
                          "only %.0f MB are available; threads= runs fewer at a time"),
                        p.observers.size(), need / 1048576.0, split.workers, have / 1048576.0));

    py::array out = sum_as == many::SumMode::index
                        ? py::array(py::array_t<float>({grid.rows, grid.cols}))
                    : bands > 1 ? py::array(py::array_t<int32_t>({bands, grid.rows, grid.cols}))
                                : py::array(py::array_t<int32_t>({grid.rows, grid.cols}));
    char *out_cells = static_cast<char *>(out.mutable_data());
    many::Intervisibility pairs;
    core::Outcome outcome;
    {
        py::gil_scoped_release unlocked;
        many::VisibilitySum sum(grid.rows, grid.cols, sum_as, p.observers.size());
        outcome = many::run_observers(
            p.observers, split,
            [&](int) -> many::WindowReader {
                return [&](const core::Window &w, float *to) { cells.copy(w, to); };
            },
            sum, with_pairs ? &pairs : nullptr, feedback);
        const size_t row_bytes = sizeof(int32_t) * grid.cols;
        if (!outcome && sum_as == many::SumMode::index)
            sum.index_rows(p.observers, [&](int r, const float *row) {
                std::memcpy(out_cells + r * row_bytes, row, row_bytes);
            });
        else if (!outcome)
            for (int b = 0; b < bands; ++b)
                for (int r = 0; r < grid.rows; ++r)
                    std::memcpy(out_cells + (static_cast<size_t>(b) * grid.rows + r) * row_bytes,
                                sum.row(r, b), row_bytes);
    }
    conclude(outcome, feedback);
    return py::make_tuple(out, warnings,
                          with_pairs ? py::object(pairs_table(p.observers, pairs)) : py::none());
}

/* file_name(path): a path (str, bytes or os.PathLike) as the file name
 * GDAL opens. */
std::string file_name(const py::object &path) {
    py::object name;
    try {
        name = py::module_::import("os").attr("fsdecode")(path);
    } catch (const py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    if (!name || !py::isinstance<py::str>(name))
        refuse(format_text(_("%s is not the path of a file"), text_of(path).c_str()));
    return text_of(name);
}

/* Why the OS cannot read the file (an errno), 0 when it can or when the
 * name is GDAL's own (/vsi... files, URLs, DRIVER:name), which the OS does
 * not know. */
int os_error(const std::string &path) {
    const size_t colon = path.find(':');
    if (path.rfind("/vsi", 0) == 0 ||
        (colon != std::string::npos && colon > 0 && path.find('/') > colon))
        return 0;
    return access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

/* An OSError; with the errno, the one of its kind (FileNotFoundError,
 * PermissionError). */
py::object os_error_of(int error, const std::string &message) {
    return py::reinterpret_borrow<py::object>(PyExc_OSError)(
        *(error ? py::make_tuple(error, message) : py::make_tuple(message)));
}

/* unreadable(path, reason): the OSError of a raster file GDAL cannot
 * read, for the OS's reason if it cannot either, else GDAL's. */
py::object unreadable(const std::string &path, const std::string &reason) {
    const int error = os_error(path);
    return os_error_of(error, format_text(_("Cannot read %s: %s"), path.c_str(),
                                          error ? std::strerror(error) : reason.c_str()));
}

[[noreturn]] void raise_unreadable(const std::string &path, const std::string &reason) {
    const py::object e = unreadable(path, reason);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
}

/* Whether a band's cells read as float32 are, nodata and all, what
 * lookout._read_piece makes of them in numpy: float32 holds every value of
 * the band's type exactly (Float32, Byte, UInt16, Int16), and a nodata
 * value of an integer type is one the type holds (numpy's cast of any other
 * is left to numpy).  null is then the nodata value as a float, if any. */
bool read_as_float32(GDALDataType type, bool has_nodata, double nodata,
                     std::optional<float> &null) {
    const bool given = has_nodata && !std::isnan(nodata);
    null = given ? std::optional<float>(static_cast<float>(nodata)) : std::nullopt;
    double low = 0.0, high = 0.0;
    switch (type) {
        case GDT_Float32: return true;
        case GDT_Byte: high = 255.0; break;
        case GDT_UInt16: high = 65535.0; break;
        case GDT_Int16: low = -32768.0, high = 32767.0; break;
        default: return false;
    }
    return !given || (nodata >= low && nodata <= high && std::trunc(nodata) == nodata);
}

/* The pieces of window (row, col, rows, cols) that threads threads read,
 * about four a thread, whole blocks of block_cols x block_rows each where
 * the window allows. */
std::vector<files::Piece> reading_pieces(const py::tuple &window, int block_cols, int block_rows,
                                         int threads) {
    core::Window w;
    w.first_row = window[0].cast<int>();
    w.first_col = window[1].cast<int>();
    w.rows = window[2].cast<int>();
    w.cols = window[3].cast<int>();
    return files::pieces_of(w, std::max(block_cols, 1), std::max(block_rows, 1),
                            w.cells() / (4 * static_cast<size_t>(std::max(1, threads))));
}

/* window_pieces(window, block_size, threads): reading_pieces as (top,
 * bottom, left, right) in window rows and columns, for the Python reader. */
std::vector<std::tuple<int, int, int, int>> window_pieces(const py::tuple &window,
                                                          const py::tuple &block_size,
                                                          int threads) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const files::Piece &p :
         reading_pieces(window, block_size[0].cast<int>(), block_size[1].cast<int>(), threads))
        out.emplace_back(p.row, p.row + p.rows, p.col, p.col + p.cols);
    return out;
}

/* read_window(path, band, window, threads): the cells of a window of a
 * band of a raster file as lookout._read_piece gives them (float32,
 * nodata NaN), or None when read_as_float32 says no (the Python side
 * reads those).  The window is read in pieces of whole blocks of the file, about
 * four a thread, on threads threads, each with a dataset of its own, each
 * piece straight into its part of the array; a file GDAL cannot open or
 * read is unreadable (an OSError). */
py::object read_window(const std::string &path, int band_number, const py::tuple &window,
                       int threads) {
    const int r0 = window[0].cast<int>(), c0 = window[1].cast<int>();
    const int rows = window[2].cast<int>(), cols = window[3].cast<int>();
    if (rows <= 0 || cols <= 0) return py::none();
    threads = std::max(1, threads);
    std::string failure;
    std::mutex lock;
    const auto open_band = [&](GDALDatasetUniquePtr &ds) -> GDALRasterBand * {
        CPLErrorReset();
        ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        GDALRasterBand *band =
            ds && band_number <= ds->GetRasterCount() ? ds->GetRasterBand(band_number) : nullptr;
        if (!band) {
            std::lock_guard<std::mutex> hold(lock);
            if (failure.empty()) failure = CPLGetLastErrorMsg();
        }
        return band;
    };
    GDALDatasetUniquePtr first;
    GDALRasterBand *band = nullptr;
    {
        py::gil_scoped_release unlocked;
        band = open_band(first);
    }
    if (!band) raise_unreadable(path, failure);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    std::optional<float> null;
    if (!read_as_float32(band->GetRasterDataType(), has_nodata != 0, nodata, null))
        return py::none();

    int bx = 1, by = 1;
    band->GetBlockSize(&bx, &by);
    const std::vector<files::Piece> pieces = reading_pieces(window, bx, by, threads);

    py::array_t<float> out({rows, cols});
    float *cells = out.mutable_data();
    std::atomic<size_t> next{0};
    const auto work = [&] {
        GDALDatasetUniquePtr ds;
        {
            std::lock_guard<std::mutex> hold(lock);
            ds = std::move(first);
        }
        GDALRasterBand *own = ds ? ds->GetRasterBand(band_number) : open_band(ds);
        for (size_t k; own && (k = next.fetch_add(1)) < pieces.size();) {
            const files::Piece &p = pieces[k];
            const int top = p.row, bottom = p.row + p.rows, left = p.col, right = p.col + p.cols;
            float *at = cells + static_cast<size_t>(top) * cols + left;
            CPLErrorReset();
            if (own->RasterIO(GF_Read, c0 + left, r0 + top, right - left, bottom - top, at,
                              right - left, bottom - top, GDT_Float32, 0,
                              static_cast<GSpacing>(cols) * sizeof(float), nullptr) != CE_None) {
                std::lock_guard<std::mutex> hold(lock);
                if (failure.empty()) failure = CPLGetLastErrorMsg();
                next = pieces.size();
                break;
            }
            if (null)
                for (int r = top; r < bottom; ++r) {
                    float *row = cells + static_cast<size_t>(r) * cols;
                    for (int c = left; c < right; ++c)
                        if (row[c] == *null) row[c] = std::numeric_limits<float>::quiet_NaN();
                }
        }
    };
    {
        py::gil_scoped_release unlocked;
        lookout::run_on_pooled_threads(static_cast<int>(std::min<size_t>(threads, pieces.size())),
                                       work);
    }
    if (!failure.empty()) raise_unreadable(path, failure);
    return std::move(out);
}

/* Whether GDAL opens the file as vectors at all: one it does not open is
 * unreadable (an OSError), one it opens but holds no points a bad
 * argument. */
bool opens_as_vectors(const std::string &path) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds =
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    CPLPopErrorHandler();
    if (ds) GDALClose(ds);
    return ds != nullptr;
}

/* The columns a point file is read by: the keywords given (x_field,
 * y_field, points_crs, obs_elev_field, tgt_elev_field, max_dist_field,
 * name_field), each a text or None. */
many::PointFields point_fields_of(const py::dict &given) {
    many::PointFields f;
    for (auto [key, value] :
         {std::make_pair("x_field", &f.x), std::make_pair("y_field", &f.y),
          std::make_pair("points_crs", &f.crs), std::make_pair("obs_elev_field", &f.obs_elev),
          std::make_pair("tgt_elev_field", &f.tgt_elev),
          std::make_pair("max_dist_field", &f.max_dist), std::make_pair("name_field", &f.name)}) {
        if (!given.contains(key) || given[key].is_none()) continue;
        const py::object v = given[key];
        if (!py::isinstance<py::str>(v))
            refuse(format_text(_("%s=%s is not a text"), key, text_of(v).c_str()));
        *value = text_of(v);
    }
    return f;
}

/* read_points(path, crs_wkt, fields): the observers of a point file, read
 * by the columns fields names: (the table for a run, the points as dicts,
 * warnings). */
py::tuple read_points(const py::object &path_given, const std::string &crs_wkt,
                      const py::dict &fields) {
    const std::string path = file_name(path_given);
    PointTable table;
    std::vector<many::ObserverPoint> &points = table.points;
    many::PointNotes notes;
    if (const std::string problem =
            many::read_point_file(path, crs_wkt, point_fields_of(fields), points, notes);
        !problem.empty()) {
        if (opens_as_vectors(path)) refuse(problem);
        const int error = os_error(path);
        const py::object e =
            os_error_of(error, error ? format_text(_("Cannot read the points of %s: %s"),
                                                   path.c_str(), std::strerror(error))
                                     : problem);
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
        throw py::error_already_set();
    }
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
    py::list warnings;
    for (const std::string &w : notes.warnings) warnings.append(w);
    return py::make_tuple(table, out, warnings);
}

/* band_number(path, band, bands): the band asked for of a raster file of
 * that many bands, a whole number from 1. */
int band_number(const std::string &path, const py::object &band, int bands) {
    if (bands < 1) refuse(format_text(_("%s holds no band of cells"), path.c_str()));
    const std::optional<long long> n = whole_of(band);
    if (!n || *n < 1 || *n > bands)
        refuse(format_text(_("%s has no band %s; its bands are 1 to %d"), path.c_str(),
                           text_of(band).c_str(), bands));
    return static_cast<int>(*n);
}

/* band_type_problem(path, band, type_name, is_complex): why a band of
 * that type holds no elevations (as lookout-ws import refuses it), or
 * None. */
py::object band_type_problem(const std::string &path, int band, const std::string &type_name,
                             bool is_complex) {
    if (!is_complex) return py::none();
    return py::str(format_text(_("Band %d of %s has complex values (%s), which are no elevations"),
                               band, path.c_str(), type_name.c_str()));
}

/* crs_problem(wkt): why a grid in that coordinate system cannot be seen
 * over (latitude and longitude), or None. */
py::object crs_problem(const std::string &wkt) {
    OGRSpatialReference srs;
    if (!wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.IsGeographic())
        return py::str(_("Lat/Long support is not (yet) implemented for this module."));
    return py::none();
}

/* The messages of the package's Python side, here to be translated with
 * the rest. */
const std::vector<std::pair<const char *, const char *>> &python_messages() {
    static const std::vector<std::pair<const char *, const char *>> table = {
        {"numbers", N_("The elevations must be numbers, not %s")},
        {"number", N_("%s=%s is not a number")},
        {"pair", N_("The observer is a pair of numbers")},
        {"choice", N_("Option <%s>: <%s> is not one of %s")},
        {"result_grid",
         N_("A result is a grid of rows and columns, not an array of %s dimensions")},
        {"flag", N_("%s=%s is neither True nor False")},
        {"dataarray", N_("lookout.xarray.viewshed takes an xarray.DataArray, not %s")},
        {"centres",
         N_("The %s coordinates of the DataArray are not the centres of two or more evenly "
            "spaced cells, x running from west to east; give transform=")},
        {"result_type", N_("A result holds int32 or float32 cells, not %s")},
        {"mode_type", N_("mode=%s results hold %s cells, not %s")},
        {"warp", N_("Cannot warp %s into %s: %s")},
        {"write", N_("Cannot write %s: %s")},
        {"observers_or_grid", N_("Give the observers or grid=, not both")},
        {"no_observers", N_("Give the observers, or grid=")},
        {"spacing", N_("grid=%s is no whole number of cells, 1 or more")},
        {"band_title",
         N_("Observers %s to %s of %s that see each cell, one bit each (band %s of %s)")},
        {"observer_bands", N_("A band holds 31 observers: %s observers are not %s bands")},
    };
    return table;
}

/* message(name, texts): the Python side's message of that name, its %s
 * filled in with the texts in turn. */
std::string python_message(const std::string &name, const std::vector<std::string> &texts) {
    const auto &table = python_messages();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const auto &row) { return name == row.first; });
    if (found == table.end()) throw std::logic_error("no message " + name);
    const std::string format = _(found->second);
    std::string out;
    size_t at = 0, next = 0;
    for (const std::string &text : texts) {
        if ((next = format.find("%s", at)) == std::string::npos) break;
        out += format.substr(at, next - at) + text;
        at = next + 2;
    }
    return out + format.substr(at);
}

/* crs_wkt(text): the coordinate system that text defines (EPSG:32616, WKT,
 * a PROJ string) as WKT.  As lookout-ws init --crs reads it, the text is
 * the definition itself, never a file or a URL to read one from. */
std::string crs_wkt(const std::string &text) {
    OGRSpatialReference srs;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const OGRErr parsed = srs.SetFromUserInput(
        text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get());
    CPLPopErrorHandler();
    char *wkt = nullptr;
    const char *const options[] = {"FORMAT=WKT2", nullptr};
    if (parsed != OGRERR_NONE || srs.exportToWkt(&wkt, options) != OGRERR_NONE) {
        CPLFree(wkt);
        refuse(format_text(_("crs=%s is not a coordinate system (give e.g. EPSG:32616, WKT, a "
                             "PROJ string, or an object with .to_wkt())"),
                           text.c_str()));
    }
    std::string result = wkt;
    CPLFree(wkt);
    return result;
}

/* place_observer(observer, grid_wkt, file, from_wkt): the observer in the grid's
 * coordinate system.  Without from_wkt it is given as longitude and
 * latitude (WGS 84), placed as lookout -l places it, else in from_wkt (the
 * coordinates of a file the grid was warped from); file names the file
 * grid_wkt is of, empty for crs=. */
py::tuple place_observer(const py::object &observer, const std::string &grid_wkt,
                         const std::string &file, const std::string &from_wkt) {
    OGRSpatialReference grid, from;
    if (grid_wkt.empty() || grid.importFromWkt(grid_wkt.c_str()) != OGRERR_NONE)
        refuse(file.empty() ? std::string(_("lonlat=True needs the grid's transform and "
                                            "coordinate system: give transform= and crs="))
                            : format_text(_("lonlat=True needs the coordinate system of %s, "
                                            "which has none"),
                                          file.c_str()));
    if (!is_sequence_of(observer, 2)) refuse(_("The observer is a pair of numbers"));
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(observer);
    double at[2];
    for (size_t i = 0; i < 2; ++i) {
        const std::optional<double> v = number_of(pair[i]);
        const double limit = i ? 90.0 : 180.0;
        if (!from_wkt.empty() && !(v && std::isfinite(*v)))
            refuse(format_text(_("The observer's %s=%s is not a number"), i ? "y" : "x",
                               text_of(pair[i]).c_str()));
        if (from_wkt.empty() && !(v && std::fabs(*v) <= limit))
            refuse(format_text(_("The observer's %s=%s is not a number from -%g to %g"),
                               i ? "latitude" : "longitude", text_of(pair[i]).c_str(), limit,
                               limit));
        at[i] = *v;
    }
    if (from_wkt.empty())
        from.importFromEPSG(4326);
    else if (from.importFromWkt(from_wkt.c_str()) != OGRERR_NONE)
        refuse(_("The observer's coordinate system cannot be read"));
    /* Longitude first, whatever order the systems' authorities define. */
    grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    std::unique_ptr<OGRCoordinateTransformation> to_grid(
        OGRCreateCoordinateTransformation(&from, &grid));
    double x = at[0], y = at[1];
    const bool placed = to_grid && to_grid->Transform(1, &x, &y);
    CPLPopErrorHandler();
    if (!placed)
        refuse(format_text(_("The observer at %s,%s cannot be placed in the grid's coordinate "
                             "system, %s"),
                           text_of(pair[0]).c_str(), text_of(pair[1]).c_str(),
                           grid.GetName() ? grid.GetName() : "?"));
    return py::make_tuple(x, y);
}

/* geotransform(grid): the grid's geotransform, refused as the runs refuse
 * it. */
py::tuple geotransform(const py::dict &g) {
    const core::Grid grid = grid_of(g);
    return py::make_tuple(grid.west, grid.ew_res, 0.0, grid.north, 0.0, -grid.ns_res);
}

/* export_format(path): the GDAL format of a result written to path, as
 * lookout-ws export chooses it by the name's extension. */
std::string export_format(const std::string &path) {
    std::string why;
    const std::string format = lookout::export_format_of(path, &why);
    if (format.empty())
        refuse(format_text(_("%s: name the file .tif, or give format="), why.c_str()));
    return format;
}

/* check_export(cell_type, format, creation_options): refuses a format that
 * cannot hold the cells, or keeps none of its own, or options it does not
 * take, as lookout-ws export refuses them. */
void check_export(const std::string &cell_type, const std::string &format,
                  const std::vector<std::string> &creation_options) {
    if (EQUAL(format.c_str(), "VRT") || EQUAL(format.c_str(), "MEM"))
        refuse(format_text(_("format=%s holds no cells of its own: choose a format that keeps "
                             "them"),
                           format.c_str()));
    lookout::ExportOptions options;
    options.format = format;
    options.progress = false;
    options.creation_options = creation_options;
    const std::string problem =
        lookout::export_problem(cell_type == "int32" ? CELL_TYPE : FCELL_TYPE, options);
    if (!problem.empty()) refuse(problem);
}

/* The link profile from a to b (as observers are given) with the options a
 * profile takes: the samples as arrays and the verdicts. */
py::dict profile(const Elevations &elev, const py::dict &g, const py::object &a,
                 const py::object &b, bool map_coordinates, const py::dict &given_options,
                 const std::string &wkt, const py::object &ellps_a, const py::object &freq) {
    static const char *const taken[] = {"obs_elev", "tgt_elev", "curvature", "refraction",
                                        "exact_eye"};
    for (const auto &entry : given_options) {
        const std::string keyword = py::str(entry.first);
        if (std::none_of(std::begin(taken), std::end(taken),
                         [&](const char *k) { return keyword == k; }))
            refuse(format_text(_("profile() has no option %s; its options are obs_elev, "
                                 "tgt_elev, curvature, refraction, exact_eye"),
                               keyword.c_str()));
    }
    const core::Grid grid = grid_of(g);
    const GivenCells cells = given(elev, 0, 0, grid);
    if (cells.rows != grid.rows || cells.cols != grid.cols)
        refuse(_("The elevations given lie outside the grid"));
    core::Options options = options_of(given_options, core::door_python_view);
    py::list warnings;
    set_earth(options, wkt, ellps_a, warnings);
    double freq_mhz = 0.0;
    if (!freq.is_none()) {
        const std::optional<double> f = number_of(freq);
        if (!f || !(std::isfinite(*f) && *f > 0.0))
            refuse(format_text(_("freq=%s is not a frequency above 0 MHz"), text_of(freq).c_str()));
        freq_mhz = *f;
    }
    const core::Cell from = observer_cell(grid, a, map_coordinates);
    const core::Cell to = observer_cell(grid, b, map_coordinates);
    GivenElevation source(cells);
    PythonFeedback feedback{py::none()};
    std::optional<core::Expected<core::Profile>> result;
    {
        py::gil_scoped_release unlocked;
        result.emplace(core::profile(grid, from, to, options, freq_mhz, source, feedback));
    }
    if (!*result) conclude(result->problem(), feedback);
    const core::Profile &p = **result;
    const size_t n = p.samples.size();
    py::array_t<double> distance(n), x(n), y(n), sight(n), fresnel(n), clearance(n);
    py::array_t<float> ground(n), curved(n);
    py::array_t<int32_t> row(n), col(n);
    for (size_t i = 0; i < n; ++i) {
        const core::ProfileSample &s = p.samples[i];
        distance.mutable_at(i) = s.distance;
        x.mutable_at(i) = s.x;
        y.mutable_at(i) = s.y;
        row.mutable_at(i) = s.cell.row;
        col.mutable_at(i) = s.cell.col;
        ground.mutable_at(i) = s.ground;
        curved.mutable_at(i) = s.curved;
        sight.mutable_at(i) = s.sight;
        fresnel.mutable_at(i) = s.fresnel;
        clearance.mutable_at(i) = s.clearance;
    }
    py::dict out;
    out["distance"] = distance;
    out["x"] = x;
    out["y"] = y;
    out["row"] = row;
    out["col"] = col;
    out["ground"] = ground;
    out["curved_ground"] = curved;
    out["sight_line"] = sight;
    out["fresnel_radius"] = fresnel;
    out["clearance"] = clearance;
    out["length"] = p.length;
    out["eye"] = static_cast<double>(p.eye);
    out["target"] = p.target;
    out["visible"] = p.visible;
    out["obstruction"] = p.obstruction < 0 ? py::object(py::none()) : py::int_(p.obstruction);
    out["least_clearance"] =
        p.obstruction < 0 ? py::object(py::none()) : py::float_(p.least_clearance);
    const bool zone = freq_mhz > 0.0 && p.obstruction >= 0;
    out["least_fresnel_share"] =
        zone ? py::object(py::float_(p.least_fresnel_share)) : py::object(py::none());
    out["fresnel_clear"] = zone ? py::object(py::bool_(p.fresnel_clear)) : py::object(py::none());
    out["warnings"] = warnings;
    return out;
}

}  // namespace

PYBIND11_MODULE(_lookout, m) {
    m.doc() = "The sight core of Lookout for numpy arrays (see the lookout package).";
    m.attr("NULL_CELL") = py::int_(INT32_MIN);
    m.attr("OBSERVERS_PER_BAND") = py::int_(many::observers_per_band);
    m.def("options", &door_options);
    m.def("option_rows", &option_rows);
    m.def("modes", &mode_rows);
    m.def("window", &observer_window);
    m.def("view", &view);
    m.def("profile", &profile);
    /* Without spacing, the observers given are placed (as before grid=). */
    m.def("plan", &plan, py::arg("grid"), py::arg("options"), py::arg("observers"), py::arg("mode"),
          py::arg("ground"), py::arg("wkt"), py::arg("ellps_a"), py::arg("spacing") = 0);
    m.def("cumulative", &cumulative, py::arg("elev"), py::arg("grid"), py::arg("options"),
          py::arg("observers"), py::arg("mode"), py::arg("wkt"), py::arg("ellps_a"),
          py::arg("threads"), py::arg("pairs"), py::arg("progress"), py::arg("spacing") = 0);
    py::class_<PointTable>(m, "PointTable");
    m.def("read_points", &read_points);
    m.def("file_name", &file_name);
    m.def("unreadable", &unreadable);
    m.def("read_window", &read_window);
    m.def("window_pieces", &window_pieces);
    m.def("crs_problem", &crs_problem);
    m.def("band_number", &band_number);
    m.def("band_type_problem", &band_type_problem);
    m.def("message", &python_message);
    m.def("crs_wkt", &crs_wkt);
    m.def("place_observer", &place_observer);
    m.def("geotransform", &geotransform);
    m.def("export_format", &export_format);
    m.def("check_export", &check_export);
}
