/* The fast engine's ways of spreading work over threads (the process's
 * pooled threads): job(i) for i from 0 to n - 1 in any order, or made in
 * any order and taken in order.  A thread that cannot be started is a
 * ThreadShortage, thrown on the calling thread once the threads that could
 * be started have done every job. */
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <lookout/pooled_thread.h>

namespace fast {

/* The threads a run asks for cannot all be started. */
struct ThreadShortage : std::runtime_error {
    ThreadShortage(int wanted, const std::string &why) : std::runtime_error(why), threads(wanted) {}
    int threads;
};

template <class Job>
void parallel_for(int n, int threads, Job job) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) job(i);
    };
    std::vector<lookout::PooledThread> pool;
    std::string shortage;
    for (int k = 1; k < std::min(threads, n); ++k) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &e) {
            /* The threads started so far and this one do every job, so
             * that whoever waits for them is not left waiting; then the
             * run ends with the shortage. */
            shortage = e.what();
            break;
        }
    }
    work();
    for (auto &th : pool) th.join();
    if (!shortage.empty()) throw ThreadShortage(std::min(threads, n), shortage);
}

/* make(i, slot) for i from 0 to n - 1 on `threads` worker threads, and
 * take(i, slot) on the calling thread in the order of i, each as soon as
 * make(i) is done: the caller takes one item while the workers make the next
 * ones.  An item's slot (0 to slots - 1) is its own from make(i) until
 * take(i) returns; the workers run at most slots items ahead of the caller.
 * When take throws, the workers finish the items they are making and make
 * no more, and the exception goes on to the caller.  Once enough() is true
 * before an item is taken, the items from it on are neither taken nor made
 * any more (those made already are dropped); returns the items taken. */
template <class Make, class Take, class Enough>
int parallel_in_order(int n, int threads, int slots, Make make, Take take, Enough enough) {
    /* One thread makes and takes each item in turn: a worker beside it would
     * only take turns with it. */
    if (threads <= 1) {
        for (int i = 0; i < n; ++i) {
            if (enough()) return i;
            make(i, i % slots);
            take(i, i % slots);
        }
        return n;
    }
    std::mutex lock;
    /* The caller waits for the item it takes next; each worker for the slot
     * of its item, so that taking an item wakes only the workers that wait
     * for that slot. */
    std::condition_variable made_one;
    std::vector<std::condition_variable> slot_free(static_cast<size_t>(std::max(slots, 1)));
    std::vector<char> made(static_cast<size_t>(std::max(n, 0)), 0);
    int taken = 0;
    /* The caller stopped taking (take threw): the workers make no more. */
    bool abandoned = false;
    std::atomic<int> next{0};
    std::exception_ptr failure;
    lookout::PooledThread workers([&] {
        try {
            parallel_for(threads, threads, [&](int) {
                for (int i; (i = next.fetch_add(1)) < n;) {
                    {
                        std::unique_lock<std::mutex> guard(lock);
                        slot_free[static_cast<size_t>(i % slots)].wait(
                            guard, [&] { return abandoned || i < taken + slots; });
                        if (abandoned) return;
                    }
                    make(i, i % slots);
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        made[static_cast<size_t>(i)] = 1;
                    }
                    made_one.notify_one();
                }
            });
        } catch (...) {
            failure = std::current_exception();
        }
    });
    /* Workers waiting for a slot would wait for ever, and the caller with
     * them, joining them. */
    const auto abandon = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            abandoned = true;
        }
        for (std::condition_variable &free : slot_free) free.notify_all();
    };
    int i = 0;
    try {
        for (; i < n; ++i) {
            if (enough()) {
                abandon();
                break;
            }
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
    } catch (...) {
        abandon();
        workers.join();
        throw;
    }
    workers.join();
    if (failure) std::rethrow_exception(failure);
    return i;
}

template <class Make, class Take>
void parallel_in_order(int n, int threads, int slots, Make make, Take take) {
    parallel_in_order(n, threads, slots, make, take, [] { return false; });
}

}  // namespace fast
