/*
 * The sight core's sources, sink and feedback over the host: elevation and
 * pattern windows read from open maps, result rows written into an open
 * map, progress as the host's percentages, messages and debug lines as the
 * host's.
 */
#pragma once

#include <lookout/raster.h>

#include "feedback.h"
#include "mode_table.h"
#include "run_io.h"

/* The host's type of the mode's cells. */
RASTER_MAP_TYPE map_type(core::CellType type);

class MapElevation : public core::ElevationSource {
public:
    explicit MapElevation(int fd) : fd_(fd) {}
    void read(const core::Window &w, float *cells) override;

private:
    int fd_;
};

class MapPattern : public core::PatternSource {
public:
    explicit MapPattern(int fd) : fd_(fd) {}
    void read(const core::Window &w, int32_t *cells) override;

private:
    int fd_;
};

/* Rows into a new map of the mode's type. */
class MapRows : public core::RowSink {
public:
    MapRows(int fd, core::CellType type) : fd_(fd), type_(map_type(type)) {}
    void put(const core::ResultRow &row) override;

private:
    int fd_;
    RASTER_MAP_TYPE type_;
};

/* Progress as G_percent reports it, in `steps` steps of which every
 * `step_percent` % is printed: a step once, however often it comes, and
 * step 0 only when from_zero. */
class HostFeedback : public core::Feedback {
public:
    explicit HostFeedback(long steps = 16, int step_percent = 5, bool from_zero = false)
        : steps_(steps), step_percent_(step_percent), reported_(from_zero ? -1 : 0) {}
    bool progress(double fraction) override;
    void message(const std::string &text) override;
    void debug(int level, const std::string &text) override;

private:
    long steps_;
    int step_percent_;
    long reported_;
};
