/*
 * Files that commands write outside the workspace (exports, run's result,
 * pictures and their world files, pairs tables): the checks every output
 * passes before any cell is read, and writing each whole or not at all.
 *
 * A link at an output's path is followed: the file it names is the one
 * replaced (a dangling link is itself replaced).
 */
#pragma once

#include <string>
#include <vector>

namespace lookout {

/* Why the outputs cannot be written, or "" when they can; every output is
 * checked, the first problem is told (translated, naming the path).  Each
 * output must be a regular file or not exist; it must not be (same device
 * and inode, through any link) one of the inputs or another of the outputs,
 * nor a file inside a mapset of any workspace (or a workspace's own files);
 * its directory must exist and take new files.  Inputs that do not exist
 * are passed over. */
std::string outputs_problem(const std::vector<std::string> &outputs,
                            const std::vector<std::string> &inputs = {});

/* A file written whole or not at all.  It is written at path(), a new
 * temporary file in the target's directory (made exclusively, ending in the
 * target's extension, since GDAL drivers go by it), and commit() puts it in
 * place.  Until then the target is as it was, and the temporary is removed
 * by the destructor, a fatal error, SIGINT, SIGTERM or SIGHUP; temporaries
 * that killed processes left beside the target are removed when the next
 * WholeFile is made there.  Fatal error, with the OS's reason, when the
 * temporary cannot be made. */
class WholeFile {
public:
    explicit WholeFile(const std::string &target);
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    /* Where to write: an empty file that exists (writers may truncate it,
     * or remove it and make it anew, as GDAL does). */
    const std::string &path() const { return temporary_; }
    /* The file replaced: the target, a link there followed. */
    const std::string &target() const { return target_; }

    /* Syncs the file, gives it the mode a new file gets (0666 less the
     * umask; a file replaced keeps its own), renames it over the target and
     * syncs the directory.  Fatal error, with the OS's reason and the target
     * left as it was, when any of it fails. */
    void commit();

private:
    std::string target_, temporary_;
    bool committed_ = false;
};

/* The same for a format that writes several files (a GDAL export): they are
 * written in path(), a new hidden directory beside the target, under the
 * target's name (path_of_target() there), so that the files that go with it
 * are named rightly.  commit() moves each file into the target's directory,
 * the one named like the target last, after checking each as
 * outputs_problem does (against inputs).  Removal and clean-up as for
 * WholeFile. */
class WholeFiles {
public:
    explicit WholeFiles(const std::string &target, std::vector<std::string> inputs = {});
    ~WholeFiles();
    WholeFiles(const WholeFiles &) = delete;
    WholeFiles &operator=(const WholeFiles &) = delete;

    const std::string &path() const { return building_; }
    /* The file to write in path(), named like the target. */
    std::string path_of_target() const;
    const std::string &target() const { return target_; }

    void commit();

private:
    std::string target_, building_;
    std::vector<std::string> inputs_;
    bool committed_ = false;
};

}  // namespace lookout
