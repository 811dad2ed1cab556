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
    const std::string problem =
        core::set_option(own, *core::find_option(key), format_text("%.17g", value));
    if (problem.empty()) return problem;
    return format_text(_("Point <%s>: %s"), p.name.c_str(), problem.c_str());
}

}  // namespace

std::string place_observers(const core::Grid &grid, const core::Options &options,
                            const std::vector<ObserverPoint> &points,
                            const std::function<float(int row, int col)> &ground,
                            ObserverPlan &plan) {
    plan = ObserverPlan();
    for (const ObserverPoint &p : points) {
        core::Options own = options;
        own.mode = core::Mode::binary;
        for (auto [key, value] :
             {std::make_pair("obs_elev", p.obs_elev), std::make_pair("tgt_elev", p.tgt_elev),
              std::make_pair("max_dist", p.max_dist)}) {
            if (!value) continue;
            const std::string problem = attribute_problem(p, key, *value, own);
            if (!problem.empty()) return problem;
        }

        core::Cell cell;
        if (!core::cell_of(grid, p.x, p.y, cell)) {
            plan.skipped.push_back(format_text(
                _("Point <%s> lies outside the region; it is skipped"), p.name.c_str()));
            continue;
        }
        const float z = ground(cell.row, cell.col);
        if (std::isnan(z)) {
            plan.skipped.push_back(
                format_text(_("Point <%s> lies on a null cell; it is skipped"), p.name.c_str()));
            continue;
        }
        const core::Expected<core::Plan> planned = core::plan(grid, cell, own);
        if (!planned)
            return format_text(_("Point <%s>: %s"), p.name.c_str(),
                               planned.problem().message.c_str());
        /* The run sets the eye from the same ground: a problem with it is
         * told now, before any view is computed. */
        SightRun run = planned->run;
        const std::string eye = core::set_eye(run, z, own.obs_elev);
        if (!eye.empty()) return format_text(_("Point <%s>: %s"), p.name.c_str(), eye.c_str());
        plan.observers.push_back({p.name, p.x, p.y, *planned});
    }
    if (plan.observers.empty())
        return format_text(_("None of the %zu points lies in the region on a cell with an "
                             "elevation"),
                           points.size());
    return std::string();
}

const std::vector<SumModeInfo> &sum_mode_table() {
    static const std::vector<SumModeInfo> table = {
        {SumMode::count, "count", N_("Number of the %d observers that see each cell"),
         N_("count (how many observers see each cell)")},
        {SumMode::any, "any", N_("Cells seen by any of %d observers"),
         N_("any (1 where at least one does)")},
        {SumMode::observers, "observers",
         N_("Observers that see each cell, one bit each (%d observers)"),
         N_("observers (bit i set where observer i+1 does, up to 31)")},
    };
    return table;
}

const SumModeInfo &sum_mode_info(SumMode mode) {
    for (const SumModeInfo &m : sum_mode_table())
        if (m.mode == mode) return m;
    return sum_mode_table().front();
}

const SumModeInfo *find_sum_mode(const std::string &name) {
    return core::row_named(sum_mode_table(), name);
}

const std::string &sum_mode_names() {
    static const std::string names = core::row_names(sum_mode_table());
    return names;
}

std::string mode_problem(SumMode mode, size_t observers) {
    if (mode != SumMode::observers || observers <= static_cast<size_t>(max_masked_observers))
        return std::string();
    return format_text(_("mode=observers holds at most %d observers, one bit each in the "
                         "map's 32-bit cells, not %zu: use mode=count or mode=any, or fewer "
                         "points"),
                       max_masked_observers, observers);
}

}  // namespace many
