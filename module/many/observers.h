/*
 * Many observers on one grid: the points as a file or a caller gives them,
 * the sight settings they start from, and each point placed on the grid as
 * the line of sight lookout would run for it alone in binary mode.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sight_run.h"

namespace many {

/* An observer as given: its name, where it stands (map coordinates of the
 * grid's coordinate system) and the settings it makes for itself. */
struct ObserverPoint {
    std::string name;
    double x = 0.0, y = 0.0;
    std::optional<double> obs_elev, tgt_elev, max_dist;
};

/* What every observer starts from: the options. */
struct SightSettings {
    double obs_elev = 1.75;
    double tgt_elev = 0.0;
    double max_dist = 10000.0;
    bool curvature = false;
    double ellps_a = 0.0; /* with curvature */
    double refraction = 0.0;
    bool exact_eye = false;
};

/* The grid the observers look over (the region): its bounds, cells and
 * resolutions. */
struct SightGrid {
    int rows = 0, cols = 0;
    double north = 0.0, south = 0.0, east = 0.0, west = 0.0;
    double ns_res = 1.0, ew_res = 1.0;
};

/* An observer on the grid: the run lookout makes for it, eye and all. */
struct PlacedObserver {
    std::string name;
    double x = 0.0, y = 0.0;
    double obs_elev = 0.0; /* its own or the option's */
    SightRun run;
};

struct ObserverPlan {
    std::vector<PlacedObserver> observers;
    std::vector<std::string> skipped; /* why each skipped point is, one message each */
};

/* The cell of map position (x, y) as lookout places its observer: the
 * whole cells from the northern (western) edge; a position on a bound is
 * inside, one on the southern (eastern) edge in the last row (column).
 * False outside the grid. */
bool grid_cell(const SightGrid &grid, double x, double y, int &row, int &col);

/* The run of an observer at (row, col) of the grid with these settings,
 * in lookout's default mode, the eye not yet set. */
SightRun observer_run(const SightGrid &grid, const SightSettings &settings, int row, int col);

/* Places the points on the grid, each with its own settings where it has
 * them: outside the grid (a point on a bound is inside) or on a null cell
 * (ground(row, col) is the elevation there) a point is skipped and the
 * reason noted.  Returns the empty text, or why the points cannot be run
 * at all: a setting out of its range, an eye the engines cannot hold, or
 * no point left. */
std::string place_observers(const SightGrid &grid, const SightSettings &settings,
                            const std::vector<ObserverPoint> &points,
                            const std::function<float(int row, int col)> &ground,
                            ObserverPlan &plan);

/* What the many-observer result holds per cell. */
enum class SumMode { count, any, observers };

/* The most observers that mode=observers holds: one bit each in a 32-bit
 * cell, whose pattern with only the top bit set is the null. */
constexpr int max_masked_observers = 31;

/* Why that many observers cannot be summed in that mode, or the empty text. */
std::string mode_problem(SumMode mode, size_t observers);

}  // namespace many
