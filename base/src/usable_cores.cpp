/*
 * Counts the cores in the calling thread's affinity mask, falling back on the hardware's count,
 * and returns at least 1.
 */
#include "lookout/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace lookout {

int usable_cores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace lookout
