/*
 * Failures that C++ reports by throwing and nobody catches: an exhausted
 * memory or thread limit, say, deep in a library.  Left alone they abort the
 * process with no message and leave its scratch files behind; here they end
 * it as every other failure does, with one ERROR line, the error handlers
 * and the scratch files removed, and exit status 1.
 */
#include <exception>
#include <new>
#include <system_error>

#include "gis/host_messages.h"
#include "lookout/gis.h"

namespace {

[[noreturn]] void on_terminate() {
    /* An exception that found no handler arrives here as the current one. */
    if (std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc &) {
            G_fatal_error("%s", lookout::host_text("Out of memory"));
        } catch (const std::system_error &e) {
            G_fatal_error(lookout::host_text("The system refused a resource: %s"), e.what());
        } catch (const std::exception &e) {
            G_fatal_error(lookout::host_text("Cannot go on: %s"), e.what());
        } catch (...) {
        }
    }
    G_fatal_error("%s", lookout::host_text("Cannot go on: internal error (the program was ended "
                                           "without a reason)"));
}

}  // namespace

namespace lookout {

void end_uncaught_failures_as_errors() { std::set_terminate(on_terminate); }

}  // namespace lookout
