/*
 * The descriptor table of open maps.
 */
#include "raster/open_maps.h"
#include "gis/host_messages.h"

#include <vector>

#include "lookout/gis.h"

namespace lookout {

namespace {

// Keeps open maps in one process-wide vector whose index is the descriptor. A slot with neither
// reader nor writer is free; lookups reject it and adding a map reuses it. The reader and writer
// lookups go through open_map, so the descriptor is checked before the direction.
std::vector<OpenMap> &table() {
    static std::vector<OpenMap> maps;
    return maps;
}

bool in_use(const OpenMap &m) { return m.reader || m.writer; }

}  // namespace

int add_open_map(OpenMap map) {
    std::vector<OpenMap> &maps = table();
    // With 0, 1 and 2 open and 1 then taken out, the next map gets 1.
    for (size_t fd = 0; fd < maps.size(); fd++)
        if (!in_use(maps[fd])) {
            maps[fd] = std::move(map);
            return static_cast<int>(fd);
        }
    maps.push_back(std::move(map));
    return static_cast<int>(maps.size() - 1);
}

// The reference lasts only until a map is added, since push_back may move the vector's elements.
OpenMap &open_map(int fd, const char *caller) {
    std::vector<OpenMap> &maps = table();
    if (fd < 0 || static_cast<size_t>(fd) >= maps.size() || !in_use(maps[static_cast<size_t>(fd)]))
        G_fatal_error(host_text("%s: %d is not an open raster map"), caller, fd);
    return maps[static_cast<size_t>(fd)];
}

MapReader &open_reader(int fd, const char *caller) {
    OpenMap &m = open_map(fd, caller);
    if (!m.reader)
        G_fatal_error(host_text("%s: raster map <%s> is open for writing, not reading"), caller,
                      m.writer->name().c_str());
    return *m.reader;
}

MapWriter &open_writer(int fd, const char *caller) {
    OpenMap &m = open_map(fd, caller);
    if (!m.writer)
        G_fatal_error(host_text("%s: raster map <%s> is open for reading, not writing"), caller,
                      m.reader->map().name.c_str());
    return *m.writer;
}

OpenMap take_open_map(int fd, const char *caller) {
    OpenMap taken = std::move(open_map(fd, caller));
    table()[static_cast<size_t>(fd)] = OpenMap{};
    return taken;
}

}  // namespace lookout
