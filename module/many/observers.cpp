/*
 * Turns a list of points, or a regular grid of cells, into an ObserverPlan. Both ways start from
 * an emptied plan and a binary-mode copy of the options, take the ground at the cell and hand over
 * to place_at, which appends an observer only once it is planned and its eye can be set. A
 * returned problem ends the placement at once and leaves in the plan what was added before it, so
 * callers must look at the text first. The rest describes the result modes in one table, with
 * lookups on it and the split of observers into bands.
 */
#include "observers.h"

#include <cmath>

#include "eye.h"
#include "option_table.h"
#include "table_rows.h"
#include "text.h"

namespace many {

namespace {

/* A setting from a point's attribute, checked as the option would be. */
std::string attribute_problem(const ObserverPoint &p, const char *key, double value,
                              core::Options &own) {
    // Seventeen significant digits bring a double back unchanged, so the option parser judges the
    // value the point holds. The key must name a row of the option table, as the pointer found is
    // used directly.
    const std::string problem =
        core::set_option(own, *core::find_option(key), format_text("%.17g", value));
    if (problem.empty()) return problem;
    return format_text(_("Point <%s>: %s"), p.name.c_str(), problem.c_str());
}

/* The observer named name at (x, y) on cell, whose ground is z, planned
 * into plan.  The problem that keeps it from running, or the empty text. */
std::string place_at(const core::Grid &grid, const core::Options &own, const std::string &name,
                     double x, double y, core::Cell cell, float z, ObserverPlan &plan) {
    const core::Expected<core::Plan> planned = core::plan(grid, cell, own);
    if (!planned)
        return format_text(_("Point <%s>: %s"), name.c_str(), planned.problem().message.c_str());
    /* The run sets the eye from the same ground: a problem with it is told
     * now, before any view is computed. */
    SightRun run = planned->run;
    // The eye is tried on the local copy of the run; the plan stored below stays as core::plan
    // returned it.
    const std::string eye = core::set_eye(run, z, own.obs_elev);
    if (!eye.empty()) return format_text(_("Point <%s>: %s"), name.c_str(), eye.c_str());
    plan.observers.push_back({name, x, y, *planned});
    return std::string();
}

/* Where a point outside the region is, and where the region is: a point
 * given in another coordinate system, in both. */
std::string outside_message(const core::Grid &grid, const ObserverPoint &p) {
    if (p.given_crs.empty())
        return format_text(_("Point <%s> at %.10g, %.10g lies outside the region (x %.10g to "
                             "%.10g, y %.10g to %.10g); it is skipped"),
                           p.name.c_str(), p.x, p.y, grid.west, grid.east, grid.south, grid.north);
    return format_text(_("Point <%s> at %.10g, %.10g (%s) lies outside the region: it is at "
                         "%.10g, %.10g in the workspace's coordinate system, and the region "
                         "spans x %.10g to %.10g, y %.10g to %.10g; it is skipped"),
                       p.name.c_str(), p.given_x, p.given_y, p.given_crs.c_str(), p.x, p.y,
                       grid.west, grid.east, grid.south, grid.north);
}

}  // namespace

std::string place_observers(const core::Grid &grid, const core::Options &options,
                            const std::vector<ObserverPoint> &points,
                            const std::function<float(int row, int col)> &ground,
                            ObserverPlan &plan) {
    plan = ObserverPlan();
    for (const ObserverPoint &p : points) {
        // A fresh copy for each point, or one point's settings would carry over to the next.
        core::Options own = options;
        own.mode = core::Mode::binary;
        for (auto [key, value] :
             {std::make_pair("obs_elev", p.obs_elev), std::make_pair("tgt_elev", p.tgt_elev),
              std::make_pair("max_dist", p.max_dist)}) {
            // This tests whether the point has the setting, not whether it is zero: a max_dist of
            // 0 is still passed on, an absent one keeps the options' value.
            if (!value) continue;
            // Settings are checked before the position, so a refused one stops the run even for a
            // point that would have been skipped.
            const std::string problem = attribute_problem(p, key, *value, own);
            if (!problem.empty()) return problem;
        }

        core::Cell cell;
        if (!core::cell_of(grid, p.x, p.y, cell)) {
            plan.skipped.push_back(outside_message(grid, p));
            continue;
        }
        const float z = ground(cell.row, cell.col);
        // NaN marks a null cell, and has to be caught before the ground goes into the eye's
        // height.
        if (std::isnan(z)) {
            plan.skipped.push_back(
                format_text(_("Point <%s> lies on a null cell; it is skipped"), p.name.c_str()));
            continue;
        }
        const std::string problem = place_at(grid, own, p.name, p.x, p.y, cell, z, plan);
        if (!problem.empty()) return problem;
    }
    // An empty list of points ends here too, reported as 0 points.
    if (plan.observers.empty())
        return format_text(_("None of the %zu points lies in the region on a cell with an "
                             "elevation"),
                           points.size());
    return std::string();
}

std::string place_grid_observers(const core::Grid &grid, const core::Options &options, int spacing,
                                 const std::function<float(int row, int col)> &ground,
                                 ObserverPlan &plan) {
    plan = ObserverPlan();
    // Must come before the loops: a spacing of 0 would never advance them.
    if (spacing < 1) return format_text(_("grid=%d is no spacing of 1 cell or more"), spacing);
    core::Options own = options;
    own.mode = core::Mode::binary;
    size_t cells = 0;
    // With 10 rows and a spacing of 4, rows 0, 4 and 8 are taken.
    for (int row = 0; row < grid.rows; row += spacing)
        for (int col = 0; col < grid.cols; col += spacing) {
            // Counts null cells as well, since the message below tells how many cells were tried.
            ++cells;
            const float z = ground(row, col);
            if (std::isnan(z)) {
                ++plan.null_cells;
                continue;
            }
            // The half cell moves from the cell's edge to its centre: with west 100, ew_res 10 and
            // col 2, x is 125; with north 500, ns_res 10 and row 0, y is 495.
            const std::string problem =
                place_at(grid, own, format_text(_("row %d, col %d"), row, col),
                         grid.west + (col + 0.5) * grid.ew_res,
                         grid.north - (row + 0.5) * grid.ns_res, {row, col}, z, plan);
            if (!problem.empty()) return problem;
        }
    if (plan.observers.empty())
        return format_text(_("None of the %zu cells of grid=%d has an elevation"), cells, spacing);
    return std::string();
}

const std::vector<SumModeInfo> &sum_mode_table() {
    // Static, so references to its rows stay valid until the program ends. The first row doubles
    // as the fallback of sum_mode_info, and each title_format takes the number of observers as its
    // one %d.
    static const std::vector<SumModeInfo> table = {
        {SumMode::count, "count", core::CellType::int32,
         N_("Number of the %d observers that see each cell"),
         N_("count (how many observers see each cell)")},
        {SumMode::any, "any", core::CellType::int32, N_("Cells seen by any of %d observers"),
         N_("any (1 where at least one does)")},
        {SumMode::observers, "observers", core::CellType::int32,
         N_("Observers that see each cell, one bit each (%d observers)"),
         N_("observers (bit i set where observer i+1 does; beyond 31 observers, one map of 31 "
            "each: NAME, NAME.2, ...)")},
        {SumMode::index, "index", core::CellType::float32,
         N_("Share of the cells within its reach that each of the %d observers sees"),
         N_("index (at each observer's cell, the share of the cells within its reach that it "
            "sees, 0 to 1)")},
    };
    return table;
}

const SumModeInfo &sum_mode_info(SumMode mode) {
    for (const SumModeInfo &m : sum_mode_table())
        if (m.mode == mode) return m;
    // Reached only by a value without a row; it gets the count row.
    return sum_mode_table().front();
}

const SumModeInfo *find_sum_mode(const std::string &name) {
    return core::row_named(sum_mode_table(), name);
}

const std::string &sum_mode_names() {
    static const std::string names = core::row_names(sum_mode_table());
    return names;
}

int sum_bands(SumMode mode, size_t observers) {
    // Zero is answered here because observers - 1 is unsigned and would wrap round to a huge
    // number.
    if (mode != SumMode::observers || observers == 0) return 1;
    // Division rounded up: 31 observers give 30 / 31 + 1 = 1 band, 32 give 31 / 31 + 1 = 2.
    return static_cast<int>((observers - 1) / observers_per_band + 1);
}

std::string band_map_name(const std::string &name, int band) {
    // Bands count from 0 but names from 1, so band 1 of NAME is NAME.2.
    return band == 0 ? name : format_text("%s.%d", name.c_str(), band + 1);
}

}  // namespace many
