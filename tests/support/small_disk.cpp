// Small disks: a tmpfs in a mount namespace of the calling process's own.
#include "small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "forked.h"
#include "temp_dir.h"

namespace lookout_test {
namespace {

bool write_file(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace of our own: as root directly, else inside a user
// namespace where this user is root.
bool own_mount_namespace() {
    if (unshare(CLONE_NEWNS) == 0) return true;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace

bool mount_small_disk(const std::string &dir, std::uint64_t bytes) {
    if (!own_mount_namespace()) return false;
    // Nothing mounted here may show through to the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return mount("lookout-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool small_disks_work() {
    static const bool works = [] {
        TempDir dir;
        return run_in_child([&] { return mount_small_disk(dir.path(), 1 << 20) ? 0 : 1; }).status ==
               0;
    }();
    return works;
}

}  // namespace lookout_test
