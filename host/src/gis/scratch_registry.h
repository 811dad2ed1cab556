/*
 * Half-made files outside the scratch directory (files written whole beside
 * their targets, and the directories they are built in) that go as scratch
 * files go: at a fatal error, or at SIGINT, SIGTERM or SIGHUP.
 */
#pragma once

#include <string>

namespace lookout {

/* path (a directory and all in it, when tree) is removed when this process
 * ends through a fatal error or one of those signals, until
 * forget_scratch_file(path) is called. */
void remove_on_failure(const std::string &path, bool tree);

}  // namespace lookout
