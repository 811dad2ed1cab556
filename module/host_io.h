/*
 * The sight core's sources, sink and feedback over the host: elevation and
 * pattern windows read from open maps, result rows written into an open
 * map, progress as the host's percentages, messages and debug lines as the
 * host's.
 */
#pragma once

#include <type_traits>

#include <lookout/raster.h>

#include "feedback.h"
#include "mode_table.h"
#include "run_io.h"

/* The host's type of the mode's cells. */
RASTER_MAP_TYPE map_type(core::CellType type);

/* Windows of an open map, as the source's cells: FCELL for elevations,
 * CELL for a pattern. */
template <class Cell>
class MapWindows : public core::WindowSource<Cell> {
public:
    explicit MapWindows(int fd) : fd_(fd) {}
    void read(const core::Window &w, Cell *cells) override {
        Rast_get_window_rows(fd_, cells, w.first_row, w.rows, w.first_col, w.cols,
                             std::is_same<Cell, float>::value ? FCELL_TYPE : CELL_TYPE);
    }

private:
    int fd_;
};
using MapElevation = MapWindows<float>;
using MapPattern = MapWindows<int32_t>;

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
