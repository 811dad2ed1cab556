/* The result map's values from the engines' result codes. */
#include "result_values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "sight_geometry.h"

namespace core {

namespace {

bool has_limits(const SightRun &run) {
    return run.min_dist > 0.0 || run.azimuth_limited || run.vertical_limited;
}

/* Whether a cell at offset (x, y) from the observer, with viewing angle
 * code, lies outside the run's limits.  The observer's own cell never does. */
bool outside_limits(const SightRun &run, int x, int y, float code) {
    if (x == 0 && y == 0) return false;
    if (run.min_dist > 0.0) {
        const double ratio = sight::squared_cell_ratio(run.ns_res, run.ew_res);
        if (sight::cell_distance(x, y, ratio, run.ns_res) < run.min_dist) return true;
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
float viewing_angle(const SightRun &run, int x, int y, float ground) {
    const double ratio = sight::squared_cell_ratio(run.ns_res, run.ew_res);
    return sight::visible_code(sight::inclination(
        ground, run.tgt_elev, sight::cell_distance(x, y, ratio, run.ns_res), sight::sight_of(run)));
}

/* For every cell of the row, whether it is shown (decided, within the
 * limits, and with a finite needed height where the mode reads them) and
 * whether hidden: put(i, hidden, needed) for the shown, null(i) for the
 * others. */
template <class Put, class Null>
void decided_cells(const SightRun &run, const CodedRow &in, bool heights, Put put, Null null) {
    const int y = run.row_viewpt - in.row;
    for (int i = 0; i < in.cols; ++i) {
        const float code = in.codes[i];
        const int x = in.first_col + i - run.col_viewpt;
        const bool observer = x == 0 && y == 0;
        /* Hidden or visible, unless never reached, left out by the
         * pattern, or without ground to see. */
        const bool decided =
            observer || (code != sight::unreached_code && !std::isnan(in.ground[i]) &&
                         !(in.excluded && in.excluded[i]));
        const bool hidden = code == sight::hidden_code;
        float needed = 0.0f;
        if (heights && hidden) std::memcpy(&needed, &in.needed[i], sizeof needed);
        bool shown = decided && std::isfinite(needed);
        if (shown && has_limits(run)) {
            /* A hidden cell's viewing angle is not in its code. */
            const float angle =
                hidden && run.vertical_limited ? viewing_angle(run, x, y, in.ground[i]) : code;
            shown = !outside_limits(run, x, y, angle);
        }
        if (shown)
            put(i, hidden, needed);
        else
            null(i);
    }
}

}  // namespace

float null_float32() { return std::numeric_limits<float>::quiet_NaN(); }

void unseen_cells_to_null(float *codes, int cols) {
    for (int col = 0; col < cols; col++)
        if (codes[col] == sight::hidden_code || codes[col] == sight::unreached_code)
            codes[col] = null_float32();
}

bool result_needs_cells(const SightRun &run) { return run.mode != Mode::angle || has_limits(run); }

void angle_values(const SightRun &run, const CodedRow &in, void *out) {
    float *values = static_cast<float *>(out);
    if (values != in.codes) std::memcpy(values, in.codes, sizeof(float) * in.cols);
    unseen_cells_to_null(values, in.cols);
    if (!has_limits(run)) return;
    /* Only the cells still shown can be turned null: most are null already. */
    const int y = run.row_viewpt - in.row;
    for (int i = 0; i < in.cols; ++i)
        if (!std::isnan(values[i]) &&
            outside_limits(run, in.first_col + i - run.col_viewpt, y, in.codes[i]))
            values[i] = null_float32();
}

void binary_values(const SightRun &run, const CodedRow &in, void *out) {
    int32_t *cells = static_cast<int32_t *>(out);
    decided_cells(
        run, in, false, [&](int i, bool hidden, float) { cells[i] = hidden ? 0 : 1; },
        [&](int i) { cells[i] = null_int32; });
}

void height_values(const SightRun &run, const CodedRow &in, void *out) {
    float *heights = static_cast<float *>(out);
    decided_cells(
        run, in, true, [&](int i, bool, float needed) { heights[i] = needed; },
        [&](int i) { heights[i] = null_float32(); });
}

void dem_values(const SightRun &run, const CodedRow &in, void *out) {
    float *elevations = static_cast<float *>(out);
    decided_cells(
        run, in, true,
        [&](int i, bool, float needed) {
            elevations[i] =
                static_cast<float>(static_cast<double>(in.ground[i]) + static_cast<double>(needed));
        },
        [&](int i) { elevations[i] = null_float32(); });
}

}  // namespace core
