/*
 * Turns points in map coordinates into runs ready for the engine. For each point, place_observers
 * lays its own settings over the common ones, checks them, finds its cell, reads the ground there
 * and sets the eye. Points outside the grid or on null ground are noted and passed over, while a
 * bad setting or eye ends the whole call. Problems come back as text, and an empty text means
 * there is none.
 */
#include "observers.h"

#include <algorithm>
#include <cmath>

#include <lookout/gis.h>

#include "eye_elevation.h"
#include "sight_options.h"
#include "text_format.h"

namespace many {

namespace {

/* A setting from a point's attribute, checked as the option would be. */
std::string attribute_problem(const ObserverPoint &p, const char *key, const char *range,
                              double value) {
    char text[64];
    // Seventeen significant digits give back the same double, so the check judges the very value
    // the point carries.
    snprintf(text, sizeof text, "%.17g", value);
    const struct Option opt = sight_option(key, range);
    std::string problem;
    if (const char *why = G_option_problem(&opt, text)) problem = why;
    // place_observers passes obs_elev without a range, so its own rule is applied here, once the
    // general check has found nothing.
    if (problem.empty() && std::string(key) == "obs_elev") problem = obs_elev_problem(value, text);
    if (problem.empty()) return problem;
    return format_text(_("Point <%s>: %s"), p.name.c_str(), problem.c_str());
}

}  // namespace

SightRun observer_run(const SightGrid &grid, const SightSettings &s, int row, int col) {
    SightRun run;
    run.nrows = grid.rows;
    run.ncols = grid.cols;
    run.ns_res = grid.ns_res;
    run.ew_res = grid.ew_res;
    run.row_viewpt = row;
    run.col_viewpt = col;
    run.max_dist = s.max_dist;
    run.docurv = s.curvature;
    run.ellps_a = s.ellps_a;
    run.refraction = s.refraction;
    run.tgt_elev = s.tgt_elev;
    run.exact_eye = s.exact_eye;
    return run;
}

bool grid_cell(const SightGrid &grid, double x, double y, int &row, int &col) {
    // Put as a negated "inside" test so that a NaN coordinate, for which every comparison is
    // false, is refused as well.
    if (!(x >= grid.west && x <= grid.east && y >= grid.south && y <= grid.north)) return false;
    // With north 100, a resolution of 10 and 10 rows, y = 95 falls in row 0 and y = 90 in row 1; y
    // = 0 gives 10, which the minimum brings back to row 9.
    row = std::min((int)((grid.north - y) / grid.ns_res), grid.rows - 1);
    col = std::min((int)((x - grid.west) / grid.ew_res), grid.cols - 1);
    return true;
}

std::string place_observers(const SightGrid &grid, const SightSettings &settings,
                            const std::vector<ObserverPoint> &points,
                            const std::function<float(int row, int col)> &ground,
                            ObserverPlan &plan) {
    // Whatever the plan held is dropped. After an error it may hold the points placed before the
    // bad one, so it is complete only when the returned text is empty.
    plan = ObserverPlan();
    for (const ObserverPoint &p : points) {
        SightSettings own = settings;
        own.obs_elev = p.obs_elev.value_or(settings.obs_elev);
        own.tgt_elev = p.tgt_elev.value_or(settings.tgt_elev);
        own.max_dist = p.max_dist.value_or(settings.max_dist);
        for (auto [key, range, value] :
             {std::make_tuple("obs_elev", (const char *)NULL, p.obs_elev),
              std::make_tuple("tgt_elev", sight_range::tgt_elev, p.tgt_elev),
              std::make_tuple("max_dist", sight_range::max_dist, p.max_dist)}) {
            // Only values the point sets for itself are checked, not those it takes from the
            // common settings. This comes before the grid test, so a bad value is an error even
            // for a point that would be skipped.
            if (!value) continue;
            const std::string problem = attribute_problem(p, key, range, *value);
            if (!problem.empty()) return problem;
        }

        int row, col;
        if (!grid_cell(grid, p.x, p.y, row, col)) {
            plan.skipped.push_back(format_text(
                _("Point <%s> lies outside the region; it is skipped"), p.name.c_str()));
            continue;
        }

        PlacedObserver placed;
        placed.name = p.name;
        placed.x = p.x;
        placed.y = p.y;
        // Kept beside the run because run_observers uses it as the target height when others look
        // at this observer.
        placed.obs_elev = own.obs_elev;
        placed.run = observer_run(grid, own, row, col);
        // The pair test in ObserverView::sees relies on this mode, where 1 means visible.
        placed.run.mode = SightRun::Mode::binary;
        const FCELL z = ground(row, col);
        if (std::isnan(z)) {
            plan.skipped.push_back(
                format_text(_("Point <%s> lies on a null cell; it is skipped"), p.name.c_str()));
            continue;
        }
        const std::string eye = set_eye(placed.run, z, own.obs_elev);
        if (!eye.empty()) return format_text(_("Point <%s>: %s"), p.name.c_str(), eye.c_str());
        plan.observers.push_back(std::move(placed));
    }
    // An empty list of points ends here too.
    if (plan.observers.empty())
        return format_text(_("None of the %zu points lies in the region on a cell with an "
                             "elevation"),
                           points.size());
    return std::string();
}

std::string mode_problem(SumMode mode, size_t observers) {
    // With mode=observers 31 observers pass and 32 get the message; the other modes have no limit
    // here.
    if (mode != SumMode::observers || observers <= static_cast<size_t>(max_masked_observers))
        return std::string();
    return format_text(_("mode=observers holds at most %d observers, one bit each in the "
                         "map's 32-bit cells, not %zu: use mode=count or mode=any, or fewer "
                         "points"),
                       max_masked_observers, observers);
}

}  // namespace many
