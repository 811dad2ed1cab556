/*
 * The descriptors of open maps: small integers naming a map being read or a
 * map being written, as the raster library's C interface hands them out.
 */
#pragma once

#include <memory>

#include "raster/map_reader.h"
#include "raster/map_writer.h"

namespace lookout {

struct OpenMap {
    std::unique_ptr<MapReader> reader; /* exactly one of the two is set */
    std::unique_ptr<MapWriter> writer;
};

/* A descriptor for the map, the lowest one free. */
int add_open_map(OpenMap map);
/* The map of fd; fatal error, naming the caller, for a descriptor that is
 * not open. */
OpenMap &open_map(int fd, const char *caller);
MapReader &open_reader(int fd, const char *caller);
MapWriter &open_writer(int fd, const char *caller);
/* Takes the map out of the table, leaving fd free. */
OpenMap take_open_map(int fd, const char *caller);

}  // namespace lookout
