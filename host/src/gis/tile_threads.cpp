/*
 * The threads for map tiles; see tile_threads.h.
 */
#include "gis/tile_threads.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "lookout/gis.h"
#include "lookout/pooled_thread.h"
#include "lookout/usable_cores.h"

namespace lookout {
namespace {

/* How many threads, up to wanted, the system gives this process at once:
 * pooled threads, which the steps after the probe use again. */
int threads_to_be_had(int wanted) {
    std::mutex hold;
    std::vector<PooledThread> probes;
    probes.reserve(static_cast<size_t>(std::max(wanted, 0)));
    {
        /* Each probe waits for the lock, so that all of them live together. */
        std::lock_guard<std::mutex> guard(hold);
        try {
            while (static_cast<int>(probes.size()) < wanted)
                probes.emplace_back([&hold] { std::lock_guard<std::mutex> wait(hold); });
        } catch (const std::system_error &) {
        }
    }
    for (PooledThread &probe : probes) probe.join();
    return static_cast<int>(probes.size());
}

int count_threads() {
    const int cores = lookout::usable_cores();
    if (const char *set = std::getenv("GDAL_NUM_THREADS"))
        return strcasecmp(set, "ALL_CPUS") == 0 ? cores : std::max(1, std::atoi(set));
    /* GDAL waits for ever on a pool it could not fill (a thread or process
     * limit reached), so it is promised only the threads the system gives
     * now. */
    const int threads = threads_to_be_had(cores);
    if (threads < cores)
        G_debug(1, "only %d of %d threads to be had; GDAL gets %d", threads, cores,
                std::max(threads, 1));
    return std::max(threads, 1);
}

}  // namespace

int tile_threads() {
    static const int threads = count_threads();
    return threads;
}

}  // namespace lookout
