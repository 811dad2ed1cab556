/*
 * Many observers on one grid: the points as a file or a caller gives them,
 * the options they start from, each point placed on the grid and planned
 * as the line of sight lookout would run for it alone in binary mode, and
 * the modes of the many-observer result.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grid.h"
#include "options.h"
#include "plan.h"

namespace many {

/* An observer as given: its name, where it stands (map coordinates of the
 * grid's coordinate system) and the settings it makes for itself. */
struct ObserverPoint {
    std::string name;
    double x = 0.0, y = 0.0;
    std::optional<double> obs_elev, tgt_elev, max_dist;
};

/* An observer on the grid: the plan lookout makes for it. */
struct PlacedObserver {
    std::string name;
    double x = 0.0, y = 0.0;
    core::Plan plan;
};

struct ObserverPlan {
    std::vector<PlacedObserver> observers;
    std::vector<std::string> skipped; /* why each skipped point is, one message each */
};

/* Places the points on the grid, each with its own settings where it has
 * them, in binary mode: outside the grid (a point on a bound is inside) or
 * on a null cell (ground(row, col) is the elevation there) a point is
 * skipped and the reason noted.  Returns the empty text, or why the points
 * cannot be run at all: a setting the option table refuses, an eye the
 * engines cannot hold, or no point left. */
std::string place_observers(const core::Grid &grid, const core::Options &options,
                            const std::vector<ObserverPoint> &points,
                            const std::function<float(int row, int col)> &ground,
                            ObserverPlan &plan);

/* What the many-observer result holds per cell. */
enum class SumMode { count, any, observers };

/* The modes, a row each: mode=NAME, the result's title (with the number of
 * observers) and what --help says of it. */
struct SumModeInfo {
    SumMode mode;
    const char *name;
    const char *title_format;
    const char *description;
};
const std::vector<SumModeInfo> &sum_mode_table();
const SumModeInfo &sum_mode_info(SumMode mode);
/* The mode of that name; null when there is none. */
const SumModeInfo *find_sum_mode(const std::string &name);
/* The names, comma-separated. */
const std::string &sum_mode_names();

/* The most observers that mode=observers holds: one bit each in a 32-bit
 * cell, whose pattern with only the top bit set is the null. */
constexpr int max_masked_observers = 31;

/* Why that many observers cannot be summed in that mode, or the empty text. */
std::string mode_problem(SumMode mode, size_t observers);

}  // namespace many
