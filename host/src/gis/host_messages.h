/*
 * The host's own side of messages: the verbosity and debug level that
 * start-up and the parser set, printf-style formatting into std::string, and
 * the host's translated texts.
 */
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace lookout {

/* Verbosity levels: --quiet, the default, --verbose. */
constexpr int kQuiet = 0;
constexpr int kStandard = 2;
constexpr int kVerbose = 3;

void set_verbosity(int level);
void set_debug_level(int level);

std::string vformat(const char *fmt, va_list ap);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* A text of the host itself, translated in the host's own text domain. */
const char *host_text(const char *msgid);

/* Removes this process's scratch files; async-signal-safe. */
void remove_own_scratch_files();

/* For harnesses that feed one process many inputs (the fuzz targets):
 * while one of these lives, a fatal error on its thread throws FatalError
 * with the message instead of ending the process; nothing is printed, no
 * error handler runs and no scratch file is removed (what unwinds the stack
 * removes its own). */
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
class FatalErrorsThrow {
public:
    FatalErrorsThrow();
    ~FatalErrorsThrow();
    FatalErrorsThrow(const FatalErrorsThrow &) = delete;
    FatalErrorsThrow &operator=(const FatalErrorsThrow &) = delete;
};

/* From now on an exception that nobody catches is a fatal error. */
void end_uncaught_failures_as_errors();

}  // namespace lookout
