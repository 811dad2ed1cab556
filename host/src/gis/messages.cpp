/*
 * Messages to stderr: errors (which end the process, or, for a harness
 * that feeds one process many inputs, are thrown), warnings, plain,
 * important and verbose messages, debug lines, and the error handlers run
 * before a fatal error ends the process.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "gis/host_messages.h"
#include "lookout/gis.h"

namespace lookout {

namespace {

std::atomic<int> verbosity{kStandard};
std::atomic<int> debug_level{0};
thread_local int fatal_errors_throw = 0;

struct ErrorHandler {
    void (*func)(void *);
    void *closure;
};

std::mutex handlers_lock;
std::vector<ErrorHandler> &error_handlers() {
    static std::vector<ErrorHandler> handlers;
    return handlers;
}

/* One write per message, so that lines of several threads never mix. */
void print_line(const std::string &prefix, const std::string &text) {
    std::string line = prefix + text + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

}  // namespace

FatalErrorsThrow::FatalErrorsThrow() { ++fatal_errors_throw; }
FatalErrorsThrow::~FatalErrorsThrow() { --fatal_errors_throw; }

void set_verbosity(int level) { verbosity = level; }
void set_debug_level(int level) { debug_level = level; }

std::string vformat(const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

}  // namespace lookout

using namespace lookout;

int G_verbose(void) { return verbosity; }

void G_set_verbose(int level) { set_verbosity(level); }

void G_message(const char *fmt, ...) {
    if (verbosity < kStandard) return;
    va_list ap;
    va_start(ap, fmt);
    print_line("", vformat(fmt, ap));
    va_end(ap);
}

void G_verbose_message(const char *fmt, ...) {
    if (verbosity < kVerbose) return;
    va_list ap;
    va_start(ap, fmt);
    print_line("", vformat(fmt, ap));
    va_end(ap);
}

void G_warning(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_line(host_text("WARNING: "), vformat(fmt, ap));
    va_end(ap);
}

void G_debug(int level, const char *fmt, ...) {
    int shown = debug_level;
    if (level > shown) return;
    va_list ap;
    va_start(ap, fmt);
    print_line(format("D%d/%d: ", level, shown), vformat(fmt, ap));
    va_end(ap);
}

void G_add_error_handler(void (*func)(void *), void *closure) {
    std::lock_guard<std::mutex> guard(handlers_lock);
    error_handlers().push_back({func, closure});
}

void G_remove_error_handler(void (*func)(void *), void *closure) {
    std::lock_guard<std::mutex> guard(handlers_lock);
    auto &handlers = error_handlers();
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if (it->func == func && it->closure == closure) {
            handlers.erase(std::next(it).base());
            return;
        }
    }
}

void G_fatal_error(const char *fmt, ...) {
    /* A handler that fails, or a second thread failing at the same time,
     * must not run the handlers again: it reports and leaves at once. */
    static std::atomic<bool> ending{false};

    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (fatal_errors_throw > 0) throw FatalError(text);
    print_line(host_text("ERROR: "), text);

    if (!ending.exchange(true)) {
        std::vector<ErrorHandler> handlers;
        {
            std::lock_guard<std::mutex> guard(handlers_lock);
            handlers = error_handlers();
        }
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) it->func(it->closure);
    }
    remove_own_scratch_files();
    fflush(stdout);
    /* _exit, not exit: other threads may still be running, and static
     * destructors (GDAL's among them) must not run under their feet. */
    _exit(1);
}
