/*
 * Turns a grid, an observer's cell and a set of options into a Plan, or into the first problem
 * found. Each check returns a text, empty when nothing is wrong, and plan() wraps the first
 * non-empty one as an invalid Problem. Only when all have passed does it copy the inputs, fill the
 * engines' SightRun, and work out the window and its memory need. Whether that memory is to be had
 * is a separate question, which plan() leaves to a call of memory_problem().
 */
#include "plan.h"

#include <cmath>

#include <lookout/available_memory.h>

#include "mode_table.h"
#include "option_table.h"
#include "text.h"

namespace core {

namespace {

std::string grid_problem(const Grid &g) {
    if (g.rows < 1 || g.cols < 1)
        return format_text(_("The grid of %d x %d cells holds no cell"), g.rows, g.cols);
    // Written as a negated "finite and positive" so that NaN, infinity, zero and negative sizes
    // all end up here.
    if (!(std::isfinite(g.ns_res) && g.ns_res > 0.0 && std::isfinite(g.ew_res) && g.ew_res > 0.0))
        return format_text(_("The grid's resolutions %g and %g are not positive numbers"), g.ns_res,
                           g.ew_res);
    return std::string();
}

/* The checks that read more than one option. */
std::string combination_problem(const Options &o) {
    // Refused rather than ignored, so a run never silently drops a refraction the user gave.
    if (o.refraction != 0.0 && !o.curvature)
        return _("refraction= only lessens the earth's curvature: give -c with it");
    if (o.curvature && !(std::isfinite(o.earth_radius) && o.earth_radius > 0.0))
        return format_text(_("The earth radius %g for the curvature is not a positive number"),
                           o.earth_radius);
    // Equal bounds pass. Azimuth has no such check because from > to is meaningful there: 350,10
    // wraps through north.
    if (o.vertical.given && o.vertical.from > o.vertical.to)
        return format_text(_("vertical=%g,%g: the lower viewing angle comes first"),
                           o.vertical.from, o.vertical.to);
    const ModeInfo &mode = mode_info(o.mode);
    if (o.engine == Engine::reference && !mode.reference_engine)
        return format_text(_("mode=%s needs the fast engine, which keeps the horizon; unset "
                             "LOOKOUT_ENGINE=reference"),
                           mode.name);
    if (mode.needs_heights && o.tgt_elev != 0.0)
        return format_text(_("tgt_elev= and mode=%s cannot go together: the %s mode finds the "
                             "height a target needs"),
                           mode.name, mode.name);
    return std::string();
}

// Copies without checking, so call it only after plan()'s checks. The bounds of a limit that was
// not given keep SightRun's own defaults.
SightRun describe_run(const Grid &g, Cell at, const Options &o) {
    SightRun run;
    run.nrows = g.rows;
    run.ncols = g.cols;
    run.ns_res = g.ns_res;
    run.ew_res = g.ew_res;
    run.row_viewpt = at.row;
    run.col_viewpt = at.col;
    run.exact_eye = o.exact_eye;
    run.tgt_elev = o.tgt_elev;
    run.max_dist = o.max_dist;
    run.docurv = o.curvature;
    /* Without curvature nothing reads the radius. */
    run.ellps_a = o.curvature ? o.earth_radius : 0.0;
    run.refraction = o.refraction;
    run.pattern = o.pattern;
    run.min_dist = o.min_dist;
    run.azimuth_limited = o.azimuth.given;
    if (o.azimuth.given) {
        run.azimuth_from = o.azimuth.from;
        run.azimuth_to = o.azimuth.to;
    }
    run.vertical_limited = o.vertical.given;
    if (o.vertical.given) {
        run.vertical_low = o.vertical.from;
        run.vertical_high = o.vertical.to;
    }
    run.mode = o.mode;
    return run;
}

}  // namespace

std::string obs_elev_problem(double obs_elev, const std::string &text) {
    // NaN fails this comparison too, so it gets the message instead of reaching the engines.
    if (std::fabs(obs_elev) < 2147483648.0) return std::string();
    return format_text(
        _("obs_elev=%s is beyond the +/-2147483647 that the line of sight can work with"),
        text.c_str());
}

Expected<Plan> plan(const Grid &grid, Cell observer, const Options &options) {
    if (std::string why = grid_problem(grid); !why.empty()) return invalid(why);
    if (observer.row < 0 || observer.row >= grid.rows || observer.col < 0 ||
        observer.col >= grid.cols)
        return invalid(_("Specified observer coordinate is outside current region bounds."));
    for (const OptionInfo &option : option_table())
        if (std::string why = value_problem(options, option); !why.empty()) return invalid(why);
    // No typed text exists here, so the message shows the value as %g prints it: 3000000000 reads
    // 3e+09.
    if (std::string why = obs_elev_problem(options.obs_elev, format_text("%g", options.obs_elev));
        !why.empty())
        return invalid(why);
    if (std::string why = combination_problem(options); !why.empty()) return invalid(why);

    Plan p;
    p.options = options;
    p.grid = grid;
    p.observer = observer;
    p.run = describe_run(grid, observer, options);
    p.window = window_around(grid, observer, options.max_dist);
    /* Elevation and a quarter byte of states a cell, a pattern byte, and
     * what the mode keeps beside them. */
    const double per_cell =
        4.25 + (options.pattern ? 1.0 : 0.0) + mode_info(options.mode).extra_bytes_per_cell;
    // For example, 1000 x 1000 cells with a pattern take 5.25 bytes each, 5,250,000 in all, before
    // the mode's extra.
    p.bytes = static_cast<double>(p.window.cells()) * per_cell;
    return p;
}

Outcome memory_problem(const Plan &p) {
    const double have = lookout::available_memory();
    // A figure of zero or less for the available memory stops nothing, and a need exactly equal to
    // it passes.
    if (have <= 0.0 || p.bytes <= have) return std::nullopt;
    return Problem{
        Problem::Kind::memory,
        format_text(_("The line of sight needs %.0f MB of memory for its %d x %d "
                      "cells, but only %.0f MB are available"),
                    p.bytes / 1048576.0, p.window.rows, p.window.cols, have / 1048576.0)};
}

}  // namespace core
