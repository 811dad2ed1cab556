// Child processes with signals passed on to them, that die with their
// parent.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <lookout/gis.h>

extern char **environ;

namespace lookout::ws {
namespace {

const int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kPassedOnCount = std::size(kPassedOn);

// The child that signals go to, and the last signal that came before the
// child was known.  Lock-free atomics, so that the handler may use them
// from any thread: blocking the signals covers only the thread that blocks
// them, and GDAL may have started others that then take the signal.
std::atomic<pid_t> signal_target{-1};
std::atomic<int> early_signal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Both this and release() write first and read second, so that a signal
// racing the start of the child reaches it at least once (twice does no
// harm).
void pass_on(int sig) {
    early_signal = sig;
    pid_t target = signal_target;
    if (target > 0) kill(target, sig);
}

// From construction on, the signals are passed on to the child once it is
// known (release()); restore() puts back what was there before.  They stay
// blocked in this thread until release(), which a forked child, with this
// one thread only, relies on: it restores the handlers before it unblocks
// them.
class SignalsPassedOn {
public:
    SignalsPassedOn() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kPassedOn) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &mask_);
        early_signal = 0;
        struct sigaction action {};
        action.sa_handler = pass_on;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kPassedOnCount; ++i) {
            sigaction(kPassedOn[i], nullptr, &previous_[i]);
            // A signal the user chose to ignore (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kPassedOn[i], &action, nullptr);
        }
    }
    ~SignalsPassedOn() { restore(); }
    SignalsPassedOn(const SignalsPassedOn &) = delete;
    SignalsPassedOn &operator=(const SignalsPassedOn &) = delete;

    const sigset_t &mask() const { return mask_; }

    void release(pid_t child) {
        signal_target = child;
        if (int sig = early_signal) kill(child, sig);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

    void restore() {
        if (restored_) return;
        restored_ = true;
        signal_target = -1;
        for (size_t i = 0; i < kPassedOnCount; ++i) sigaction(kPassedOn[i], &previous_[i], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    sigset_t mask_;
    struct sigaction previous_[kPassedOnCount];
    bool restored_ = false;
};

// In a child just forked from parent: when parent's forking thread ends, by
// SIGKILL too, this process gets SIGTERM, as if the user had interrupted it,
// so that it never works on for nobody.  The parent may have ended already,
// before this was set.  Async-signal-safe, for a child of a process that
// may have other threads.
void die_with_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) raise(SIGTERM);
}

int wait_for(pid_t pid, SignalsPassedOn &signals) {
    signals.release(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal passed on interrupts the wait; any other failure means
        // the child is not ours to wait for, which cannot happen here.
        if (errno != EINTR) {
            int err = errno;
            signals.restore();
            G_fatal_error(_("Cannot wait for process %d: %s"), static_cast<int>(pid),
                          std::strerror(err));
        }
    }
    signals.restore();
    const int result = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    // A signal that came as the child was ending, or after it ended, found
    // no child to end: it is this process's own, now that the handlers are
    // what they were (interrupted then, a run would go on to its next step
    // and finish as if nothing had been asked).
    if (int sig = early_signal; sig != 0 && result != 128 + sig) raise(sig);
    return result;
}

// This process's environment with the changes made, as "NAME=value".
std::vector<std::string> changed_environment(const EnvironmentChanges &changes) {
    std::vector<std::string> env;
    for (char **var = environ; *var; ++var) {
        const std::string entry = *var;
        if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto &[name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// Pointers to the words, null-terminated, for exec.
std::vector<char *> c_words(const std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (const std::string &word : words) pointers.push_back(const_cast<char *>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

int run_in_child(const std::function<int()> &job) {
    SignalsPassedOn signals;
    // Whatever is buffered must not be written twice, by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        signals.restore();
        G_fatal_error(_("Cannot start a process: %s"), std::strerror(err));
    }
    if (pid == 0) {
        die_with_parent(parent);
        signals.restore();
        int status = job();
        std::fflush(stdout);
        std::fflush(stderr);
        // As after a fatal error: no static destructors under the feet of
        // threads the job may have started.
        _exit(status);
    }
    return wait_for(pid, signals);
}

int run_program(const std::string &program, const std::vector<std::string> &args,
                const EnvironmentChanges &env) {
    // Made before the fork: the child may not allocate.
    const std::vector<std::string> environment = changed_environment(env);
    std::vector<char *> argv = c_words(args), envp = c_words(environment);

    // The child reports a failed exec through this pipe; a successful one
    // closes it unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        G_fatal_error(_("Cannot run %s: %s"), program.c_str(), std::strerror(errno));
    SignalsPassedOn signals;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: other threads of this
        // process may have held locks when it forked.
        die_with_parent(parent);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig : kPassedOn) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            if (now.sa_handler != SIG_IGN) sigaction(sig, &plain, nullptr);
        }
        sigprocmask(SIG_SETMASK, &signals.mask(), nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    int err = pid < 0 ? errno : 0;
    close(report[1]);
    if (pid > 0) {
        ssize_t got;
        while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (got != static_cast<ssize_t>(sizeof err)) err = 0;
    }
    close(report[0]);
    if (err != 0) {
        while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        signals.restore();
        G_fatal_error(_("Cannot run %s: %s"), program.c_str(), std::strerror(err));
    }
    return wait_for(pid, signals);
}

}  // namespace lookout::ws
