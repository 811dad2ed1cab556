#include "profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "eye.h"
#include "plan.h"
#include "run_fast.h"
#include "sight_geometry.h"
#include "text.h"

namespace core {

namespace {

/* The cells the segment between the centres of a and b passes through, in
 * order, each once.  The segment is straight in cell counts too, so the
 * crossings of column and row lines are compared exactly in integers; where
 * it passes through a corner it steps diagonally, since it crosses neither
 * of the corner's other cells. */
std::vector<Cell> crossed_cells(Cell a, Cell b) {
    const int dc = std::abs(b.col - a.col), dr = std::abs(b.row - a.row);
    const int step_c = b.col > a.col ? 1 : -1, step_r = b.row > a.row ? 1 : -1;
    std::vector<Cell> cells = {a};
    Cell at = a;
    /* Column lines crossed so far i, row lines j: the next column line lies
     * at t = (2i + 1) / (2 dc), the next row line at (2j + 1) / (2 dr). */
    long long i = 0, j = 0;
    while (at.col != b.col || at.row != b.row) {
        const long long next_c = (2 * i + 1) * static_cast<long long>(dr);
        const long long next_r = (2 * j + 1) * static_cast<long long>(dc);
        const bool col_first = i < dc && (j >= dr || next_c <= next_r);
        const bool row_first = j < dr && (i >= dc || next_r <= next_c);
        if (col_first) {
            at.col += step_c;
            ++i;
        }
        if (row_first) {
            at.row += step_r;
            ++j;
        }
        cells.push_back(at);
    }
    return cells;
}

/* The ground under the profile's cells, read a block at a time.  A source
 * over the workspace's maps decodes a whole tile for every window it reads,
 * so reading the crossed cells one by one cost a tile each: about 0.3 s a
 * profile on a large map, and a pairs table with clearances is a profile a
 * pair.  The blocks line up with those tiles (256 cells a side). */
class GroundBlocks {
public:
    GroundBlocks(ElevationSource &source, const Grid &grid) : source_(source), grid_(grid) {}

    float at(Cell cell) {
        const long long key =
            static_cast<long long>(cell.row / side) * (grid_.cols / side + 1) + cell.col / side;
        auto found = blocks_.find(key);
        if (found == blocks_.end()) {
            Block block;
            block.window.first_row = cell.row / side * side;
            block.window.first_col = cell.col / side * side;
            block.window.rows = std::min(side, grid_.rows - block.window.first_row);
            block.window.cols = std::min(side, grid_.cols - block.window.first_col);
            block.cells.resize(block.window.cells());
            source_.read(block.window, block.cells.data());
            found = blocks_.emplace(key, std::move(block)).first;
        }
        const Block &b = found->second;
        return b.cells[static_cast<size_t>(cell.row - b.window.first_row) *
                           static_cast<size_t>(b.window.cols) +
                       static_cast<size_t>(cell.col - b.window.first_col)];
    }

private:
    static constexpr int side = 256;
    struct Block {
        Window window;
        std::vector<float> cells;
    };
    ElevationSource &source_;
    const Grid &grid_;
    std::unordered_map<long long, Block> blocks_;
};

/* Keeps the binary result at one cell. */
class CellVerdict : public RowSink {
public:
    explicit CellVerdict(Cell cell) : cell_(cell) {}
    void put(const ResultRow &row) override {
        if (row.row != cell_.row || !row.cells) return;
        if (cell_.col < row.first_col || cell_.col >= row.first_col + row.cols) return;
        visible = static_cast<const int32_t *>(row.cells)[cell_.col - row.first_col] == 1;
    }
    bool visible = false;

private:
    Cell cell_;
};

}  // namespace

double fresnel_radius(double d1, double d2, double freq_mhz) {
    const double lambda = 299792458.0 / (freq_mhz * 1e6);
    return std::sqrt(lambda * d1 * d2 / (d1 + d2));
}

Expected<Profile> profile(const Grid &grid, Cell from, Cell to, const Options &options,
                          double freq_mhz, ElevationSource &elevation, Feedback &feedback,
                          bool with_verdict) {
    if (from.row == to.row && from.col == to.col)
        return invalid(_("The two ends of the profile lie in the same cell"));
    if (to.row < 0 || to.col < 0 || to.row >= grid.rows || to.col >= grid.cols)
        return invalid(_("The far end of the profile lies outside the grid"));
    if (freq_mhz != 0.0 && !(std::isfinite(freq_mhz) && freq_mhz > 0.0))
        return invalid(format_text(_("The frequency %g MHz is not a positive number"), freq_mhz));

    const double squared_ratio = sight::squared_cell_ratio(grid.ns_res, grid.ew_res);
    const double length =
        sight::cell_distance(to.col - from.col, to.row - from.row, squared_ratio, grid.ns_res);

    /* The engines' run from FROM just reaching TO's cell, in binary mode,
     * with no limits on what it shows. */
    Options view = options;
    view.mode = Mode::binary;
    view.engine = Engine::fast;
    view.max_dist = length + std::max(grid.ns_res, grid.ew_res);
    view.min_dist = 0.0;
    view.azimuth = Interval();
    view.vertical = Interval();
    view.pattern = false;
    Expected<Plan> planned = plan(grid, from, view);
    if (!planned) return planned.problem();
    Plan run_plan = *planned;

    Profile p;
    p.length = length;
    GroundBlocks ground(elevation, grid);
    const std::string eye_problem = set_eye(run_plan.run, ground.at(from), options.obs_elev);
    if (!eye_problem.empty()) return invalid(eye_problem);
    const sight::Sight seen = sight::sight_of(run_plan.run);
    p.eye = seen.eye;
    /* With the eye at 0, height_above_eye() is the curved elevation itself,
     * in the engines' widths and order. */
    sight::Sight ground_sight = seen;
    ground_sight.eye = 0.0f;

    const float to_ground = ground.at(to);
    if (std::isnan(to_ground))
        return invalid(_("The elevation at the far end of the profile is null"));
    p.target = sight::height_above_eye(to_ground, options.tgt_elev, length, ground_sight);

    for (const Cell &cell : crossed_cells(from, to)) {
        ProfileSample s;
        s.cell = cell;
        s.distance = sight::cell_distance(cell.col - from.col, cell.row - from.row, squared_ratio,
                                          grid.ns_res);
        s.x = grid.west + (cell.col + 0.5) * grid.ew_res;
        s.y = grid.north - (cell.row + 0.5) * grid.ns_res;
        s.ground = ground.at(cell);
        s.curved = sight::height_above_eye(s.ground, 0.0, s.distance, ground_sight);
        s.sight = p.eye + (p.target - p.eye) * (s.distance / length);
        s.clearance = s.sight - s.curved;
        if (freq_mhz != 0.0) s.fresnel = fresnel_radius(s.distance, length - s.distance, freq_mhz);
        p.samples.push_back(s);
    }

    bool first_share = true;
    for (size_t k = 1; k + 1 < p.samples.size(); ++k) {
        const ProfileSample &s = p.samples[k];
        if (std::isnan(s.clearance)) continue;
        if (p.obstruction < 0 || s.clearance < p.least_clearance) {
            p.obstruction = static_cast<int>(k);
            p.least_clearance = s.clearance;
        }
        if (to.row < 0 || to.col < 0 || to.row >= grid.rows || to.col >= grid.cols)
            return invalid(_("The far end of the profile lies outside the grid"));
        if (freq_mhz != 0.0 && s.fresnel > 0.0) {
            const double share = s.clearance / s.fresnel;
            if (first_share || share < p.least_fresnel_share) p.least_fresnel_share = share;
            first_share = false;
            if (s.clearance < 0.6 * s.fresnel) p.fresnel_clear = false;
        }
    }
    if (first_share) p.least_fresnel_share = 0.0;

    if (!with_verdict) return p;
    CellVerdict verdict(to);
    const Outcome outcome = run_fast(run_plan, elevation, nullptr, verdict, feedback, 1);
    if (outcome) return *outcome;
    p.visible = verdict.visible;
    return p;
}

}  // namespace core
