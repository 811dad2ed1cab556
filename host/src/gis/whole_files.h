/*
 * Workspace files (the coordinate system, a mapset's region) written whole:
 * a reader sees the earlier text or the new one, never a part, and no
 * planted link is ever written through.
 */
#pragma once

#include <sys/types.h>

#include <string>

namespace lookout {

/* Creates the file path, which must not exist yet, with text in it, synced
 * to disk: for files of a directory just made.  Fatal error (and no file
 * left) when it cannot. */
void write_new_file(const std::string &path, const std::string &text);

/* Replaces the file path of the current mapset with one holding text: the
 * text goes into a new scratch file, which is synced and renamed over path.
 * A link at path is replaced, not followed.  Fatal error, path left as it
 * was, when it cannot. */
void replace_file(const std::string &path, const std::string &text);

/* Syncs the file at path to disk; 0, or the errno when it cannot. */
int sync_to_disk(const std::string &path);

/* A new directory "<parent>/<prefix><pid>.<n>" (mode less the umask),
 * made exclusively, in which something is built to be renamed into place
 * when whole.  What processes that no longer exist left under the same
 * prefix is removed first.  Fatal error when it cannot be made. */
std::string make_building_dir(const std::string &parent, const std::string &prefix, mode_t mode);

/* Removes the directory tree at *(const std::string *)path; fit to be an
 * error handler (G_add_error_handler). */
void remove_tree(void *path);

/* Renames the file or directory from to to unless to exists; false with
 * errno set when it fails (EEXIST: the name is taken). */
bool rename_no_replace(const std::string &from, const std::string &to);

}  // namespace lookout
