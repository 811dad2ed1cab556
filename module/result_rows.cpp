/* The result map's values from the engines' result codes. */
#include "result_rows.h"

#include <cmath>
#include <cstring>

#include "result_codes.h"
#include "sight_geometry.h"

namespace {

/* Whether a cell at offset (x, y) from the observer, with viewing angle
 * code, lies outside the run's limits.  The observer's own cell never does. */
bool outside_limits(const SightRun &run, int x, int y, FCELL code) {
    if (x == 0 && y == 0) return false;
    if (run.min_dist > 0.0) {
        const double kk = sight::squared_cell_ratio(run.ns_res, run.ew_res);
        if (sight::cell_distance(x, y, kk, run.ns_res) < run.min_dist) return true;
    }
    if (run.azimuth_limited) {
        /* Clockwise from grid north, in map units so that oblong cells
         * point the right way. */
        double azimuth = std::atan2(x * run.ew_res, y * run.ns_res) * 180.0 / M_PI;
        if (azimuth < 0.0) azimuth += 360.0;
        const bool inside = run.azimuth_from <= run.azimuth_to
                                ? azimuth >= run.azimuth_from && azimuth <= run.azimuth_to
                                : azimuth >= run.azimuth_from || azimuth <= run.azimuth_to;
        if (!inside) return true;
    }
    if (run.vertical_limited && !(code >= run.vertical_low && code <= run.vertical_high))
        return true;
    return false;
}

/* The viewing angle of the target of the cell at offset (x, y). */
FCELL viewing_angle(const SightRun &run, int x, int y, FCELL ground) {
    const double kk = sight::squared_cell_ratio(run.ns_res, run.ew_res);
    return sight::visible_code(sight::inclination(
        ground, run.tgt_elev, sight::cell_distance(x, y, kk, run.ns_res), sight::sight_of(run)));
}

bool has_limits(const SightRun &run) {
    return run.min_dist > 0.0 || run.azimuth_limited || run.vertical_limited;
}

}  // namespace

RASTER_MAP_TYPE result_map_type(const SightRun &run) {
    return run.mode == SightRun::Mode::binary ? CELL_TYPE : FCELL_TYPE;
}

bool result_needs_cells(const SightRun &run) {
    return run.mode != SightRun::Mode::angle || has_limits(run);
}

void result_values(const SightRun &run, const CodedRow &in, void *out) {
    const int y = run.row_viewpt - in.row;
    if (run.mode != SightRun::Mode::angle) {
        const bool binary = run.mode == SightRun::Mode::binary;
        for (int i = 0; i < in.cols; ++i) {
            const FCELL code = in.codes[i];
            const int x = in.first_col + i - run.col_viewpt;
            const bool observer = x == 0 && y == 0;
            /* Hidden or visible, unless never reached, left out by the
             * pattern, or without ground to see. */
            const bool decided =
                observer || (code != sight::unreached_code && !std::isnan(in.ground[i]) &&
                             !(in.excluded && in.excluded[i]));
            const bool hidden = code == sight::hidden_code;
            float needed = 0.0f;
            if (!binary && hidden) std::memcpy(&needed, &in.needed[i], sizeof needed);
            bool shown = decided && std::isfinite(needed);
            if (shown && has_limits(run)) {
                /* A hidden cell's viewing angle is not in its code. */
                const FCELL angle =
                    hidden && run.vertical_limited ? viewing_angle(run, x, y, in.ground[i]) : code;
                shown = !outside_limits(run, x, y, angle);
            }
            if (binary) {
                CELL *cells = static_cast<CELL *>(out);
                if (shown)
                    cells[i] = hidden ? 0 : 1;
                else
                    Rast_set_null_value(&cells[i], 1, CELL_TYPE);
            } else {
                FCELL *heights = static_cast<FCELL *>(out);
                if (shown)
                    heights[i] = needed;
                else
                    Rast_set_null_value(&heights[i], 1, FCELL_TYPE);
            }
        }
        return;
    }
    FCELL *values = static_cast<FCELL *>(out);
    for (int i = 0; i < in.cols; ++i) values[i] = in.codes[i];
    unseen_cells_to_null(values, in.cols);
    if (!has_limits(run)) return;
    /* Only the cells still shown can be turned null: most are null already. */
    for (int i = 0; i < in.cols; ++i)
        if (!std::isnan(values[i]) &&
            outside_limits(run, in.first_col + i - run.col_viewpt, y, in.codes[i]))
            Rast_set_null_value(&values[i], 1, FCELL_TYPE);
}
