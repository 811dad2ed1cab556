/*
 * The fast engine's sweep: the window around the observer, and the sixteen
 * sectors decided on worker threads into two bits of state per window cell.
 *
 * Sectors share only the cells on their bounding lines, and such a cell is
 * hidden when either sector hides it; so each cell keeps two bits (reached
 * and visible, reached and hidden: state_grid.h), or-ed by the sectors that
 * hold it, and its code follows from them.  The angle of a visible cell does
 * not depend on the sector, so it is computed only when the cell is written
 * out.
 */

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <lookout/pooled_thread.h>

#include "engine.h"
#include "sector.h"

namespace fast {

namespace {

/* The cells from the observer's to the farthest within reach along one
 * axis, and two more: one for the neighbours that the rules read, one for
 * the rounding of distances near the limit.  No more than the region. */
int reach_in_cells(double max_dist, double res, int region_cells) {
    const double cells = std::floor(max_dist / res) + 2.0;
    return cells < region_cells ? static_cast<int>(cells) : region_cells;
}

/* One of `wedges` equal slices of a sector, by the slope b/a. */
struct Slice {
    int sector = 0, wedge = 0, wedges = 1;
};

/* The slices in the order they are handed out: the sectors north of the
 * observer before those south of it, so that the rows north of it are
 * decided first; of each half, most of every sector in a few large slices,
 * the largest sectors first, then the rest of every sector in slices a
 * quarter of their size, so that what is left when the threads run out of
 * work is small.  Sectors cost very different times on real terrain, which
 * their sizes do not foretell.  A slice of `wedges` is the same cells as
 * four of 4 * wedges (the sectors' slopes start at 0 or 1/2, whole
 * multiples of every slice's width).  Sectors 0 to 7 are the northern ones. */
std::vector<Slice> schedule(int threads, bool heights) {
    std::vector<Slice> slices;
    if (threads == 1 && !heights) {
        for (int i = 0; i < 16; ++i) slices.push_back({i, 0, 1});
        return slices;
    }
    /* States come out the same in slices of any width, but the heights a
     * target needs are the thresholds of a slice's horizon, to within a
     * rounding that depends on the slice: with them, the slices are those
     * of 13 to 16 threads whatever the threads, so that the heights too are
     * the same to the bit (on one thread that costs a tenth more time). */
    const int large = heights ? 4 : std::max(2, (threads + 3) / 4);
    for (int half = 0; half < 16; half += 8) {
        for (int i = half; i < half + 8; ++i)
            for (int w = 0; w < large - 1; ++w) slices.push_back({i, w, large});
        for (int i = half; i < half + 8; ++i)
            for (int w = 4 * (large - 1); w < 4 * large; ++w) slices.push_back({i, w, 4 * large});
    }
    return slices;
}

/* Decides the sixteen sectors in slices on all threads, reporting progress
 * as sectors complete, and calling north_decided (unless empty) on this
 * thread as soon as the northern sectors are. */
void decide_sectors(const Terrain &t, StateGrid &state, uint32_t *needed, int threads,
                    const std::function<void()> &north_decided) {
    std::vector<SectorGeometry> sectors;
    for (int segment_no = 1; segment_no <= 16; ++segment_no)
        sectors.push_back(SectorGeometry::make(segment_no, t.run));
    const auto south = [](const SectorGeometry &g) { return g.table.sign_on_y < 0; };
    std::stable_sort(sectors.begin(), sectors.end(), [&](const auto &a, const auto &b) {
        if (south(a) != south(b)) return south(b);
        return static_cast<double>(a.xmax) * a.ymax > static_cast<double>(b.xmax) * b.ymax;
    });

    const std::vector<Slice> slices = schedule(threads, needed != nullptr);
    std::vector<int> slices_left(16, 0);
    for (const Slice &s : slices) ++slices_left[static_cast<size_t>(s.sector)];

    std::mutex lock;
    std::condition_variable changed;
    int done = 0, north_done = 0;
    lookout::PooledThread workers([&] {
        parallel_for(static_cast<int>(slices.size()), threads, [&](int task) {
            const Slice &s = slices[static_cast<size_t>(task)];
            decide_sector(t, sectors[static_cast<size_t>(s.sector)], s.wedge, s.wedges, state,
                          needed);
            std::lock_guard<std::mutex> guard(lock);
            if (--slices_left[static_cast<size_t>(s.sector)] == 0) {
                ++done;
                if (s.sector < 8) ++north_done;
            }
            changed.notify_one();
        });
    });
    /* Progress is reported from this thread only: the host's messages are
     * not for several threads at once. */
    bool north_handed = !north_decided;
    for (int reported = 0; reported < 16;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return done > reported || (!north_handed && north_done == 8); });
        const int now = done;
        const bool north = !north_handed && north_done == 8;
        guard.unlock();
        while (reported < now) G_percent(++reported, 16, 5);
        if (north) {
            north_handed = true;
            north_decided();
        }
    }
    workers.join();
}

}  // namespace

Window Window::around_observer(const SightRun &run) {
    const int up = reach_in_cells(run.max_dist, run.ns_res, run.nrows);
    const int across = reach_in_cells(run.max_dist, run.ew_res, run.ncols);
    Window w;
    w.first_row = std::max(0, run.row_viewpt - up);
    w.first_col = std::max(0, run.col_viewpt - across);
    w.rows = std::min(run.nrows, run.row_viewpt + up + 1) - w.first_row;
    w.cols = std::min(run.ncols, run.col_viewpt + across + 1) - w.first_col;
    return w;
}

int engine_threads(const SightRun &run) { return run.threads > 0 ? run.threads : G_usable_cores(); }

StateGrid decide(const Terrain &t, GridBuffer<uint32_t> *needed,
                 const std::function<void(const StateGrid &)> &north_decided) {
    const int threads = engine_threads(t.run);
    const int rows = t.window.rows, cols = t.window.cols;
    const size_t row_cells = static_cast<size_t>(cols);
    StateGrid state;
    state.allocate(t.window.cells());
    if (needed) needed->allocate(t.window.cells());
    /* The pages are first touched on all threads, a row's share each;
     * needed heights start at 0.0, whose bits are zeros. */
    parallel_for(rows, threads, [&](int row) {
        state.clear_part(static_cast<size_t>(row), static_cast<size_t>(rows));
        if (needed)
            std::memset(&(*needed)[static_cast<size_t>(row) * row_cells], 0,
                        row_cells * sizeof(uint32_t));
    });
    std::function<void()> north;
    if (north_decided) north = [&] { north_decided(state); };
    decide_sectors(t, state, needed ? needed->data() : nullptr, threads, north);
    return state;
}

}  // namespace fast
