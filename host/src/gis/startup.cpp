/*
 * Start-up of every program: its name, the debug level, translation, uncaught
 * exceptions made fatal errors, the C library's heaps, and the removal of scratch files that killed
 * processes left in the mapset.  No workspace is needed here: --help and the
 * parser work without one, and the first call that needs the workspace says
 * how to make one.
 */
#include <malloc.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "gis/host_messages.h"
#include "gis/interned_text.h"
#include "lookout/gis.h"
#include "lookout/strict_number.h"
#include "lookout/workspace.h"

namespace {

const char *program_name = "lookout";

void read_debug_level() {
    const char *text = getenv("LOOKOUT_DEBUG");
    if (!text || !*text) return;
    int level = 0;
    if (lookout::parse_strict_int(text, level) && level >= 0)
        lookout::set_debug_level(level);
    else
        G_warning(lookout::host_text("LOOKOUT_DEBUG=%s is not a debug level (0, 1, 2, ...); "
                                     "debug output stays off"),
                  text);
}

}  // namespace

void G__gisinit(const char *, const char *pgm) {
    /* Every thread that allocates gets a heap of its own from the C
     * library, and keeps what it freed there: with a thread per core (the
     * engines', GDAL's decoders and encoders) that held about 45 MB of a
     * 4001² line of sight, a fifth of its memory.  Four heaps cost no time. */
    mallopt(M_ARENA_MAX, 4);
    /* Those heaps grow and shrink by what is asked at the time, each step a
     * change to the process's mappings that stops every thread on every
     * core (a 4001² line of sight on 15 threads made 167 of them): grown
     * 4 MB at a time, and kept that much when they shrink, they made 71,
     * and the run took 0.075 s instead of 0.082 s, with the same peak
     * memory (16 MB saved no more time and held 10 MB more in lookout-ws
     * run). */
    mallopt(M_TOP_PAD, 4 << 20);
    if (pgm && *pgm) {
        std::string name = pgm;
        program_name = lookout::intern(name.substr(name.rfind('/') + 1));
    }
    /* Only messages and characters follow the user's locale: numbers are
     * read and written the same everywhere. */
    setlocale(LC_MESSAGES, "");
    setlocale(LC_CTYPE, "");
    read_debug_level();
    lookout::end_uncaught_failures_as_errors();

    const char *mapset = getenv("LOOKOUT_MAPSET");
    std::string name = mapset && *mapset ? mapset : lookout::kBaseMapset;
    if (lookout::workspace_is_set() && lookout::mapset_exists(name))
        lookout::remove_stale_scratch();
}

const char *G_program_name(void) { return program_name; }
