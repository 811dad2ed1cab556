/*
 * Workspace files written whole, through exclusively created files.
 */
#include "gis/whole_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gis/host_messages.h"
#include "lookout/workspace.h"

namespace lookout {

namespace {

/* Writes text into the file at path, opened with flags; 0 or the errno. */
int write_text(const std::string &path, int flags, const std::string &text) {
    // The caller's flags decide whether the file must be new or must exist already; the mode
    // counts only when O_CREAT is among them. A link as the last part of the path makes the open
    // fail.
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
    if (fd < 0) return errno;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it; the errno is saved before
            // close can change it.
            int err = n < 0 ? errno : EIO;
            close(fd);
            return err;
        }
        done += static_cast<size_t>(n);
    }
    // The first failure wins: an error from close is reported only when fsync had none.
    int err = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
}

}  // namespace

bool rename_no_replace(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only errors that mean the call is not supported go on to the fallbacks; a taken name returns
    // here with EEXIST still in errno.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    /* A file system without the no-replace rename: a hard link fails just
     * as surely when the name is taken. */
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP) return false;
    /* Nor hard links (FAT, or a directory): only a check just before the
     * rename is left. */
    if (access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

int sync_to_disk(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // When open fails, fsync is skipped and errno is still the one from open; it is read before
    // close.
    int err = fd >= 0 && fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0) close(fd);
    return err;
}

void remove_tree(void *path) {
    // With an error code, remove_all reports a failure here instead of throwing a
    // filesystem_error, which matters when it runs as an error handler.
    std::error_code ignored;
    std::filesystem::remove_all(*static_cast<const std::string *>(path), ignored);
}

std::string make_building_dir(const std::string &parent, const std::string &prefix, mode_t mode) {
    if (DIR *d = opendir(parent.c_str())) {
        while (struct dirent *ent = readdir(d)) {
            const char *name = ent->d_name;
            if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
            char *end = nullptr;
            long pid = strtol(name + prefix.size(), &end, 10);
            // Signal 0 only asks whether the process exists. For "<prefix>4711.2" the directory
            // goes only when the answer is ESRCH; EPERM means that 4711 lives under another user,
            // so it stays.
            if (pid <= 0 || *end != '.' || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            std::string stale = parent + "/" + name;
            remove_tree(&stale);
        }
        closedir(d);
    }
    static std::atomic<unsigned long> counter{0};
    for (;;) {
        // The counter keeps names apart between threads and calls of one process. A name left by
        // an earlier process with the same pid passes the cleaning above, since that pid is alive
        // again; mkdir then gives EEXIST and the next number is tried.
        std::string dir =
            parent + "/" + prefix + std::to_string(getpid()) + "." + std::to_string(++counter);
        if (mkdir(dir.c_str(), mode) == 0) return dir;
        if (errno != EEXIST)
            G_fatal_error(host_text("Cannot create directory %s: %s"), dir.c_str(),
                          strerror(errno));
    }
}

void write_new_file(const std::string &path, const std::string &text) {
    if (int err = write_text(path, O_CREAT | O_EXCL, text)) {
        /* EEXIST: the file, or a link planted there, is not ours to remove. */
        if (err != EEXIST) unlink(path.c_str());
        G_fatal_error(host_text("Cannot write %s: %s"), path.c_str(), strerror(err));
    }
}

void replace_file(const std::string &path, const std::string &text) {
    std::string aside = new_scratch_file();
    // Without O_CREAT the scratch file must exist already. It is synced before the rename, so path
    // never comes to name text that has not reached the disk.
    int err = write_text(aside, O_TRUNC, text);
    if (err == 0 && rename(aside.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(aside.c_str());
        forget_scratch_file(aside);
        G_fatal_error(host_text("Cannot write %s: %s"), path.c_str(), strerror(err));
    }
    forget_scratch_file(aside);
}

}  // namespace lookout
