// Runs a piece of a test in a child process of its own, for what ends a
// process (fatal errors, signals, --help) or leaves process-wide state behind
// (the parser's options), with its stdout and stderr captured.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out, err;
};

// body's return value becomes the child's exit status.
ChildResult run_in_child(const std::function<int()> &body);

// For a child standing in for a full disk: files of this process (and of
// the programs it runs) cannot grow beyond bytes; a write past that fails
// with EFBIG instead of ending the process by SIGXFSZ.
void limit_file_size(long bytes);

// For a child standing in for an exhausted thread limit: every new thread's
// stack (of this process and the programs it runs) takes bytes, which, made
// large enough, no thread can have.  Async-signal-safe.
void limit_stack_size(long bytes);
