/*
 * How many threads the tiles of map files are decoded and encoded on, by
 * GDAL and by the host's own tile reader alike.
 */
#pragma once

namespace lookout {

/* GDAL_NUM_THREADS from the environment when it is set (ALL_CPUS: the
 * usable cores), else every usable core the system gives a thread now;
 * at least 1.  Worked out once. */
int tile_threads();

}  // namespace lookout
