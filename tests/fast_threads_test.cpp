// How the fast engine spreads work over threads: items made on workers and
// taken in order, each slot holding one item from its making to its taking,
// until a take fails or the caller has enough; the sectors cut into slices
// by their expected cost, which must leave the same states and needed
// heights, bit for bit, on every thread count; and the rows north of the
// observer written while the sweep runs, the rest after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_run.h"
#include "fast/engine.h"
#include "fractal_terrain.h"
#include "mode_table.h"
#include "plan.h"
#include "run_fast.h"

namespace {

TEST(ParallelInOrder, TakesEveryItemOnceInOrderFromItsOwnSlot) {
    struct Case {
        int n, threads, slots;
    };
    for (const Case c : {Case{0, 4, 3}, Case{1, 4, 3}, Case{500, 4, 3}, Case{500, 7, 1},
                         Case{200, 1, 5}, Case{3, 8, 8}}) {
        SCOPED_TRACE(testing::Message()
                     << c.n << " items, " << c.threads << " threads, " << c.slots << " slots");
        std::vector<int> slot_item(static_cast<size_t>(c.slots), -1);
        std::vector<int> taken;
        fast::parallel_in_order(
            c.n, c.threads, c.slots,
            [&](int i, int slot) {
                // Uneven work, so that later items are often made first.
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                slot_item[static_cast<size_t>(slot)] = i;
            },
            [&](int i, int slot) {
                // The slot still holds this item: no later item was made in
                // it before it was taken.
                EXPECT_EQ(i, slot_item[static_cast<size_t>(slot)]);
                taken.push_back(i);
            });
        ASSERT_EQ(static_cast<size_t>(c.n), taken.size());
        for (int i = 0; i < c.n; ++i) ASSERT_EQ(i, taken[static_cast<size_t>(i)]);
    }
}

// A sink that fails (a full disk, in a run in the same process) throws from
// take: the exception reaches the caller, no item after it is taken, and
// the workers, some waiting for the slots that item holds, are not left
// waiting, nor the caller joining them.
TEST(ParallelInOrder, ATakeThatThrowsEndsTheRun) {
    struct Case {
        int n, threads, slots, throw_at;
    };
    for (const Case c :
         {Case{500, 4, 3, 0}, Case{500, 7, 1, 250}, Case{40, 16, 18, 39}, Case{200, 1, 5, 7}}) {
        SCOPED_TRACE(testing::Message() << c.n << " items, " << c.threads << " threads, " << c.slots
                                        << " slots, take " << c.throw_at << " throws");
        std::vector<int> taken;
        EXPECT_THROW(fast::parallel_in_order(
                         c.n, c.threads, c.slots, [](int, int) {},
                         [&](int i, int) {
                             if (i == c.throw_at) throw std::runtime_error("full");
                             taken.push_back(i);
                         }),
                     std::runtime_error);
        ASSERT_EQ(static_cast<size_t>(c.throw_at), taken.size());
        for (int i = 0; i < c.throw_at; ++i) ASSERT_EQ(i, taken[static_cast<size_t>(i)]);
    }
}

// The caller that has enough (the sweep is done: the rows left go out
// after it) takes no more items and gets the count it took, with the
// workers stopped, some of them waiting for slots or having made items
// that are dropped.
TEST(ParallelInOrder, EnoughStopsTheTakingAndSaysHowMany) {
    struct Case {
        int n, threads, slots, enough_at;
    };
    for (const Case c : {Case{500, 4, 3, 0}, Case{500, 7, 1, 250}, Case{40, 16, 18, 39},
                         Case{40, 16, 18, 40}, Case{200, 1, 5, 7}}) {
        SCOPED_TRACE(testing::Message() << c.n << " items, " << c.threads << " threads, " << c.slots
                                        << " slots, enough at " << c.enough_at);
        std::vector<int> taken;
        const int count = fast::parallel_in_order(
            c.n, c.threads, c.slots, [](int, int) {}, [&](int i, int) { taken.push_back(i); },
            [&] { return static_cast<int>(taken.size()) >= c.enough_at; });
        ASSERT_EQ(c.enough_at, count);
        ASSERT_EQ(static_cast<size_t>(count), taken.size());
        for (int i = 0; i < count; ++i) ASSERT_EQ(i, taken[static_cast<size_t>(i)]);
    }
}

// Terrain whose sectors cost very different times: north of row `tilt_row`
// the ground rises away from the observer, so that most of it is seen (the
// costly cells of a sweep); south of it, rough ground that hides most of
// itself.  Every 53rd cell is null.
EngineGrid uneven(int rows, int cols, int tilt_row) {
    EngineGrid g;
    g.rows = rows;
    g.cols = cols;
    g.elevation = lookout::fractal_terrain(rows, cols, 11, 0.7, 60.0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            float &z = g.elevation[static_cast<size_t>(r) * cols + c];
            z = r < tilt_row ? z * 0.1f + 3.0f * (tilt_row - r) : z + 100.0f;
        }
    for (size_t i = 0; i < g.elevation.size(); i += 53)
        g.elevation[i] = std::numeric_limits<float>::quiet_NaN();
    return g;
}

// What decide() leaves: a state a cell and, with heights, the bits of each
// cell's needed height.
struct Decided {
    std::vector<uint8_t> states;
    std::vector<uint32_t> needed;
};

Decided decided(const EngineGrid &grid, const EngineRun &run, int threads, bool heights) {
    const fast::Terrain t = fast_terrain(grid, sight_run(grid, run, threads));
    fast::GridBuffer<uint32_t> needed;
    core::Feedback quiet;
    const fast::StateGrid state = fast::decide(t, quiet, heights ? &needed : nullptr);
    Decided d;
    for (size_t i = 0; i < state.cells(); ++i) d.states.push_back(state.at(i));
    if (heights) d.needed.assign(needed.data(), needed.data() + needed.size());
    return d;
}

// The slices depend on the threads (without heights) and on the terrain's
// expected costs, never the result: on every thread count from 1 to 33, the
// states and the needed heights are those of one thread, bit for bit.  The
// observer off centre, on an edge, and with a max_dist that cuts the window
// (sectors of very different sizes and costs, some empty).
TEST(FastThreads, EveryThreadCountLeavesOneThreadsResult) {
    struct Case {
        std::string name;
        int row, col;
        double max_dist;  // 0: past the grid
    };
    const EngineGrid grid = uneven(181, 197, 110);
    for (const Case &c : {Case{"off centre", 120, 70, 0.0}, Case{"north edge", 0, 150, 0.0},
                          Case{"west edge, max_dist 700", 100, 0, 700.0}}) {
        EngineRun run;
        run.row_viewpt = c.row;
        run.col_viewpt = c.col;
        run.obs_elev = 5.0;
        if (c.max_dist > 0.0) run.max_dist = c.max_dist;
        for (bool heights : {false, true}) {
            const Decided one = decided(grid, run, 1, heights);
            size_t reached = 0;
            for (uint8_t s : one.states) reached += s != 0;
            ASSERT_GT(reached, one.states.size() / 4) << c.name;
            for (int threads = 2; threads <= 33; ++threads) {
                SCOPED_TRACE(testing::Message() << c.name << (heights ? ", heights, " : ", ")
                                                << threads << " threads");
                const Decided many = decided(grid, run, threads, heights);
                ASSERT_EQ(one.states, many.states);
                ASSERT_EQ(one.needed, many.needed);
            }
        }
    }
}

// The window's elevations from a grid in memory.
class GridElevation : public core::ElevationSource {
public:
    explicit GridElevation(const EngineGrid &grid) : grid_(grid) {}
    void read(const core::Window &w, float *cells) override {
        for (int r = 0; r < w.rows; ++r)
            std::memcpy(
                cells + static_cast<size_t>(r) * w.cols,
                &grid_.elevation[static_cast<size_t>(w.first_row + r) * grid_.cols + w.first_col],
                sizeof(float) * w.cols);
    }

private:
    const EngineGrid &grid_;
};

// Every row's cells as it comes (nulls where a row has none), slow on the
// rows north of the observer, as a sink on a busy disk: the sweep ends while
// they are written, and the rows not yet written go out after it.
class SlowNorthRows : public core::RowSink {
public:
    SlowNorthRows(int cols, int observer_row) : cols_(cols), observer_row_(observer_row) {}
    void put(const core::ResultRow &row) override {
        EXPECT_EQ(static_cast<int>(rows.size()), row.row) << "a row twice, or one left out";
        std::vector<uint32_t> cells(static_cast<size_t>(cols_), 0xffffffffu);
        if (row.cells) {
            std::memcpy(&cells[static_cast<size_t>(row.first_col)], row.cells,
                        core::cell_bytes * static_cast<size_t>(row.cols));
            if (row.row < observer_row_)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        rows.push_back(cells);
    }
    std::vector<std::vector<uint32_t>> rows;

private:
    int cols_, observer_row_;
};

// Rows written while the sweep runs, cut short when it ends, then the rest:
// every row once, in order, the cells of one thread's run bit for bit, in
// the modes with cells of their own.
TEST(FastThreads, RowsWrittenWhileTheSweepRunsAndAfterAreOneThreadsRows) {
    const EngineGrid grid = uneven(181, 197, 110);
    core::Grid region;
    region.rows = grid.rows;
    region.cols = grid.cols;
    region.ns_res = region.ew_res = 10.0;
    region.north = grid.rows * 10.0;
    region.east = grid.cols * 10.0;
    const core::Cell observer{150, 90};
    for (core::Mode mode : {core::Mode::angle, core::Mode::binary, core::Mode::height}) {
        core::Options options;
        options.mode = mode;
        options.obs_elev = 5.0;
        const core::Expected<core::Plan> plan = core::plan(region, observer, options);
        ASSERT_TRUE(plan);
        std::vector<std::vector<uint32_t>> one;
        for (int threads : {1, 2, 7, 15}) {
            SCOPED_TRACE(testing::Message()
                         << core::mode_info(mode).name << ", " << threads << " threads");
            GridElevation elevation(grid);
            SlowNorthRows rows(grid.cols, observer.row);
            core::Feedback quiet;
            ASSERT_EQ(core::run_fast(*plan, elevation, nullptr, rows, quiet, threads),
                      std::nullopt);
            ASSERT_EQ(static_cast<size_t>(grid.rows), rows.rows.size());
            if (threads == 1) one = rows.rows;
            for (size_t r = 0; r < one.size(); ++r) ASSERT_EQ(one[r], rows.rows[r]) << "row " << r;
        }
    }
}

// Rows north of the observer that cannot be written (the sink threw) end the
// sweep with that exception, not with a cancellation, on one thread or many.
TEST(FastThreads, ARowSinkThatThrowsEndsTheSweep) {
    const EngineGrid grid = uneven(61, 67, 30);
    EngineRun run;
    run.row_viewpt = 40;
    run.col_viewpt = 30;
    for (int threads : {1, 2, 9}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const fast::Terrain t = fast_terrain(grid, sight_run(grid, run, threads));
        core::Feedback quiet;
        EXPECT_THROW(
            fast::decide(t, quiet, nullptr,
                         [](const fast::StateGrid &) { throw std::runtime_error("full"); }),
            std::runtime_error);
    }
}

}  // namespace
