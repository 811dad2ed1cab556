/*
 * GDAL progress reported as the host's percentages.
 */
#include "gdal/gdal_progress.h"

#include "lookout/gis.h"

namespace lookout {

int gdal_progress(double done, const char *, void *closure) {
    auto *state = static_cast<GdalProgress *>(closure);
    long n = static_cast<long>(done * 1000.0 + 0.5);
    if (n > state->last) {
        state->last = n;
        G_percent(n, 1000, 5);
    }
    return 1;
}

}  // namespace lookout
