/*
 * Many observers on one grid: the points as a file or a caller gives them,
 * the options they start from, each point placed on the grid and planned
 * as the line of sight lookout would run for it alone in binary mode, or
 * observers on a regular grid of cells; and the modes of the many-observer
 * result.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "grid.h"
#include "mode_table.h"
#include "options.h"
#include "plan.h"

namespace many {

/* An observer as given: its name, where it stands (map coordinates of the
 * grid's coordinate system) and the settings it makes for itself. */
struct ObserverPoint {
    std::string name;
    double x = 0.0, y = 0.0;
    std::optional<double> obs_elev, tgt_elev, max_dist;
    /* Where a point moved from another coordinate system was given: its
     * coordinates there and that system's name (empty: not moved). */
    double given_x = 0.0, given_y = 0.0;
    std::string given_crs;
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
    size_t null_cells = 0;            /* grid cells left without an observer, being null */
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

/* Observers at the centre of every spacing-th cell of the grid in both
 * directions: rows and columns 0, spacing, 2 * spacing, ... counted from
 * the north-west corner, each with the options' settings, in row-major
 * order, each named after its cell ("row 5, col 10").  A null cell holds
 * none: plan.null_cells counts them, without a message.  Returns the empty
 * text, or why they cannot be run: a spacing below 1, an eye the engines
 * cannot hold, or no cell with an elevation. */
std::string place_grid_observers(const core::Grid &grid, const core::Options &options, int spacing,
                                 const std::function<float(int row, int col)> &ground,
                                 ObserverPlan &plan);

/* What the many-observer result holds: per cell, the number of observers
 * that see it, whether any does or which do; or, at each observer's cell,
 * the share of the cells within its reach that it sees. */
enum class SumMode { count, any, observers, index };

/* The modes, a row each: mode=NAME, the result's cell type and title (with
 * the number of observers) and what --help says of it. */
struct SumModeInfo {
    SumMode mode;
    const char *name;
    core::CellType cell_type;
    const char *title_format;
    const char *description;
};
const std::vector<SumModeInfo> &sum_mode_table();
const SumModeInfo &sum_mode_info(SumMode mode);
/* The mode of that name; null when there is none. */
const SumModeInfo *find_sum_mode(const std::string &name);
/* The names, comma-separated. */
const std::string &sum_mode_names();

/* The observers that one band of mode=observers holds: one bit each in a
 * 32-bit cell, whose pattern with only the top bit set is the null.
 * Observer k (from 0) is bit k % 31 of band k / 31. */
constexpr int observers_per_band = 31;

/* The bands of mode=observers for that many observers (1 for any other
 * mode). */
int sum_bands(SumMode mode, size_t observers);

/* The names of the maps of the result NAME: NAME for the first band, then
 * NAME.2, NAME.3, ... */
std::string band_map_name(const std::string &name, int band);

}  // namespace many
