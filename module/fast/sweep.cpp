/*
 * The fast engine's sweep: the window around the observer, and the sixteen
 * sectors decided on worker threads into two bits of state per window cell.
 *
 * Sectors share only the cells on their bounding lines, and such a cell is
 * hidden when either sector hides it; so each cell keeps two bits (reached
 * and visible, reached and hidden: state_grid.h), or-ed by the sectors that
 * hold it, and its code follows from them.  The angle of a visible cell does
 * not depend on the sector, so it is computed only when the cell is written
 * out.  The threads take slices of the sectors from a shared counter, cut
 * and ordered by what a quick look along a few rays expects them to cost.
 * With LOOKOUT_DEBUG=2 the run tells how long the slices took and how busy
 * each thread was.
 */

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <lookout/pooled_thread.h>
#include <lookout/usable_cores.h>

#include "engine.h"
#include "sector.h"
#include "text.h"

namespace fast {

namespace {

/* One of `wedges` equal slices of a sector, by the slope b/a. */
struct Slice {
    int sector = 0, wedge = 0, wedges = 1;
};

/* The finest slices, `finest` to a sector: each sector's cost is estimated
 * in them, and without heights no slice is narrower.  A slice of w wedges
 * is the same cells as two of 2 * w (the sectors' slopes start at 0 or
 * 1/2, whole multiples of every slice's width), so slices of 1, 2, 4, ...
 * wedges tile a sector in any mix. */
constexpr int finest = 8;

/* What a slice costs to sweep, in units of one cell that no point sees: a
 * visible cell costs about fourteen times as much (its arc tangent, its
 * piece of the horizon).  On the fractal terrains of the benchmark, at
 * 4001 x 4001 and 8001 x 8001 and 30 or 200 m above the ground, cells plus
 * fourteen times the visible cells foretold each sector's time to within 8 %
 * (root mean square; the cells alone, to within 60 %). */
constexpr double visible_cost = 14.0;

/* The expected cost of each sector's finest slices, sector s's slice k at
 * [s * finest + k]: along one ray in the middle of the slice, every other
 * column, the cells whose ground rises above all nearer ones on the ray
 * stand for the visible ones, each for the slice's width of its column.
 * Under a hundredth of the sweep's work, on all threads. */
std::vector<double> slice_costs(const Terrain &t, const std::vector<SectorGeometry> &sectors,
                                int threads) {
    constexpr int step = 2;
    std::vector<double> costs(sectors.size() * finest, 0.0);
    const double width = 0.5 / finest, max_dist2 = t.run.max_dist * t.run.max_dist;
    parallel_for(static_cast<int>(costs.size()), threads, [&](int task) {
        const SectorGeometry &g = sectors[static_cast<size_t>(task / finest)];
        const double slope = g.slope_1 + width * (task % finest + 0.5);
        double top = -HUGE_VAL, cost = 1.0;
        for (int a = 1; a <= g.xmax; a += step) {
            const int b = static_cast<int>(slope * a + 0.5);
            if (b > g.ymax) break;
            int x, y;
            g.offset(a, b, x, y);
            const int row = t.run.row_viewpt - y - t.window.first_row;
            const int col = t.run.col_viewpt + x - t.window.first_col;
            if (row < 0 || row >= t.window.rows || col < 0 || col >= t.window.cols) break;
            const double dist = t.distance(x, y);
            if (dist * dist > max_dist2) break;
            const double tangent = sight::inclination_tangent(t.elevation(x, y), 0.0, dist, t.view);
            const double cells = a * width * step;
            cost += cells;
            if (tangent >= top) {
                top = tangent;
                cost += cells * visible_cost;
            }
        }
        costs[static_cast<size_t>(task)] = cost;
    });
    return costs;
}

/* The expected cost of a slice (a share of a finest one, for a narrower
 * slice). */
double cost_of(const std::vector<double> &costs, const Slice &s) {
    const auto sector = costs.begin() + s.sector * finest;
    if (s.wedges >= finest) return sector[s.wedge * finest / s.wedges] * finest / s.wedges;
    const int n = finest / s.wedges;
    return std::accumulate(sector + s.wedge * n, sector + (s.wedge + 1) * n, 0.0);
}

/* The slices in the order they are handed out, from a shared counter: the
 * sectors north of the observer before those south of it, so that the rows
 * north of it are decided, and written, while the southern sectors are; of
 * each half, the costliest first.  On one thread, without heights, the
 * sectors whole, in any order.  Else a slice is as wide as it can be: each
 * cut costs time (at 4001 x 4001, 200 m above the ground, on one thread,
 * sweeping the sectors in quarters took 5 % longer, in eighths 11 %, in
 * sixteenths 26 %; at 4001 x 4001, 30 m up, the 71 slices of 15 threads
 * 4 %).  Sectors 0 to 7 are the northern ones; costs is empty on one
 * thread. */
std::vector<Slice> schedule(const std::vector<double> &costs, int threads, bool heights) {
    std::vector<Slice> slices;
    if (threads == 1 && !heights) {
        for (int i = 0; i < 16; ++i) slices.push_back({i, 0, 1});
        return slices;
    }
    const auto costliest_first = [&](std::vector<Slice>::iterator from) {
        if (costs.empty()) return;
        std::stable_sort(from, slices.end(), [&](const Slice &a, const Slice &b) {
            return cost_of(costs, a) > cost_of(costs, b);
        });
    };
    if (heights) {
        /* States come out the same in slices of any width, but the heights
         * a target needs are the thresholds of a slice's horizon, to within
         * a rounding that depends on the slice: with them, the slices are
         * the same whatever the threads and the terrain, so that the
         * heights too are the same to the bit: three quarters of every
         * sector in quarters, the rest in sixteenths. */
        for (int half = 0; half < 16; half += 8) {
            const size_t from = slices.size();
            for (int i = half; i < half + 8; ++i) {
                for (int w = 0; w < 3; ++w) slices.push_back({i, w, 4});
                for (int w = 12; w < 16; ++w) slices.push_back({i, w, 16});
            }
            costliest_first(slices.begin() + static_cast<ptrdiff_t>(from));
        }
        return slices;
    }
    /* Whole sectors, costliest first, each halved as long as it is
     * expected to keep the thread that takes it (the first to be free, as
     * the expected costs have the threads work) busy for longer than a
     * thread's share of what the others still hold and of what is left:
     * so the first slices, all taken at once, are about a thread's share
     * of the whole each, and what is left when the threads run out of work
     * is small slices, which even out what the estimate got wrong.  Nor is
     * a slice expected to cost more than twice a thread's share of what is
     * left, or large slices handed out late leave the other threads idle.
     * (At 4001 x 4001 and 8001 x 8001, 30 and 200 m above the ground, at
     * most a thread's share of what is left, held or not, cut half as many
     * slices again and ended the sweep no sooner.)  For the northern half,
     * what is left is what is left of it and a quarter of the southern
     * one, so that the northern half too ends in smaller slices and its
     * rows are written early, on threads taken from the southern sectors. */
    const double north = std::accumulate(costs.begin(), costs.begin() + 8 * finest, 0.0);
    const double south = std::accumulate(costs.begin() + 8 * finest, costs.end(), 0.0);
    std::vector<double> free_at(static_cast<size_t>(threads), 0.0);
    double left = north + south / 4;
    const auto cut = [&](auto &&self, const Slice &s) -> void {
        const double cost = cost_of(costs, s);
        const auto first_free = std::min_element(free_at.begin(), free_at.end());
        const double now = *first_free;
        double held = 0.0;
        for (const double f : free_at) held += std::max(0.0, f - now);
        if (s.wedges < finest && cost > std::min(left + held, 2 * left) / threads) {
            self(self, Slice{s.sector, 2 * s.wedge, 2 * s.wedges});
            self(self, Slice{s.sector, 2 * s.wedge + 1, 2 * s.wedges});
            return;
        }
        slices.push_back(s);
        *first_free = now + cost;
        left -= cost;
    };
    for (int half = 0; half < 16; half += 8) {
        std::vector<Slice> sectors;
        for (int i = half; i < half + 8; ++i) sectors.push_back({i, 0, 1});
        if (half == 8) left = south;
        std::stable_sort(sectors.begin(), sectors.end(), [&](const Slice &a, const Slice &b) {
            return cost_of(costs, a) > cost_of(costs, b);
        });
        for (const Slice &s : sectors) cut(cut, s);
    }
    return slices;
}

using Clock = std::chrono::steady_clock;

/* When a slice was swept and on which thread. */
struct SliceTime {
    Clock::time_point start, end;
    std::thread::id thread;
};

/* The debug line of a sweep: its time, the slices' times together and each
 * thread's share of them (the rest of the sweep it was idle). */
std::string sweep_times(const std::vector<SliceTime> &times, Clock::time_point start,
                        Clock::time_point end) {
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::map<std::thread::id, double> busy;
    double all = 0.0;
    for (const SliceTime &s : times) {
        busy[s.thread] += seconds(s.end - s.start);
        all += seconds(s.end - s.start);
    }
    double least = HUGE_VAL, most = 0.0;
    for (const auto &thread : busy) {
        least = std::min(least, thread.second);
        most = std::max(most, thread.second);
    }
    return format_text(
        "fast engine: %zu slices swept in %.4f s on %zu threads, %.4f s of slices in all, each "
        "thread busy %.4f to %.4f s",
        times.size(), seconds(end - start), busy.size(), all, busy.empty() ? 0.0 : least, most);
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
    std::stable_partition(sectors.begin(), sectors.end(),
                          [](const SectorGeometry &g) { return g.table.sign_on_y > 0; });

    const bool heights = needed != nullptr;
    const std::vector<Slice> slices = schedule(
        threads == 1 ? std::vector<double>() : slice_costs(t, sectors, threads), threads, heights);
    std::vector<int> slices_left(16, 0);
    for (const Slice &s : slices) ++slices_left[static_cast<size_t>(s.sector)];

    std::mutex lock;
    std::condition_variable changed;
    int done = 0, north_done = 0;
    bool ended = false;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};
    std::vector<SliceTime> times(slices.size());
    const Clock::time_point start = Clock::now();
    Clock::time_point end = start;
    lookout::PooledThread workers([&] {
        try {
            parallel_for(static_cast<int>(slices.size()), threads, [&](int task) {
                if (stop.load(std::memory_order_relaxed)) return;
                const Slice &s = slices[static_cast<size_t>(task)];
                SliceTime &time = times[static_cast<size_t>(task)];
                time.start = Clock::now();
                decide_sector(t, sectors[static_cast<size_t>(s.sector)], s.wedge, s.wedges, state,
                              needed, stop);
                time.end = Clock::now();
                time.thread = std::this_thread::get_id();
                std::lock_guard<std::mutex> guard(lock);
                if (--slices_left[static_cast<size_t>(s.sector)] == 0) {
                    ++done;
                    if (s.sector < 8) ++north_done;
                    if (done == 16) state.set_decided(true);
                }
                changed.notify_one();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(lock);
        end = Clock::now();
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
            /* Rows that cannot be written end the sweep too. */
            try {
                north_decided();
            } catch (...) {
                stop = true;
                workers.join();
                throw;
            }
        }
    }
    workers.join();
    if (failure) std::rethrow_exception(failure);
    if (stop) throw Cancelled();
    feedback.debug(2, sweep_times(times, start, end));
}

}  // namespace

int engine_threads(const SightRun &run) {
    return run.threads > 0 ? run.threads : lookout::usable_cores();
}

StateGrid decide(const Terrain &t, core::Feedback &feedback, GridBuffer<uint32_t> *needed,
                 const std::function<void(const StateGrid &)> &north_decided) {
    StateGrid state;
    decide(t, state, feedback, needed, north_decided);
    return state;
}

void decide(const Terrain &t, StateGrid &state, core::Feedback &feedback,
            GridBuffer<uint32_t> *needed,
            const std::function<void(const StateGrid &)> &north_decided) {
    const int threads = engine_threads(t.run);
    const size_t cells = t.window.cells();
    state.allocate(cells);
    if (needed) needed->allocate(cells);
    /* The pages are first touched on all threads, one stretch each: pages
     * faulted in side by side by many threads wait for each other (a row's
     * share each, the 4 MB of states at 4001 x 4001 took 7 ms to clear);
     * needed heights start at 0.0, whose bits are zeros. */
    const size_t parts = static_cast<size_t>(threads);
    parallel_for(threads, threads, [&](int part) {
        const size_t k = static_cast<size_t>(part);
        state.clear_part(k, parts);
        if (needed) {
            const size_t from = cells * k / parts, to = cells * (k + 1) / parts;
            std::memset(needed->data() + from, 0, (to - from) * sizeof(uint32_t));
        }
    });
    std::function<void()> north;
    if (north_decided) north = [&] { north_decided(state); };
    decide_sectors(t, state, needed ? needed->data() : nullptr, threads, feedback, north);
}

}  // namespace fast
