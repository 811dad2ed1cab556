/*
 * Takes the kernel's MemAvailable figure, turned from kB into bytes, and lowers it to the soft
 * address-space limit where that is smaller.
 */
#include "lookout/available_memory.h"

#include <cstdio>
#include <string>

#include <sys/resource.h>

namespace lookout {

double available_memory() {
    double bytes = 0.0;
    if (FILE *info = fopen("/proc/meminfo", "r")) {
        char key[64];
        double kb;
        while (fscanf(info, "%63s %lf kB", key, &kb) == 2)
            if (std::string(key) == "MemAvailable:") bytes = kb * 1024.0;
        fclose(info);
    }
    struct rlimit limit;
    // With no figure from meminfo bytes is still 0, so a finite limit is then taken as it is.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (bytes == 0.0 || static_cast<double>(limit.rlim_cur) < bytes))
        bytes = static_cast<double>(limit.rlim_cur);
    return bytes;
}

}  // namespace lookout
