/* How many cores a process may run on. */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "lookout/gis.h"

int G_usable_cores(void) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
