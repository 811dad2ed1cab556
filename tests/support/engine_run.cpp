// Both engines on an in-memory grid, through core::plan() and run_sight():
// the grid's windows as the sources, a sink that rebuilds the whole grid of
// result codes and cells from the rows and checks that they come in order.
// The reference engine keeps its grids in the host's scratch files, in the
// workspace of the test or, without one, in one made once for the process.
#include "engine_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <lookout/workspace.h>

#include "eye.h"
#include "mode_table.h"
#include "plan.h"
#include "result_values.h"
#include "run_sight.h"
#include "temp_dir.h"

namespace {

core::Grid core_grid(const EngineGrid &g) {
    core::Grid grid;
    grid.rows = g.rows;
    grid.cols = g.cols;
    grid.ns_res = g.ns_res;
    grid.ew_res = g.ew_res;
    grid.north = g.rows * g.ns_res;
    grid.east = g.cols * g.ew_res;
    return grid;
}

core::Expected<core::Plan> plan_of(Engine engine, const EngineGrid &grid, const EngineRun &run) {
    core::Options options = run;
    options.engine = engine;
    options.pattern = !grid.pattern.empty();
    return core::plan(core_grid(grid), {run.row_viewpt, run.col_viewpt}, options);
}

// The window's cells of a row-major grid; a window beyond the grid is the
// engine's fault, thrown through the run.
template <class T>
void copy_window(const std::vector<T> &grid, int rows, int cols, const core::Window &w, T *cells) {
    if (w.first_row < 0 || w.first_col < 0 || w.first_row + w.rows > rows ||
        w.first_col + w.cols > cols)
        throw std::logic_error("a source was asked for a window beyond the grid");
    for (int r = 0; r < w.rows; ++r)
        std::memcpy(cells + static_cast<size_t>(r) * w.cols,
                    &grid[static_cast<size_t>(w.first_row + r) * cols + w.first_col],
                    sizeof(T) * w.cols);
}

// The cells of one of the grid's layers, a window at a time.
template <class T>
class GridWindows : public core::WindowSource<T> {
public:
    GridWindows(const std::vector<T> &cells, const EngineGrid &grid) : cells_(cells), grid_(grid) {}
    void read(const core::Window &w, T *cells) override {
        copy_window(cells_, grid_.rows, grid_.cols, w, cells);
    }

private:
    const std::vector<T> &cells_;
    const EngineGrid &grid_;
};

// The rows back into whole grids: a row without cells, and the columns
// beside a row's cells, never reached and null.
class GridSink : public core::RowSink {
public:
    GridSink(const EngineGrid &grid, core::CellType type) : grid_(grid), type_(type) {
        const size_t cells = static_cast<size_t>(grid.rows) * grid.cols;
        result_.codes.assign(cells, 0.0f);
        result_.cells.assign(cells, core::null_float32());
    }
    bool wants_codes() const override { return true; }
    void put(const core::ResultRow &row) override {
        if (row.row != rows_) throw std::logic_error("the rows came out of order");
        ++rows_;
        if (!row.cells) return;
        if (!row.codes) throw std::logic_error("a row without the codes its sink wants");
        if (row.first_col < 0 || row.cols < 0 || row.first_col + row.cols > grid_.cols)
            throw std::logic_error("a row's cells reach beyond the grid");
        const size_t at = static_cast<size_t>(row.row) * grid_.cols + row.first_col;
        std::memcpy(&result_.codes[at], row.codes, sizeof(float) * row.cols);
        if (type_ == core::CellType::float32) {
            std::memcpy(&result_.cells[at], row.cells, sizeof(float) * row.cols);
            return;
        }
        const int32_t *cells = static_cast<const int32_t *>(row.cells);
        for (int i = 0; i < row.cols; ++i)
            if (cells[i] != core::null_int32) result_.cells[at + i] = static_cast<float>(cells[i]);
    }
    int rows() const { return rows_; }
    EngineResult take() { return std::move(result_); }

private:
    const EngineGrid &grid_;
    core::CellType type_;
    EngineResult result_;
    int rows_ = 0;
};

// The messages of a run, in order.
class Messages : public core::Feedback {
public:
    void message(const std::string &text) override { said.push_back(text); }
    std::vector<std::string> said;
};

// The workspace whose scratch directory the reference engine's stores go
// to while a run lasts: the test's own, or else the process's, made once.
class ScratchWorkspace {
public:
    ScratchWorkspace() {
        if (std::getenv("LOOKOUT_WORKSPACE")) return;
        static const TempDir root;
        static const std::string dir = [] {
            lookout::create_workspace(root.file("ws"), "");
            return root.file("ws");
        }();
        setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
        unsetenv("LOOKOUT_MAPSET");
        made_current_ = true;
    }
    ~ScratchWorkspace() {
        if (made_current_) unsetenv("LOOKOUT_WORKSPACE");
    }
    ScratchWorkspace(const ScratchWorkspace &) = delete;
    ScratchWorkspace &operator=(const ScratchWorkspace &) = delete;

private:
    bool made_current_ = false;
};

}  // namespace

EngineResult run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run, int threads) {
    const core::Expected<core::Plan> plan = plan_of(engine, grid, run);
    if (!plan) {
        ADD_FAILURE() << "the core refuses the run: " << plan.problem().message;
        return {};
    }
    std::optional<ScratchWorkspace> scratch;
    if (engine == Engine::reference) scratch.emplace();
    GridWindows<float> elevation(grid.elevation, grid);
    GridWindows<int32_t> pattern(grid.pattern, grid);
    GridSink sink(grid, core::mode_info(run.mode).cell_type);
    Messages messages;
    if (core::Outcome problem =
            run_sight(*plan, elevation, plan->options.pattern ? &pattern : nullptr, sink, messages,
                      threads)) {
        ADD_FAILURE() << "the run fails: " << problem->message;
        return {};
    }
    EXPECT_EQ(sink.rows(), grid.rows) << "every row once";
    EngineResult result = sink.take();
    result.messages = std::move(messages.said);
    return result;
}

std::vector<float> fast_needed_heights(const EngineGrid &grid, const EngineRun &run, int threads) {
    EngineRun heights = run;
    heights.mode = core::Mode::height;
    return run_engine(Engine::fast, grid, heights, threads).cells;
}

SightRun sight_run(const EngineGrid &grid, const EngineRun &run, int threads) {
    const core::Expected<core::Plan> plan = plan_of(Engine::fast, grid, run);
    if (!plan) {
        ADD_FAILURE() << "the core refuses the run: " << plan.problem().message;
        return {};
    }
    SightRun s = plan->run;
    const float ground =
        grid.elevation[static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt];
    const std::string why = core::set_eye(s, ground, run.obs_elev);
    EXPECT_EQ(why, "");
    s.threads = threads;
    return s;
}

fast::Terrain fast_terrain(const EngineGrid &grid, const SightRun &run) {
    const fast::Window w = fast::window_of(run);
    fast::Terrain t(run, w);
    t.elev.allocate(w.cells());
    copy_window(grid.elevation, grid.rows, grid.cols, w, t.elev.data());
    for (size_t i = 0; i < w.cells(); ++i) t.has_nan = t.has_nan || std::isnan(t.elev[i]);
    if (run.pattern) {
        std::vector<int32_t> pattern(w.cells());
        copy_window(grid.pattern, grid.rows, grid.cols, w, pattern.data());
        t.excluded.allocate(w.cells());
        for (size_t i = 0; i < w.cells(); ++i)
            t.excluded[i] = pattern[i] == 0 || pattern[i] == core::null_int32;
    }
    return t;
}

std::string first_difference(const std::vector<float> &a, const std::vector<float> &b, int cols) {
    if (a.size() != b.size()) return "different sizes";
    for (size_t i = 0; i < a.size(); ++i) {
        uint32_t x, y;
        std::memcpy(&x, &a[i], 4);
        std::memcpy(&y, &b[i], 4);
        if (x != y) {
            std::ostringstream out;
            out << "row " << i / cols << " col " << i % cols << ": " << a[i] << " (0x" << std::hex
                << x << ") against " << b[i] << " (0x" << y << ")";
            return out.str();
        }
    }
    return "";
}
