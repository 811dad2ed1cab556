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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include <lookout/pooled_thread.h>
#include <lookout/usable_cores.h>

#include "engine.h"
#include "sector.h"

namespace fast {

namespace {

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
 * as sectors complete (and every tick between), and calling north_decided
 * (unless empty) on this thread as soon as the northern sectors are.  When
 * the feedback asks to stop, every slice ends at its next column and
 * Cancelled is thrown here. */
void decide_sectors(const Terrain &t, StateGrid &state, uint32_t *needed, int threads,
                    core::Feedback &feedback, const std::function<void()> &north_decided) {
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
    bool ended = false;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};
    lookout::PooledThread workers([&] {
        try {
            parallel_for(static_cast<int>(slices.size()), threads, [&](int task) {
                if (stop.load(std::memory_order_relaxed)) return;
                const Slice &s = slices[static_cast<size_t>(task)];
                decide_sector(t, sectors[static_cast<size_t>(s.sector)], s.wedge, s.wedges, state,
                              needed, stop);
                std::lock_guard<std::mutex> guard(lock);
                if (--slices_left[static_cast<size_t>(s.sector)] == 0) {
                    ++done;
                    if (s.sector < 8) ++north_done;
                }
                changed.notify_one();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        changed.notify_one();
    });
    /* Progress is reported from this thread only, which is the thread the
     * feedback belongs to. */
    bool north_handed = !north_decided;
    for (int reported = 0; reported < 16;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(core::Feedback::tick_ms), [&] {
            return ended || done > reported || (!north_handed && north_done == 8);
        });
        const int now = done;
        const bool north = !north_handed && north_done == 8;
        const bool finished = ended;
        guard.unlock();
        if (now == reported && finished) break; /* stopped, or failed */
        /* Each sector done is a step; a tick without one asks again. */
        if (now == reported && !feedback.progress(reported / 16.0)) stop = true;
        while (reported < now)
            if (!feedback.progress(++reported / 16.0)) stop = true;
        if (stop) continue;
        if (north) {
            north_handed = true;
            north_decided();
        }
    }
    workers.join();
    if (failure) std::rethrow_exception(failure);
    if (stop) throw Cancelled();
}

}  // namespace

int engine_threads(const SightRun &run) {
    return run.threads > 0 ? run.threads : lookout::usable_cores();
}

StateGrid decide(const Terrain &t, core::Feedback &feedback, GridBuffer<uint32_t> *needed,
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
    decide_sectors(t, state, needed ? needed->data() : nullptr, threads, feedback, north);
    return state;
}

}  // namespace fast
