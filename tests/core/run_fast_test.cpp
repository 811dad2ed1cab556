// core::run_fast() with no host: a plan run over a grid in memory into a
// sink, the rows in the mode's cells; the contract of its sources, sink and
// feedback (in order, on the calling thread); and the runs it refuses or
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mode_table.h"
#include "plan.h"
#include "result_values.h"
#include "run_fast.h"
#include "sight_geometry.h"

namespace {

struct Grid {
    int rows = 0, cols = 0;
    std::vector<float> elevation;  // row-major, row 0 north
};

core::Grid core_grid(const Grid &g) {
    core::Grid grid;
    grid.rows = g.rows;
    grid.cols = g.cols;
    grid.ns_res = grid.ew_res = 10.0;
    grid.north = g.rows * 10.0;
    grid.east = g.cols * 10.0;
    return grid;
}

class Elevation : public core::ElevationSource {
public:
    explicit Elevation(const Grid &grid) : grid_(grid) {}
    void read(const core::Window &w, float *cells) override {
        ++reads;
        for (int r = 0; r < w.rows; ++r)
            std::memcpy(
                cells + static_cast<size_t>(r) * w.cols,
                &grid_.elevation[static_cast<size_t>(w.first_row + r) * grid_.cols + w.first_col],
                sizeof(float) * w.cols);
    }
    int reads = 0;

private:
    const Grid &grid_;
};

// The rows as they come, each checked against the sink's contract.
class Rows : public core::RowSink {
public:
    Rows(const Grid &grid, core::Mode mode) : grid_(grid), mode_(mode) {}
    void put(const core::ResultRow &row) override {
        EXPECT_EQ(std::this_thread::get_id(), caller_);
        EXPECT_EQ(row.row, static_cast<int>(rows.size()));
        EXPECT_EQ(row.codes, nullptr) << "codes for a sink that wants none";
        std::vector<float> cells(grid_.cols, std::nanf(""));
        if (row.cells) {
            EXPECT_GE(row.first_col, 0);
            EXPECT_LE(row.first_col + row.cols, grid_.cols);
            for (int i = 0; i < row.cols; ++i) {
                float &cell = cells[static_cast<size_t>(row.first_col + i)];
                if (core::mode_info(mode_).cell_type == core::CellType::float32) {
                    cell = static_cast<const float *>(row.cells)[i];
                } else {
                    const int32_t v = static_cast<const int32_t *>(row.cells)[i];
                    if (v != core::null_int32) cell = static_cast<float>(v);
                }
            }
        }
        rows.push_back(cells);
        windows.push_back(row.cells ? core::Window{row.row, row.first_col, 1, row.cols}
                                    : core::Window{row.row, 0, 0, 0});
    }
    std::vector<std::vector<float>> rows;
    std::vector<core::Window> windows;

private:
    const Grid &grid_;
    core::Mode mode_;
    std::thread::id caller_ = std::this_thread::get_id();
};

// What the run says, checked against the feedback's contract: the calling
// thread only, the shares of the work in order from 0 to 1.  It says stop
// at the call numbered stop_at (counted from 1; 0 never).
class Said : public core::Feedback {
public:
    explicit Said(int stop_at = 0) : stop_at_(stop_at) {}
    bool progress(double fraction) override {
        EXPECT_EQ(std::this_thread::get_id(), caller_);
        EXPECT_GE(fraction, shares.empty() ? 0.0 : shares.back());
        EXPECT_LE(fraction, 1.0);
        shares.push_back(fraction);
        return static_cast<int>(shares.size()) != stop_at_;
    }
    void message(const std::string &text) override {
        EXPECT_EQ(std::this_thread::get_id(), caller_);
        messages.push_back(text);
    }
    void debug(int, const std::string &) override {
        EXPECT_EQ(std::this_thread::get_id(), caller_);
    }
    std::vector<double> shares;
    std::vector<std::string> messages;

private:
    int stop_at_;
    std::thread::id caller_ = std::this_thread::get_id();
};

core::Plan plan_of(const Grid &grid, core::Cell observer, const core::Options &options) {
    const core::Expected<core::Plan> plan = core::plan(core_grid(grid), observer, options);
    if (!plan) throw std::runtime_error(plan.problem().message);
    return *plan;
}

bool null(float v) { return std::isnan(v); }

// The empty text when two rows hold the same bits, else the first column
// where they differ.
std::string first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return "different sizes";
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return "column " + std::to_string(i);
    return "";
}

// One row looking east over a wall: the ground behind it is hidden and
// needs a target as high as the line over the wall's top.
TEST(RunFast, ARowBehindAWallInEveryMode) {
    const Grid grid{1, 6, {100.0f, 100.0f, 130.0f, 100.0f, 90.0f, 100.0f}};
    std::map<core::Mode, std::vector<float>> cells;
    for (const core::ModeInfo &mode : core::mode_table())
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << mode.name << ", " << threads << " threads");
            core::Options options;
            options.mode = mode.mode;
            const core::Plan plan = plan_of(grid, {0, 0}, options);
            Elevation elevation(grid);
            Rows rows(grid, mode.mode);
            Said said;
            EXPECT_EQ(core::run_fast(plan, elevation, nullptr, rows, said, threads), std::nullopt);
            EXPECT_EQ(said.shares.back(), 1.0);
            ASSERT_EQ(rows.rows.size(), 1u);
            if (threads == 1) cells[mode.mode] = rows.rows[0];
            EXPECT_EQ(first_difference(cells[mode.mode], rows.rows[0]), "");
        }
    const std::vector<float> &angle = cells[core::Mode::angle], &binary = cells[core::Mode::binary],
                             &height = cells[core::Mode::height], &dem = cells[core::Mode::dem];
    EXPECT_EQ(angle[0], 180.0f);
    EXPECT_LT(angle[1], 90.0f);
    EXPECT_GT(angle[2], 90.0f);
    EXPECT_EQ(binary, (std::vector<float>{1, 1, 1, 0, 0, 0}));
    for (size_t col = 0; col < 6; ++col) {
        SCOPED_TRACE(testing::Message() << "column " << col);
        const float ground = grid.elevation[col];
        EXPECT_EQ(dem[col], static_cast<float>(static_cast<double>(ground) + height[col]));
        if (col < 3) {
            EXPECT_EQ(height[col], 0.0f);
            continue;
        }
        EXPECT_TRUE(null(angle[col]));
        // The eye is cut to 101: the line over the wall's top rises 29 m in
        // 20 m.
        EXPECT_NEAR(dem[col], 101.0 + 29.0 * static_cast<double>(col) / 2.0, 1e-3);
    }
}

// Every row of the grid once, in order; those the window leaves out null.
TEST(RunFast, EveryRowOnceTheWindowsOnlyWithCells) {
    Grid grid{15, 13, std::vector<float>(15 * 13, 50.0f)};
    core::Options options;
    options.max_dist = 25.0;
    options.mode = core::Mode::binary;
    const core::Plan plan = plan_of(grid, {3, 9}, options);
    ASSERT_GT(plan.window.rows, 0);
    ASSERT_LT(plan.window.rows, grid.rows);
    ASSERT_LT(plan.window.cols, grid.cols);
    Elevation elevation(grid);
    Rows rows(grid, options.mode);
    Said said;
    ASSERT_EQ(core::run_fast(plan, elevation, nullptr, rows, said, 4), std::nullopt);
    EXPECT_EQ(elevation.reads, 1);
    ASSERT_EQ(rows.rows.size(), static_cast<size_t>(grid.rows));
    for (int row = 0; row < grid.rows; ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const core::Window &w = rows.windows[static_cast<size_t>(row)];
        if (!plan.window.holds_row(row)) {
            EXPECT_EQ(w.cols, 0);
            continue;
        }
        EXPECT_EQ(w.first_col, plan.window.first_col);
        EXPECT_EQ(w.cols, plan.window.cols);
        for (int col = 0; col < grid.cols; ++col) {
            const double dist = std::hypot(row - 3, col - 9) * 10.0;
            const float cell = rows.rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
            if (dist <= options.max_dist)
                EXPECT_EQ(cell, 1.0f) << col;
            else
                EXPECT_TRUE(null(cell)) << col;
        }
    }
}

TEST(RunFast, AFeedbackThatSaysStopCancels) {
    Grid grid{40, 40, std::vector<float>(40 * 40, 0.0f)};
    for (size_t i = 0; i < grid.elevation.size(); ++i)
        grid.elevation[i] = static_cast<float>((i * 7919) % 61);
    for (int stop_at : {1, 4}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "stop at call " << stop_at << ", " << threads << " threads");
            const core::Plan plan = plan_of(grid, {20, 20}, core::Options());
            Elevation elevation(grid);
            Rows rows(grid, core::Mode::angle);
            Said said(stop_at);
            const core::Outcome outcome =
                core::run_fast(plan, elevation, nullptr, rows, said, threads);
            ASSERT_TRUE(outcome.has_value());
            EXPECT_EQ(outcome->kind, core::Problem::Kind::cancelled);
            EXPECT_GE(said.shares.size(), static_cast<size_t>(stop_at));
            EXPECT_LT(rows.rows.size(), static_cast<size_t>(grid.rows));
        }
    }
}

TEST(RunFast, ANullGroundUnderTheObserverIsTheRunsProblem) {
    Grid grid{3, 3, std::vector<float>(9, 10.0f)};
    grid.elevation[4] = std::nanf("");
    const core::Plan plan = plan_of(grid, {1, 1}, core::Options());
    Elevation elevation(grid);
    Rows rows(grid, core::Mode::angle);
    Said said;
    const core::Outcome outcome = core::run_fast(plan, elevation, nullptr, rows, said, 2);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, core::Problem::Kind::invalid);
    EXPECT_EQ(outcome->message, "Elevation at the observer coordinate is null.");
    EXPECT_TRUE(rows.rows.empty());
}

TEST(RunFast, AWindowBeyondTheMemoryIsRefusedBeforeAnyCellIsRead) {
    Grid grid{3, 3, std::vector<float>(9, 10.0f)};
    core::Plan plan = plan_of(grid, {1, 1}, core::Options());
    plan.bytes = 1e300;
    Elevation elevation(grid);
    Rows rows(grid, core::Mode::angle);
    Said said;
    const core::Outcome outcome = core::run_fast(plan, elevation, nullptr, rows, said, 2);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, core::Problem::Kind::memory);
    EXPECT_EQ(elevation.reads, 0);
    EXPECT_TRUE(rows.rows.empty());
}

// The distance first, before a cell is read; the eye's cut once the ground
// under the observer is known, only when it lowers the eye.
TEST(RunFast, SaysTheDistanceAndACutEye) {
    Grid grid{3, 3, std::vector<float>(9, 10.0f)};
    struct Case {
        double obs_elev;
        bool exact_eye;
        std::vector<std::string> messages;
    };
    const std::string distance =
        "Using maximum distance from the viewing point (meters): 10000.000000";
    const Case cases[] = {
        {1.75,
         false,
         {distance,
          "Using the eye elevation 11, the whole units of 11.75; -e uses "
          "it exactly"}},
        {1.75, true, {distance}},
        {2.0, false, {distance}},
        {2.005, false, {distance}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "obs_elev " << c.obs_elev << (c.exact_eye ? " -e" : ""));
        core::Options options;
        options.obs_elev = c.obs_elev;
        options.exact_eye = c.exact_eye;
        const core::Plan plan = plan_of(grid, {1, 1}, options);
        Elevation elevation(grid);
        Rows rows(grid, core::Mode::angle);
        Said said;
        ASSERT_EQ(core::run_fast(plan, elevation, nullptr, rows, said, 1), std::nullopt);
        EXPECT_EQ(said.messages, c.messages);
    }
}

}  // namespace

// Runs that share their grids (many observers on one worker) each leave
// the answer of a run of its own, bit for bit, whatever ran before them:
// windows growing and shrinking, modes with and without needed heights, a
// pattern and then none, one thread and several; and so do runs whose
// elevations come from a box the caller holds, read in place where the
// window has the box's columns, else copied, or from the source where the
// box does not hold the window.
TEST(RunFast, RunsInKeptMemoryLeaveTheirOwnAnswers) {
    Grid grid{61, 53, {}};
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c)
            grid.elevation.push_back(static_cast<float>(
                100.0 + 30.0 * std::sin(r * 0.37) * std::cos(c * 0.23) + ((r * 7 + c * 13) % 11)));
    grid.elevation[static_cast<size_t>(20) * grid.cols + 31] = std::nanf("");
    class Pattern : public core::PatternSource {
    public:
        void read(const core::Window &w, int32_t *cells) override {
            for (int r = 0; r < w.rows; ++r)
                for (int c = 0; c < w.cols; ++c)
                    cells[static_cast<size_t>(r) * w.cols + c] =
                        (w.first_row + r + 2 * (w.first_col + c)) % 5 == 0 ? 0 : 1;
        }
    } pattern;
    struct Case {
        core::Cell observer;
        double max_dist;
        core::Mode mode;
        bool pattern;
        int threads;
    };
    core::RunMemory kept;
    for (const Case &c : {Case{{30, 26}, 1000.0, core::Mode::binary, false, 1},
                          Case{{5, 7}, 120.0, core::Mode::binary, false, 1},
                          Case{{40, 45}, 250.0, core::Mode::height, false, 3},
                          Case{{12, 40}, 400.0, core::Mode::angle, true, 1},
                          Case{{50, 10}, 300.0, core::Mode::binary, false, 4},
                          Case{{30, 26}, 1000.0, core::Mode::dem, true, 2},
                          Case{{0, 0}, 90.0, core::Mode::angle, false, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "observer " << c.observer.row << "," << c.observer.col << ", max_dist "
                     << c.max_dist << ", mode " << core::mode_info(c.mode).name << ", pattern "
                     << c.pattern << ", " << c.threads << " threads");
        core::Options options;
        options.max_dist = c.max_dist;
        options.mode = c.mode;
        options.obs_elev = 2.0;
        options.pattern = c.pattern;
        const core::Plan plan = plan_of(grid, c.observer, options);
        Elevation elevation(grid);
        Said alone;
        Rows own(grid, c.mode);
        ASSERT_EQ(core::run_fast(plan, elevation, &pattern, own, alone, c.threads), std::nullopt);
        // No box, the whole grid, and its northern half.
        const core::Window boxes[] = {
            {}, {0, 0, grid.rows, grid.cols}, {0, 0, grid.rows / 2, grid.cols}};
        for (const core::Window &box : boxes) {
            SCOPED_TRACE(testing::Message() << "box of " << box.rows << " rows");
            kept.use_box(box, box.rows > 0 ? grid.elevation.data() : nullptr);
            Elevation source(grid);
            Said after;
            Rows shared(grid, c.mode);
            ASSERT_EQ(core::run_fast(plan, source, &pattern, shared, after, c.threads, &kept),
                      std::nullopt);
            kept.use_box({}, nullptr);
            const bool in_box = box.holds(plan.window.first_row, plan.window.first_col) &&
                                box.holds_row(plan.window.first_row + plan.window.rows - 1);
            EXPECT_EQ(source.reads, in_box ? 0 : 1);
            ASSERT_EQ(shared.rows.size(), own.rows.size());
            for (size_t row = 0; row < own.rows.size(); ++row)
                EXPECT_EQ(first_difference(own.rows[row], shared.rows[row]), "") << "row " << row;
        }
    }
}

// A visible cell seen so steeply downwards that its viewing angle rounds to
// the code of a hidden cell (1.0) is hidden in every mode, as both engines
// leave it, though no angle is shown.
TEST(RunFast, ACellSeenSteeplyDownWhoseAngleRoundsToHiddenIsHidden) {
    // The observer 1000 m up over ground 0; the cell beside it 10 m east
    // at the first float ground, going down, whose code is 1.0.
    auto code_of = [](float ground) {
        const double tangent = static_cast<double>(ground - 1000.0f) / 10.0;
        return sight::visible_code(std::atan(tangent));
    };
    float ground =
        1000.0f + static_cast<float>(10.0 * std::tan((sight::hidden_code - 90.0) / 57.325)) + 0.01f;
    while (code_of(ground) > sight::hidden_code) ground = std::nextafter(ground, -HUGE_VALF);
    ASSERT_EQ(code_of(ground), sight::hidden_code) << "no float ground gives the code";
    const Grid grid{1, 2, {0.0f, ground}};
    core::Options options;
    options.obs_elev = 1000.0;
    std::map<core::Mode, float> cells;
    for (const core::Mode mode : {core::Mode::binary, core::Mode::height, core::Mode::angle}) {
        options.mode = mode;
        Elevation elevation(grid);
        Rows rows(grid, mode);
        Said said;
        ASSERT_EQ(core::run_fast(plan_of(grid, {0, 0}, options), elevation, nullptr, rows, said, 1),
                  std::nullopt);
        cells[mode] = rows.rows[0][1];
    }
    EXPECT_TRUE(null(cells[core::Mode::angle]));
    EXPECT_EQ(cells[core::Mode::binary], 0.0f);
    EXPECT_FALSE(null(cells[core::Mode::height]));
}
