/*
 * Files written outside the workspace: the checks before the work, and
 * temporaries beside the targets renamed over them when whole.
 *
 * A temporary is named ".<target>.lookout-<pid>-<n><extension>", a
 * directory of several files the same without the extension: so it keeps
 * the target's extension, never has a name a user would give a file, and
 * says which process made it, for a later one to remove it once that
 * process is gone.
 */
#include "lookout/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gis/host_messages.h"
#include "gis/scratch_registry.h"
#include "gis/whole_files.h"
#include "lookout/workspace.h"

namespace fs = std::filesystem;

namespace lookout {

namespace {

constexpr const char *kMarker = ".lookout-";
/* What marks a workspace and a mapset on disk (see workspace.h). */
constexpr const char *kCrsFile = "crs.wkt";
constexpr const char *kCrsKeysFile = "crs.tif";
constexpr const char *kMapsDir = "maps";

bool exists_as(const std::string &path, mode_t type) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* The file that writing path replaces: the one a link there names, else
 * path itself (a dangling link too), made absolute through the real path
 * of its directory; empty when the directory cannot be resolved. */
std::string resolved_target(const std::string &path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (!ec) return target.string();
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::string();
    fs::path dir = fs::canonical(absolute.parent_path(), ec);
    if (ec) return std::string();
    return (dir / absolute.filename()).string();
}

/* Whether dir is a workspace: the coordinate system's file and mapset base
 * are in it. */
bool is_workspace(const fs::path &dir) {
    return exists_as((dir / kCrsFile).string(), S_IFREG) &&
           exists_as((dir / kBaseMapset / kMapsDir).string(), S_IFDIR);
}

/* Why target (resolved) is a workspace's file, or empty: inside a mapset of
 * any workspace, found by the layout of the directories above it, or of the
 * current workspace, found by device and inode (a mapset seen through a
 * bind mount or a link to a directory), or the workspace's own files. */
std::string workspace_problem(const std::string &path, const fs::path &target) {
    const fs::path dir = target.parent_path();
    if (is_workspace(dir) && (target.filename() == kCrsFile || target.filename() == kCrsKeysFile))
        return format(host_text("'%s' is a file of the workspace %s; write it outside the "
                                "workspace"),
                      path.c_str(), dir.c_str());
    std::vector<struct stat> mapsets;
    if (workspace_is_set()) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(workspace_dir(), ec)) {
            struct stat st;
            if (exists_as((entry.path() / kMapsDir).string(), S_IFDIR) &&
                stat(entry.path().c_str(), &st) == 0)
                mapsets.push_back(st);
        }
    }
    for (fs::path above = dir; !above.empty(); above = above.parent_path()) {
        struct stat st;
        const bool in_current = stat(above.c_str(), &st) == 0 &&
                                std::any_of(mapsets.begin(), mapsets.end(),
                                            [&](const struct stat &m) { return same_file(m, st); });
        if (in_current ||
            (exists_as((above / kMapsDir).string(), S_IFDIR) && is_workspace(above.parent_path())))
            return format(host_text("'%s' is inside the mapset %s of a workspace, where only "
                                    "maps go; write it outside the workspace"),
                          path.c_str(), above.c_str());
        if (above == above.root_path()) break;
    }
    return std::string();
}

/* Why the one output path cannot be written, or empty; target is its
 * resolved_target. */
std::string output_problem(const std::string &path, const std::string &target) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return format(host_text("'%s' is a directory; give a file name"), path.c_str());
        if (!S_ISREG(st.st_mode))
            return format(host_text("'%s' is not a regular file (a device, a FIFO or a socket), "
                                    "which is never replaced; give a file name"),
                          path.c_str());
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return format(host_text("'%s' cannot be written: %s"), path.c_str(), strerror(errno));
    }
    const fs::path dir = fs::path(target).parent_path();
    if (target.empty() || !exists_as(dir.string(), S_IFDIR)) {
        std::string named = fs::path(path).parent_path().string();
        if (named.empty()) named = ".";
        if (stat(named.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return format(host_text("'%s' cannot be written: %s, where it would go, is not a "
                                    "directory"),
                          path.c_str(), named.c_str());
        return format(host_text("'%s' cannot be written: its directory %s does not exist"),
                      path.c_str(), named.c_str());
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return format(host_text("'%s' cannot be written in %s: %s"), path.c_str(), dir.c_str(),
                      strerror(errno));
    return workspace_problem(path, target);
}

mode_t new_file_mode() {
    /* Read, not set and set back: another thread may be making a file. */
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return 0666 & ~std::stoul(line.substr(6), nullptr, 8);
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/* The mode the file put at target gets: that of the file it replaces, or
 * that of a new file. */
mode_t mode_for(const std::string &target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return new_file_mode();
}

[[noreturn]] void cannot_write(const std::string &target, int err) {
    G_fatal_error(host_text("Cannot write %s: %s"), target.c_str(), strerror(err));
}

void sync_directory(const std::string &dir, const std::string &target) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) cannot_write(target, errno);
    const int err = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    if (err != 0) cannot_write(target, err);
}

/* The process that made a temporary of ours, from its name; 0 when the name
 * is none of ours: ".<name>.lookout-<pid>-<n><extension of name>", or, left
 * by exports of earlier versions, ".<name>.<pid>.<n>" for the target
 * name. */
pid_t maker_of(const std::string &entry, const std::string &target_name) {
    if (entry.size() < 2 || entry[0] != '.') return 0;
    auto digits = [&](size_t &at) {
        long value = 0;
        const size_t from = at;
        while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9' && value < 1L << 30)
            value = value * 10 + (entry[at++] - '0');
        return at > from ? value : 0L;
    };
    const size_t marker = entry.rfind(kMarker);
    if (marker != std::string::npos && marker > 1) {
        size_t at = marker + std::strlen(kMarker);
        const long pid = digits(at);
        if (pid <= 0 || at >= entry.size() || entry[at] != '-') return 0;
        ++at;
        if (digits(at) <= 0) return 0;
        const std::string rest = entry.substr(at);
        const std::string name = entry.substr(1, marker - 1);
        if (!rest.empty() && rest != fs::path(name).extension().string()) return 0;
        return static_cast<pid_t>(pid);
    }
    const std::string old_prefix = "." + target_name + ".";
    if (entry.compare(0, old_prefix.size(), old_prefix) != 0) return 0;
    size_t at = old_prefix.size();
    const long pid = digits(at);
    if (pid <= 0 || at >= entry.size() || entry[at] != '.') return 0;
    ++at;
    return digits(at) > 0 && at == entry.size() ? static_cast<pid_t>(pid) : 0;
}

/* Removes from dir what processes that are gone left there while writing
 * files whole. */
void remove_leftovers(const std::string &dir, const std::string &target_name) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    const pid_t self = getpid();
    while (struct dirent *ent = readdir(d)) {
        const pid_t pid = maker_of(ent->d_name, target_name);
        if (pid <= 0 || pid == self) continue;
        /* EPERM: the process exists under another user. */
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::string stale = dir + "/" + ent->d_name;
        struct stat st;
        if (lstat(stale.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            remove_tree(&stale);
        else
            unlink(stale.c_str());
        G_debug(1, "removed %s, left by process %d", stale.c_str(), static_cast<int>(pid));
    }
    closedir(d);
}

/* A new temporary beside target (a file, or a directory when directory),
 * made exclusively and removed at a fatal error or signal. */
std::string make_temporary(const std::string &target, bool directory) {
    static std::atomic<unsigned long> counter{0};
    const fs::path t(target);
    const std::string dir = t.parent_path().string(), name = t.filename().string();
    remove_leftovers(dir, name);
    for (;;) {
        const std::string path = dir + "/." + name + kMarker + std::to_string(getpid()) + "-" +
                                 std::to_string(++counter) +
                                 (directory ? "" : t.extension().string());
        int made;
        if (directory) {
            made = mkdir(path.c_str(), 0700);
        } else {
            made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (made >= 0) close(made);
        }
        if (made >= 0) {
            remove_on_failure(path, directory);
            return path;
        }
        /* Taken (by an earlier process that had our pid): the next number. */
        if (errno != EEXIST) cannot_write(target, errno);
    }
}

/* The resolved target of path, fatal when it has none. */
std::string target_of(const std::string &path) {
    std::string target = resolved_target(path);
    if (target.empty()) {
        const std::string problem = output_problem(path, target);
        G_fatal_error("%s", problem.empty() ? path.c_str() : problem.c_str());
    }
    return target;
}

/* Syncs the whole file from, gives it its mode and renames it over to. */
void put_in_place(const std::string &from, const std::string &to, const std::string &target) {
    /* Something other than a file that took the name meanwhile stays. */
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        G_fatal_error(host_text("'%s' is not a regular file (a device, a FIFO or a socket), "
                                "which is never replaced; give a file name"),
                      to.c_str());
    if (int err = sync_to_disk(from)) cannot_write(target, err);
    if (chmod(from.c_str(), mode_for(to)) != 0) cannot_write(target, errno);
    if (rename(from.c_str(), to.c_str()) != 0) cannot_write(target, errno);
}

}  // namespace

std::string outputs_problem(const std::vector<std::string> &outputs,
                            const std::vector<std::string> &inputs) {
    std::vector<std::pair<std::string, std::string>> seen;  // output, its target
    for (const std::string &output : outputs) {
        const std::string target = resolved_target(output);
        std::string problem = output_problem(output, target);
        if (!problem.empty()) return problem;
        struct stat out_st;
        const bool exists = stat(output.c_str(), &out_st) == 0;
        for (const std::string &input : inputs) {
            struct stat in_st;
            if (exists && stat(input.c_str(), &in_st) == 0 && same_file(in_st, out_st))
                return format(host_text("'%s' is the input file '%s' itself (the same file, "
                                        "through a link or not); give another output file"),
                              output.c_str(), input.c_str());
        }
        for (const auto &[other, other_target] : seen) {
            struct stat other_st;
            const bool same = exists && stat(other.c_str(), &other_st) == 0
                                  ? same_file(out_st, other_st)
                                  : target == other_target;
            if (same && other == output)
                return format(host_text("'%s' would be written twice; give each output a name "
                                        "of its own"),
                              output.c_str());
            if (same)
                return format(host_text("'%s' and '%s' are the same file; give each output a "
                                        "name of its own"),
                              other.c_str(), output.c_str());
        }
        seen.emplace_back(output, target);
    }
    return std::string();
}

WholeFile::WholeFile(const std::string &target)
    : target_(target_of(target)), temporary_(make_temporary(target_, false)) {}

WholeFile::~WholeFile() {
    if (committed_) return;
    unlink(temporary_.c_str());
    forget_scratch_file(temporary_);
}

void WholeFile::commit() {
    put_in_place(temporary_, target_, target_);
    committed_ = true;
    forget_scratch_file(temporary_);
    sync_directory(fs::path(target_).parent_path().string(), target_);
}

WholeFiles::WholeFiles(const std::string &target, std::vector<std::string> inputs)
    : target_(target_of(target)),
      building_(make_temporary(target_, true)),
      inputs_(std::move(inputs)) {}

WholeFiles::~WholeFiles() {
    if (committed_) return;
    remove_tree(&building_);
    forget_scratch_file(building_);
}

std::string WholeFiles::path_of_target() const {
    return building_ + "/" + fs::path(target_).filename().string();
}

void WholeFiles::commit() {
    const fs::path dir = fs::path(target_).parent_path();
    const std::string main = fs::path(target_).filename().string();
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(building_, ec))
        if (entry.path().filename() != main) names.push_back(entry.path().filename().string());
    if (ec) cannot_write(target_, ec.value());
    std::sort(names.begin(), names.end());
    /* The file named like the target last, so that whoever sees it sees
     * the files that go with it. */
    names.push_back(main);
    for (const std::string &name : names) {
        const std::string to = (dir / name).string();
        if (name != main) {
            const std::string problem = outputs_problem({to}, inputs_);
            if (!problem.empty()) G_fatal_error("%s", problem.c_str());
        }
        put_in_place(building_ + "/" + name, to, target_);
    }
    sync_directory(dir.string(), target_);
    committed_ = true;
    forget_scratch_file(building_);
    rmdir(building_.c_str());
}

}  // namespace lookout
