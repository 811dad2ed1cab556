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
                         core::Feedback &feedback, int threads, Intervisibility &pairs) {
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
                core::run_fast(plan, elevations, nullptr, sink, feedback, threads))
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
    return static_cast<double>(grid.rows) * grid.cols * sizeof(int32_t) + split.workers * largest;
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

    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    core::Outcome problem;
    std::exception_ptr failure;

    auto work = [&](int k) {
        WorkerElevations elevations(readers[static_cast<size_t>(k)], pairs != nullptr);
        WorkerFeedback quiet(stop);
        try {
            for (size_t i; !stop && (i = next.fetch_add(1)) < n;) {
                const PlacedObserver &o = observers[i];
                SumRows rows(sum, static_cast<int>(i));
                sum.cover(o.plan.window);
                core::Outcome outcome =
                    core::run_fast(o.plan, elevations, nullptr, rows, quiet, split.per_observer);
                if (!outcome && pairs)
                    outcome = fill_pairs(observers, i, by_height, elevations, quiet,
                                         split.per_observer, *pairs);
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
