/*
 * Progress of long runs as percentages on stderr: on a terminal one line
 * rewritten in place, otherwise (a log file, a pipe) one line per step.
 */
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "gis/host_messages.h"
#include "lookout/gis.h"

void G_percent(long n, long d, int s) {
    static std::mutex lock;
    static int last = -1; /* last percentage printed, -1 before the first */

    if (G_verbose() <= lookout::kQuiet) return;
    int step = s > 0 ? s : 1;
    long percent = d > 0 ? n * 100 / d : 100;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    int x = static_cast<int>(percent);

    std::lock_guard<std::mutex> guard(lock);
    /* Print on the first call and whenever x reaches the next multiple of
     * step past the last one printed. */
    bool due = last < 0 || x >= (last / step + 1) * step || x == 100;
    if (!due) return;
    bool terminal = isatty(STDERR_FILENO);
    std::string text;
    if (terminal)
        text = lookout::format("\r%4d%%", x) + (x == 100 ? "\n" : "");
    else
        text = lookout::format("%d%%\n", x);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    /* 100% closes this progress report; the next call starts a new one. */
    last = x == 100 ? -1 : x;
}
