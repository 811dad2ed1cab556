/*
 * GDAL for a program that can start without it.  A program built to load
 * GDAL on demand (see host/gdal_on_demand/) calls it through trampolines,
 * and it is loaded on the first call; start_loading_gdal loads it on a
 * thread of its own from then on, so that the program's first steps, which
 * need no GDAL, run beside the 40-70 ms the dynamic linker takes for it and
 * its hundred-odd libraries.  In a program linked with GDAL it does nothing.
 */
#pragma once

namespace lookout {

void start_loading_gdal();

}  // namespace lookout
