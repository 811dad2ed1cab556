/*
 * Shares a thread budget between observers run at once and the engine inside each, then runs the
 * observers on a pool. Each worker draws observer numbers from one atomic counter, reads and
 * decides a window of its own, and adds its cells into the common sum. The calling thread
 * meanwhile waits on a condition variable, reports progress, joins the pool and rethrows the first
 * failure. One mutex guards the finished count, the stop flag and the stored exception.
 */
#include "many_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include <lookout/gis.h>

#include "fast/engine.h"
#include "observer_view.h"

namespace many {

namespace {

/* Who observer i sees among the others, the targets taken by height so
 * that each height is decided once. */
void fill_pairs(ObserverView &view, const std::vector<PlacedObserver> &observers, size_t i,
                const std::vector<size_t> &by_height, Intervisibility &pairs) {
    for (size_t j : by_height) {
        if (j == i) continue;
        const SightRun &target = observers[j].run;
        // Observer i writes only row i of the matrix, so workers filling different rows touch
        // different bytes and need no lock. The diagonal keeps its initial 0.
        pairs.sees[i * pairs.n + j] =
            view.sees(target.row_viewpt, target.col_viewpt, observers[j].obs_elev);
    }
}

}  // namespace

ThreadSplit split_threads(int threads, size_t observers) {
    SightRun any;
    any.threads = threads;
    const int all = fast::engine_threads(any);
    ThreadSplit split;
    // If the engine allows 8 threads, 3 observers give 3 workers with 8 / 3 = 2 threads each, and
    // 20 observers give 8 workers with 1 each. No observers still gives one worker, which keeps
    // the division below valid.
    split.workers = static_cast<int>(std::max<size_t>(1, std::min<size_t>(all, observers)));
    split.per_observer = std::max(1, all / split.workers);
    return split;
}

double run_bytes(const SightGrid &grid, const std::vector<PlacedObserver> &observers,
                 const ThreadSplit &split) {
    double largest = 0.0;
    for (const PlacedObserver &o : observers) largest = std::max(largest, view_bytes(o.run));
    // The cast comes first so that rows times cols is worked out in double and cannot overflow an
    // int.
    return static_cast<double>(grid.rows) * grid.cols * sizeof(CELL) + split.workers * largest;
}

void run_observers(const std::vector<PlacedObserver> &observers, const ThreadSplit &split,
                   const std::function<WindowReader(int worker)> &reader_for, VisibilitySum &sum,
                   Intervisibility *pairs, const std::function<void(int, int)> &progress) {
    const size_t n = observers.size();
    std::vector<size_t> by_height(n);
    std::iota(by_height.begin(), by_height.end(), 0);
    // ObserverView::sees keeps the states of only the last other height, so heights met as 2, 5, 2
    // would cost three decisions; sorted they cost two.
    std::stable_sort(by_height.begin(), by_height.end(), [&](size_t a, size_t b) {
        return observers[a].obs_elev < observers[b].obs_elev;
    });
    if (pairs) {
        // Sized before any worker starts, so the vector never moves while they write into it.
        pairs->n = n;
        pairs->sees.assign(n * n, 0);
    }

    std::vector<WindowReader> readers;
    for (int k = 0; k < split.workers; ++k) readers.push_back(reader_for(k));

    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    bool stop = false;
    std::exception_ptr failure;

    auto work = [&](int k) {
        G_percent_on_thread(0);
        try {
            for (size_t i; (i = next.fetch_add(1)) < n;) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    // A stop only keeps new observers from starting; one already under way in
                    // another worker runs to its end.
                    if (stop) return;
                }
                SightRun run = observers[i].run;
                run.threads = split.per_observer;
                ObserverView view(run);
                readers[k](view.window(), view.elevations());
                view.decide();
                std::vector<CELL> cells(view.window().cells());
                view.result_cells(cells.data());
                sum.add(view.window(), cells.data(), static_cast<int>(i));
                if (pairs) fill_pairs(view, observers, i, by_height, *pairs);
                std::lock_guard<std::mutex> guard(lock);
                ++done;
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

    // Starting below zero lets the first pass through without waiting, so progress is called even
    // before an observer finishes, and an empty list ends at once.
    int reported = -1;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stop || done > reported; });
        const int now = done;
        const bool finished = stop || now == static_cast<int>(n);
        // Released before progress runs, so a slow callback does not hold up the workers.
        // Observers finishing meanwhile are merged into the next report.
        guard.unlock();
        if (now > reported) progress(now, static_cast<int>(n));
        reported = now;
        if (finished) break;
    }
    // The workers use this function's locals by reference, and destroying an unjoined thread would
    // end the process, so all are joined before the exception leaves.
    for (std::thread &t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace many
