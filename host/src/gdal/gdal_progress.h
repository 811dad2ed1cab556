/*
 * GDAL progress reported as the host's percentages.
 */
#pragma once

namespace lookout {

/* The closure of gdal_progress: one per progress report. */
struct GdalProgress {
    long last = -1; /* last thousandth passed on */
};

/* A GDALProgressFunc; its closure is a GdalProgress.  GDAL may report the
 * same point more than once; only progress forward reaches G_percent, so
 * that 100% is printed once. */
int gdal_progress(double done, const char *message, void *closure);

}  // namespace lookout
