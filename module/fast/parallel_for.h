/* The fast engine's one way of spreading work over threads: job(i) for i
 * from 0 to n - 1; a thread that cannot be started is a fatal error. */
#pragma once

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include <lookout/gis.h>

namespace fast {

template <class Job>
void parallel_for(int n, int threads, Job job) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) job(i);
    };
    std::vector<std::thread> pool;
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

}  // namespace fast
