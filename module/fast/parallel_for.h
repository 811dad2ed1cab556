/* The fast engine's ways of spreading work over threads (the process's
 * pooled threads): job(i) for i from 0 to n - 1 in any order, or made in
 * any order and taken in order; a thread that cannot be started is a fatal
 * error. */
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include <lookout/gis.h>
#include <lookout/pooled_thread.h>

namespace fast {

template <class Job>
void parallel_for(int n, int threads, Job job) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) job(i);
    };
    std::vector<lookout::PooledThread> pool;
    for (int k = 1; k < std::min(threads, n); ++k) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &e) {
            /* No more jobs are handed out; the threads started so far
             * finish theirs before the run ends. */
            next.store(n);
            for (auto &th : pool) th.join();
            G_fatal_error(_("Cannot start %d threads for the fast engine (%s); set "
                            "LOOKOUT_THREADS to fewer"),
                          std::min(threads, n), e.what());
        }
    }
    work();
    for (auto &th : pool) th.join();
}

/* make(i, slot) for i from 0 to n - 1 on `threads` worker threads, and
 * take(i, slot) on the calling thread in the order of i, each as soon as
 * make(i) is done: the caller takes one item while the workers make the next
 * ones.  An item's slot (0 to slots - 1) is its own from make(i) until
 * take(i) returns; the workers run at most slots items ahead of the caller. */
template <class Make, class Take>
void parallel_in_order(int n, int threads, int slots, Make make, Take take) {
    /* One thread makes and takes each item in turn: a worker beside it would
     * only take turns with it. */
    if (threads <= 1) {
        for (int i = 0; i < n; ++i) {
            make(i, i % slots);
            take(i, i % slots);
        }
        return;
    }
    std::mutex lock;
    /* The caller waits for the item it takes next; each worker for the slot
     * of its item, so that taking an item wakes only the workers that wait
     * for that slot. */
    std::condition_variable made_one;
    std::vector<std::condition_variable> slot_free(static_cast<size_t>(std::max(slots, 1)));
    std::vector<char> made(static_cast<size_t>(std::max(n, 0)), 0);
    int taken = 0;
    std::atomic<int> next{0};
    lookout::PooledThread workers([&] {
        parallel_for(threads, threads, [&](int) {
            for (int i; (i = next.fetch_add(1)) < n;) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    slot_free[static_cast<size_t>(i % slots)].wait(
                        guard, [&] { return i < taken + slots; });
                }
                make(i, i % slots);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    made[static_cast<size_t>(i)] = 1;
                }
                made_one.notify_one();
            }
        });
    });
    for (int i = 0; i < n; ++i) {
        {
            std::unique_lock<std::mutex> guard(lock);
            made_one.wait(guard, [&] { return made[static_cast<size_t>(i)] != 0; });
        }
        take(i, i % slots);
        {
            std::lock_guard<std::mutex> guard(lock);
            taken = i + 1;
        }
        slot_free[static_cast<size_t>(i % slots)].notify_all();
    }
    workers.join();
}

}  // namespace fast
