/*
 * Reads two environment variables over the struct's defaults; unset or empty keeps the default,
 * and a bad value is a fatal error.
 */
#include "engine_choice.h"

#include <cstdlib>
#include <cstring>

#include <lookout/gis.h>
#include <lookout/strict_number.h>

EngineChoice choose_engine() {
    EngineChoice choice;
    const char *engine = getenv("LOOKOUT_ENGINE");

    if (engine != NULL && *engine != '\0') {
        if (strcmp(engine, "reference") == 0)
            choice.reference = true;
        else if (strcmp(engine, "fast") != 0)
            G_fatal_error(_("LOOKOUT_ENGINE must be \"fast\" or \"reference\", not \"%s\""),
                          engine);
    }

    const char *threads = getenv("LOOKOUT_THREADS");
    // An explicit 0 is refused, though the default 0 stands for one thread per core.
    if (threads != NULL && *threads != '\0' &&
        (!lookout::parse_strict_int(threads, choice.threads) || choice.threads < 1))
        G_fatal_error(_("LOOKOUT_THREADS must be a positive integer, not \"%s\""), threads);
    return choice;
}
