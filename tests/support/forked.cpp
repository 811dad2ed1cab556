// Child processes with captured output for tests.
#include "forked.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

namespace {

// Files rather than pipes: a chatty child can never block on a full pipe.
std::string read_all(FILE *f) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, and both share one file offset, so
    // reading starts at the end of the output unless it is rewound.
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

}  // namespace

void limit_file_size(long bytes) {
    // An ignored signal stays ignored across exec, as does the limit set below, so a program
    // started by this process also sees EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
}

void limit_stack_size(long bytes) {
    struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(RLIMIT_STACK, &limit) != 0) abort();
}

ChildResult run_in_child(const std::function<int()> &body) {
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (!out || !err) abort();
    // Text still buffered at fork would be copied into the child, which would then flush it into
    // its captured output as well.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the test process; stdio is
        // not flushed either, hence the two calls above.
        _exit(rc);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildResult result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
}
