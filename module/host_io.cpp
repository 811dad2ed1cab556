/*
 * Hands result rows, progress and text straight to the host library; the only state that changes
 * is the last progress step reported.
 */
#include "host_io.h"

#include <cmath>

#include <lookout/gis.h>

RASTER_MAP_TYPE map_type(core::CellType type) {
    return type == core::CellType::int32 ? CELL_TYPE : FCELL_TYPE;
}

void MapRows::put(const core::ResultRow &row) {
    Rast_put_row_part(fd_, row.cells, row.first_col, row.cols, type_);
}

bool HostFeedback::progress(double fraction) {
    const long step = std::lround(fraction * steps_);
    // With 16 steps, 0.5 gives step 8; 0.52 (8.32) rounds to 8 again and is dropped, as is any
    // lower fraction.
    if (step > reported_) G_percent(reported_ = step, steps_, step_percent_);
    return true;
}

void HostFeedback::message(const std::string &text) { G_message("%s", text.c_str()); }

void HostFeedback::debug(int level, const std::string &text) { G_debug(level, "%s", text.c_str()); }
