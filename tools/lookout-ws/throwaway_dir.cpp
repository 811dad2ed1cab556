// Throw-away directories of `lookout-ws run`: "lookout-run-<pid>-XXXXXX",
// locked (flock) by the run and, through the inherited descriptor, by its
// worker process.
#include "throwaway_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <lookout/gis.h>

namespace fs = std::filesystem;

namespace lookout::ws {
namespace {

constexpr char kPrefix[] = "lookout-run-";

std::string temp_root() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The pid in "lookout-run-<pid>-XXXXXX", 0 for any other name.
pid_t owner_of(const char *name) {
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char *p = name + sizeof kPrefix - 1;
    long pid = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 1L << 30) return 0;
    }
    if (p == digits || *p != '-' || std::strlen(p + 1) != 6) return 0;
    return static_cast<pid_t>(pid);
}

// A directory of this user, opened without following a link, and locked;
// -1 when it is none of these or somebody holds the lock.
int lock_if_free(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes what runs that are gone left behind: their pid no longer exists
// (EPERM: it does, under another user) and nobody holds the lock.
void remove_left_behind(const std::string &root) {
    DIR *d = opendir(root.c_str());
    if (!d) return;
    std::vector<std::string> gone;
    while (struct dirent *ent = readdir(d)) {
        pid_t pid = owner_of(ent->d_name);
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) gone.push_back(ent->d_name);
    }
    closedir(d);
    for (const std::string &name : gone) {
        std::string path = root + "/" + name;
        int fd = lock_if_free(path);
        if (fd < 0) continue;
        std::error_code ec;
        fs::remove_all(path, ec);
        close(fd);
        if (!ec) G_debug(1, "removed %s, left by a run that is gone", path.c_str());
    }
}

}  // namespace

ThrowawayDir::ThrowawayDir() {
    const std::string root = temp_root();
    remove_left_behind(root);
    std::string pattern = root + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp makes the directory with mode 0700, under a name nobody else
    // can have taken.
    if (!mkdtemp(buf.data()))
        G_fatal_error(_("Cannot make a temporary directory %s: %s"), pattern.c_str(),
                      std::strerror(errno));
    path_ = buf.data();
    lock_fd_ = lock_if_free(path_);
    if (lock_fd_ < 0)
        G_fatal_error(_("Cannot lock the temporary directory %s: %s"), path_.c_str(),
                      std::strerror(errno));
}

ThrowawayDir::~ThrowawayDir() {
    if (lock_fd_ >= 0) close(lock_fd_);
}

void ThrowawayDir::remove() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec)
        G_warning(_("Cannot remove the temporary workspace %s: %s"), path_.c_str(),
                  ec.message().c_str());
}

}  // namespace lookout::ws
