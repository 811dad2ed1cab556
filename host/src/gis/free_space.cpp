/* Room left on the machine: free disk, available memory, sizes as text. */
#include "gis/free_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "gis/host_messages.h"

namespace lookout {

// Asks the system for free disk space, a file's directory and available memory, and turns byte
// counts into text. The queries share no state, and each reports failure as an empty optional or
// string, which callers must check for.
std::optional<std::uint64_t> free_disk_bytes(int fd) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::string directory_of(int fd) {
    char path[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0 || path[0] != '/') return std::string();
    // readlink writes no terminating zero, so the length must come from n.
    std::string file(path, static_cast<size_t>(n));
    // For a file directly under the root rfind gives 0; the max keeps one character, so /a yields
    // / and not an empty text.
    return file.substr(0, std::max<size_t>(file.rfind('/'), 1));
}

std::optional<std::uint64_t> available_memory_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return std::nullopt;
}

std::string size_text(std::uint64_t bytes) {
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return format(host_text("%llu bytes"), static_cast<unsigned long long>(bytes));
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 1610612736 bytes enter as 1572864 KiB, become 1536 MiB, then 1.5 GiB.
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    return format("%.1f %s", value, kUnits[unit]);
}

}  // namespace lookout
