// Child processes that run to the end even when the user interrupts: while
// one runs, SIGINT, SIGTERM and SIGHUP sent to this process are passed on
// to it, and this process stays to clean up after it.  A child never
// outlives this process: when it ends, even by SIGKILL, the child gets
// SIGTERM.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lookout::ws {

// Runs job in a forked copy of this process and returns its exit status:
// job's result, 1 after a fatal error, 128 + N when signal N ended it.
int run_in_child(const std::function<int()> &job);

// Changes to the environment of a program: a variable given a value is set
// to it, one given none is removed.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// Runs program with args (args[0] its name), in this process's environment
// with env's changes, and returns its exit status, or 128 + N when signal N
// ended it.
int run_program(const std::string &program, const std::vector<std::string> &args,
                const EnvironmentChanges &env = {});

}  // namespace lookout::ws
