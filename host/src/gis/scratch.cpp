/*
 * Scratch files: unique names "<pid>.<n>" in the current mapset's private
 * scratch directory, created exclusively, and removed when the process ends
 * through a fatal error or SIGINT, SIGTERM or SIGHUP.  Scratch left behind by
 * a process that was killed outright (SIGKILL, a crash) is removed by the
 * next program that starts in the mapset.  Half-made files outside the
 * scratch directory (scratch_registry.h) are removed along with them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "gis/host_messages.h"
#include "gis/scratch_registry.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace lookout {

namespace {

/* The registry is read by a signal handler, which may run on any thread at
 * any moment.  So entries are never freed or moved: a new entry is fully
 * built and then published at the head of a list with one atomic store, and
 * forgetting an entry only clears its live flag. */
struct ScratchEntry {
    std::string path;
    bool tree;   /* a directory, removed with all in it */
    pid_t owner; /* a forked child inherits the list but owns none of it */
    std::atomic<bool> live;
    ScratchEntry *next;
    ScratchEntry(std::string p, bool t, ScratchEntry *n)
        : path(std::move(p)), tree(t), owner(getpid()), live(true), next(n) {}
};

std::atomic<ScratchEntry *> scratch_head{nullptr};
std::mutex registry_lock; /* serialises writers only */

std::deque<ScratchEntry> &entries() {
    /* Never destroyed: a signal during exit must still find the entries. */
    static auto *all = new std::deque<ScratchEntry>;
    return *all;
}

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

void on_cleanup_signal(int sig) {
    int saved_errno = errno;
    remove_own_scratch_files();
    /* Put back what was there before (normally the default action) and
     * deliver the signal again: it is blocked while this handler runs, so
     * it arrives on return and ends the process with its usual status. */
    for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i)
        if (kCleanupSignals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
    raise(sig);
    errno = saved_errno;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (size_t i = 0; i < sizeof kCleanupSignals / sizeof kCleanupSignals[0]; ++i) {
        int sig = kCleanupSignals[i];
        sigaction(sig, nullptr, &previous_actions[i]);
        /* A signal the caller chose to ignore (nohup) stays ignored. */
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

const ScratchEntry &register_scratch(const std::string &path, bool tree = false) {
    static std::once_flag handlers_installed;
    std::call_once(handlers_installed, install_signal_handlers);

    std::lock_guard<std::mutex> guard(registry_lock);
    ScratchEntry &entry = entries().emplace_back(path, tree, scratch_head.load());
    scratch_head.store(&entry);
    return entry;
}

std::string scratch_dir() {
    std::string dir = current_mapset_dir() + "/.scratch";
    if (mkdir(dir.c_str(), 0700) == 0) {
        chmod(dir.c_str(), 0700); /* whatever the umask */
        return dir;
    }
    if (errno != EEXIST)
        G_fatal_error(host_text("Cannot create the scratch directory %s: %s"), dir.c_str(),
                      strerror(errno));
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        G_fatal_error(host_text("The scratch directory %s is not a directory"), dir.c_str());
    return dir;
}

const ScratchEntry &make_scratch_file(const std::string &suffix) {
    static std::atomic<unsigned long> counter{0};

    if (suffix.find('/') != std::string::npos)
        G_fatal_error(host_text("Scratch file suffix <%s> contains '/'"), suffix.c_str());
    std::string dir = scratch_dir();
    std::string prefix = dir + "/" + std::to_string(getpid()) + ".";
    for (;;) {
        std::string path = prefix + std::to_string(++counter) + suffix;
        /* 0666 less the umask, as any new file: the 0700 directory keeps
         * scratch private, and a map renamed out of it gets the mode the
         * user expects of a file. */
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return register_scratch(path);
        }
        /* Taken (by an earlier process that had our pid, or a planted
         * link): try the next number. */
        if (errno != EEXIST)
            G_fatal_error(host_text("Cannot create the scratch file %s: %s"), path.c_str(),
                          strerror(errno));
    }
}

/* The pid in a scratch name "<pid>.<rest>" or "<pid>", 0 for other names. */
pid_t scratch_owner(const char *name) {
    long pid = 0;
    const char *p = name;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 1L << 30) return 0;
    }
    if (p == name || (*p != '.' && *p != '\0')) return 0;
    return static_cast<pid_t>(pid);
}

/* Removes the directory name of dirfd and all in it, to depth levels of
 * directories below, with system calls alone: a signal handler may call
 * it.  Whether the directory went. */
bool remove_tree_at(int dirfd, const char *name, int depth) {
    const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(struct dirent64) char buffer[2048];
    /* Passes over the entries until one removes nothing: removing entries
     * while reading them may skip some. */
    for (bool removed = true; removed;) {
        removed = false;
        lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += entry->d_reclen;
                const char *entry_name = entry->d_name;
                if (strcmp(entry_name, ".") == 0 || strcmp(entry_name, "..") == 0) continue;
                if (unlinkat(fd, entry_name, 0) == 0 ||
                    (errno == EISDIR && depth > 0 && remove_tree_at(fd, entry_name, depth - 1)))
                    removed = true;
            }
        }
    }
    close(fd);
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

void remove_own_scratch_files() {
    pid_t self = getpid();
    for (ScratchEntry *e = scratch_head.load(); e; e = e->next) {
        if (e->owner != self || !e->live.load()) continue;
        if (e->tree)
            remove_tree_at(AT_FDCWD, e->path.c_str(), 8);
        else
            unlink(e->path.c_str());
    }
}

void remove_on_failure(const std::string &path, bool tree) { register_scratch(path, tree); }

std::string new_scratch_file(const std::string &suffix) { return make_scratch_file(suffix).path; }

void forget_scratch_file(const std::string &path) {
    std::lock_guard<std::mutex> guard(registry_lock);
    for (ScratchEntry *e = scratch_head.load(); e; e = e->next)
        if (e->live.load() && e->path == path) e->live.store(false);
}

void remove_stale_scratch() {
    std::string dir = current_mapset_dir() + "/.scratch";
    DIR *d = opendir(dir.c_str());
    if (!d) return; /* no scratch directory yet: nothing to remove */
    pid_t self = getpid();
    while (struct dirent *ent = readdir(d)) {
        pid_t pid = scratch_owner(ent->d_name);
        if (pid <= 0 || pid == self) continue;
        /* EPERM means the process exists under another user: keep. */
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::string path = dir + "/" + ent->d_name;
        if (unlink(path.c_str()) == 0) G_debug(1, "removed stale scratch file %s", path.c_str());
    }
    closedir(d);
}

}  // namespace lookout

const char *G_tempfile(void) { return lookout::make_scratch_file("").path.c_str(); }
