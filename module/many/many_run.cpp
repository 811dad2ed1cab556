#include "many_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include <lookout/usable_cores.h>

#include "run_fast.h"
#include "text.h"

namespace many {

namespace {

/* The smallest window that holds both (a with no cells holds nothing). */
core::Window joined(const core::Window &a, const core::Window &b) {
    if (a.cells() == 0) return b;
    core::Window j;
    j.first_row = std::min(a.first_row, b.first_row);
    j.first_col = std::min(a.first_col, b.first_col);
    j.rows = std::max(a.first_row + a.rows, b.first_row + b.rows) - j.first_row;
    j.cols = std::max(a.first_col + a.cols, b.first_col + b.cols) - j.first_col;
    return j;
}

/* Observers near each other, run one after the other: the region cut into
 * squares of block_side cells, a group for the observers of each square
 * (in their order), the squares row by row.  Their windows overlap, and
 * the box around them is read once for all of them: at 4001 x 4001 with
 * 1000 observers of 401 x 401 cells, the boxes of squares three windows
 * wide hold 1.8 times the region's cells where the windows hold 10 times.
 * Squares are at least 512 cells wide, two of the map's tiles, which are
 * decoded whole: small windows far apart would each decode a tile or four
 * for a few of its cells.  A window with the box's columns is read in
 * place there (at 64 observers over the whole 4001 x 4001 grid on 15
 * workers, 0.9 GB less), any other copied out of it (0.6 MB at 401 x 401,
 * where reading it from the map took 0.3 ms). */
struct Group {
    core::Window box;
    std::vector<size_t> members;
};

std::vector<Group> group_observers(const std::vector<PlacedObserver> &observers) {
    int side = 1;
    for (const PlacedObserver &o : observers)
        side = std::max({side, o.plan.window.rows, o.plan.window.cols});
    const long block_side = std::max(3L * side, 512L);
    std::vector<size_t> order(observers.size());
    std::iota(order.begin(), order.end(), 0);
    auto square = [&](size_t i) {
        const core::Cell &c = observers[i].plan.observer;
        return std::make_pair(c.row / block_side, c.col / block_side);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return square(a) < square(b); });
    std::vector<Group> groups;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || square(order[k]) != square(order[k - 1])) groups.emplace_back();
        groups.back().members.push_back(order[k]);
        groups.back().box = joined(groups.back().box, observers[order[k]].plan.window);
    }
    return groups;
}

/* A group's box of elevations, read by the first of its observers to run
 * and dropped when the last is done.  An observer that comes while it is
 * being read waits for it only where its window is a quarter of the box or
 * more (reading the window itself would cost about as much, and keep a
 * copy beside the box); it reads its own window from the map otherwise, or
 * when max_open boxes are held already. */
class Boxes {
public:
    static constexpr int max_open = 3;

    explicit Boxes(const std::vector<Group> &groups) : groups_(groups), boxes_(groups.size()) {
        for (size_t g = 0; g < groups.size(); ++g)
            boxes_[g].left = static_cast<int>(groups[g].members.size());
    }

    /* The cells of group g's box for an observer of window w, read with
     * reader if nobody has begun to; null where they are not there to be
     * read.  What the reader throws goes through. */
    const float *open(size_t g, const core::Window &w, const WindowReader &reader) {
        Box &b = boxes_[g];
        const core::Window &box = groups_[g].box;
        {
            std::unique_lock<std::mutex> guard(b.lock);
            if (b.state == Box::reading && 4 * w.cells() >= box.cells())
                b.read.wait(guard, [&] { return b.state != Box::reading; });
            if (b.state != Box::unread || groups_[g].members.size() < 2)
                return b.state == Box::held ? b.cells.data() : nullptr;
            if (open_.fetch_add(1) >= max_open) {
                --open_;
                b.state = Box::skipped;
                return nullptr;
            }
            b.state = Box::reading;
        }
        std::vector<float> cells;
        try {
            cells.resize(box.cells());
            reader(box, cells.data());
        } catch (...) {
            std::lock_guard<std::mutex> guard(b.lock);
            b.state = Box::skipped;
            --open_;
            b.read.notify_all();
            throw;
        }
        std::lock_guard<std::mutex> guard(b.lock);
        b.cells.swap(cells);
        b.state = Box::held;
        b.read.notify_all();
        return b.cells.data();
    }
    /* One of group g's observers is done. */
    void done(size_t g) {
        Box &b = boxes_[g];
        std::lock_guard<std::mutex> guard(b.lock);
        if (--b.left > 0 || b.state != Box::held) return;
        b.state = Box::skipped;
        std::vector<float>().swap(b.cells);
        --open_;
    }

private:
    struct Box {
        enum State { unread, reading, held, skipped };
        std::mutex lock;
        std::condition_variable read; /* the state is no longer reading */
        State state = unread;
        int left = 0;
        std::vector<float> cells;
    };
    const std::vector<Group> &groups_;
    std::vector<Box> boxes_;
    std::atomic<int> open_{0};
};

/* A worker's elevations: its reader's, the window last read kept, since
 * the pairs run an observer's window again for each target height. */
class WorkerElevations : public core::ElevationSource {
public:
    WorkerElevations(const WindowReader &reader, bool keep) : reader_(reader), keep_(keep) {}
    void read(const core::Window &w, float *cells) override {
        const bool same = kept_.size() == w.cells() && w.first_row == last_.first_row &&
                          w.first_col == last_.first_col && w.rows == last_.rows &&
                          w.cols == last_.cols;
        if (same) {
            std::memcpy(cells, kept_.data(), sizeof(float) * w.cells());
            return;
        }
        reader_(w, cells);
        if (!keep_) return;
        kept_.assign(cells, cells + w.cells());
        last_ = w;
    }

private:
    const WindowReader &reader_;
    bool keep_;
    std::vector<float> kept_;
    core::Window last_;
};

/* An observer's rows into the sum. */
class SumRows : public core::RowSink {
public:
    SumRows(VisibilitySum &sum, int observer) : sum_(sum), observer_(observer) {}
    void put(const core::ResultRow &row) override {
        if (row.cells)
            sum_.add_row(row.row, row.first_col, row.cols, static_cast<const int32_t *>(row.cells),
                         observer_);
    }

private:
    VisibilitySum &sum_;
    int observer_;
};

/* Whether the observer's binary view holds 1 at each of the targets' cells. */
class TargetCells : public core::RowSink {
public:
    /* cells[k]: the cell of target k; seen[k] is set for the targets seen. */
    TargetCells(const std::vector<core::Cell> &cells, std::vector<uint8_t> &seen)
        : cells_(cells), seen_(seen) {}
    void put(const core::ResultRow &row) override {
        if (!row.cells) return;
        const int32_t *values = static_cast<const int32_t *>(row.cells);
        for (size_t k = 0; k < cells_.size(); ++k) {
            const core::Cell &c = cells_[k];
            if (c.row == row.row && c.col >= row.first_col && c.col < row.first_col + row.cols)
                seen_[k] = values[c.col - row.first_col] == 1;
        }
    }

private:
    const std::vector<core::Cell> &cells_;
    std::vector<uint8_t> &seen_;
};

/* An observer's run on a worker: it goes on while the run as a whole does. */
class WorkerFeedback : public core::Feedback {
public:
    explicit WorkerFeedback(const std::atomic<bool> &stop) : stop_(stop) {}
    bool progress(double) override { return !stop_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool> &stop_;
};

/* Who observer i sees among the others, a run for each target height
 * (by_height orders the others by it), the observer's view from that
 * height's targets. */
core::Outcome fill_pairs(const std::vector<PlacedObserver> &observers, size_t i,
                         const std::vector<size_t> &by_height, core::ElevationSource &elevations,
                         core::Feedback &feedback, int threads, core::RunMemory &memory,
                         Intervisibility &pairs) {
    for (size_t from = 0; from < by_height.size();) {
        const double height = observers[by_height[from]].plan.options.obs_elev;
        std::vector<size_t> targets;
        std::vector<core::Cell> cells;
        size_t to = from;
        for (; to < by_height.size() && observers[by_height[to]].plan.options.obs_elev == height;
             ++to)
            if (by_height[to] != i) {
                targets.push_back(by_height[to]);
                cells.push_back(observers[by_height[to]].plan.observer);
            }
        from = to;
        if (targets.empty()) continue;
        core::Plan plan = observers[i].plan;
        plan.options.tgt_elev = plan.run.tgt_elev = height;
        std::vector<uint8_t> seen(targets.size(), 0);
        TargetCells sink(cells, seen);
        if (core::Outcome problem =
                core::run_fast(plan, elevations, nullptr, sink, feedback, threads, &memory))
            return problem;
        for (size_t k = 0; k < targets.size(); ++k) pairs.sees[i * pairs.n + targets[k]] = seen[k];
    }
    return std::nullopt;
}

}  // namespace

ThreadSplit split_threads(int threads, size_t observers) {
    const int all = threads > 0 ? threads : lookout::usable_cores();
    ThreadSplit split;
    split.workers = static_cast<int>(std::max<size_t>(1, std::min<size_t>(all, observers)));
    split.per_observer = std::max(1, all / split.workers);
    return split;
}

double run_bytes(const core::Grid &grid, const std::vector<PlacedObserver> &observers,
                 const ThreadSplit &split, bool pairs) {
    double largest = 0.0;
    for (const PlacedObserver &o : observers) {
        const double kept = pairs ? static_cast<double>(o.plan.window.cells()) * sizeof(float) : 0;
        largest = std::max(largest, o.plan.bytes + kept);
    }
    /* Each box held is being read by a worker or read by one running. */
    std::vector<size_t> boxes;
    for (const Group &g : group_observers(observers))
        if (g.members.size() > 1) boxes.push_back(g.box.cells());
    std::sort(boxes.rbegin(), boxes.rend());
    boxes.resize(
        std::min(boxes.size(), static_cast<size_t>(std::min(Boxes::max_open, split.workers))));
    const double box_cells =
        static_cast<double>(std::accumulate(boxes.begin(), boxes.end(), size_t{0}));
    return static_cast<double>(grid.rows) * grid.cols * sizeof(int32_t) + split.workers * largest +
           box_cells * sizeof(float);
}

core::Outcome run_observers(const std::vector<PlacedObserver> &observers, const ThreadSplit &split,
                            const std::function<WindowReader(int worker)> &reader_for,
                            VisibilitySum &sum, Intervisibility *pairs, core::Feedback &feedback) {
    const size_t n = observers.size();
    std::vector<size_t> by_height(n);
    std::iota(by_height.begin(), by_height.end(), 0);
    std::stable_sort(by_height.begin(), by_height.end(), [&](size_t a, size_t b) {
        return observers[a].plan.options.obs_elev < observers[b].plan.options.obs_elev;
    });
    if (pairs) {
        pairs->n = n;
        pairs->sees.assign(n * n, 0);
    }

    std::vector<WindowReader> readers;
    for (int k = 0; k < split.workers; ++k) readers.push_back(reader_for(k));
    const std::vector<Group> groups = group_observers(observers);
    std::vector<std::pair<size_t, size_t>> work_order; /* (group, observer) */
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t i : groups[g].members) work_order.emplace_back(g, i);
    Boxes boxes(groups);

    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    core::Outcome problem;
    std::exception_ptr failure;

    auto work = [&](int k) {
        const WindowReader &reader = readers[static_cast<size_t>(k)];
        WorkerElevations elevations(reader, pairs != nullptr);
        WorkerFeedback quiet(stop);
        /* The worker's grids, kept from one observer to the next. */
        core::RunMemory memory;
        try {
            for (size_t item; !stop && (item = next.fetch_add(1)) < n;) {
                const auto [g, i] = work_order[item];
                const PlacedObserver &o = observers[i];
                memory.use_box(groups[g].box, boxes.open(g, o.plan.window, reader));
                SumRows rows(sum, static_cast<int>(i));
                sum.cover(o.plan.window);
                core::Outcome outcome = core::run_fast(o.plan, elevations, nullptr, rows, quiet,
                                                       split.per_observer, &memory);
                if (!outcome && pairs)
                    outcome = fill_pairs(observers, i, by_height, elevations, quiet,
                                         split.per_observer, memory, *pairs);
                memory.use_box({}, nullptr);
                boxes.done(g);
                if (outcome && outcome->kind != core::Problem::Kind::cancelled)
                    outcome->message =
                        format_text(_("Point <%s>: %s"), o.name.c_str(), outcome->message.c_str());
                std::lock_guard<std::mutex> guard(lock);
                if (outcome) {
                    if (!problem && !stop) problem = outcome;
                    stop = true;
                } else {
                    ++done;
                }
                changed.notify_one();
            }
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            if (!failure) failure = std::current_exception();
            stop = true;
            changed.notify_one();
        }
    };

    std::vector<std::thread> pool;
    for (int k = 0; k < split.workers; ++k) {
        try {
            pool.emplace_back(work, k);
        } catch (const std::system_error &) {
            /* The workers started share the observers among themselves;
             * with none, there is nobody to run them. */
            if (pool.empty()) throw;
            break;
        }
    }

    int reported = -1;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(core::Feedback::tick_ms),
                         [&] { return stop || done > reported; });
        const int now = done;
        const bool finished = stop || now == static_cast<int>(n);
        guard.unlock();
        if (!feedback.progress(static_cast<double>(now) / static_cast<double>(n)) && !stop) {
            std::lock_guard<std::mutex> stopping(lock);
            if (!problem) problem = core::cancelled_problem();
            stop = true;
        }
        reported = now;
        if (finished) break;
    }
    for (std::thread &t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return problem;
}

}  // namespace many
