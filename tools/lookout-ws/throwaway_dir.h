// The private directory of one `lookout-ws run`, for its throw-away
// workspace.  Its name carries the pid of the run that made it, and that
// run and its worker hold a lock on it while they live, so that a later run
// can tell a directory left by a run killed outright (SIGKILL, a crash)
// from one still in use, and remove it.
#pragma once

#include <filesystem>

namespace lookout::ws {

class ThrowawayDir {
public:
    // Removes the directories that dead runs left in $TMPDIR (else /tmp),
    // then makes this run's there, mode 0700.  Fatal error when it cannot.
    ThrowawayDir();
    // Closes the lock; the directory stays until remove().
    ~ThrowawayDir();
    ThrowawayDir(const ThrowawayDir &) = delete;
    ThrowawayDir &operator=(const ThrowawayDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Removes the directory and everything in it; a warning when it cannot.
    void remove();

private:
    std::filesystem::path path_;
    int lock_fd_ = -1;
};

}  // namespace lookout::ws
