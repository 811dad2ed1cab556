/*
 * The value functions of the result modes (mode_table.h): the engines'
 * result codes of a row (0.0 never reached, 1.0 hidden or excluded, 180.0
 * the observer's cell, else the viewing angle of a visible cell) turned into
 * the result map's cells.  Cells outside the run's limits are null in every
 * mode.
 */
#pragma once

#include <cstdint>

#include "mode_table.h"
#include "sight_run.h"

namespace core {

/* The null cells of the result types. */
constexpr int32_t null_int32 = INT32_MIN;
float null_float32();

/* 0.0 (never reached, -0.0 included) and 1.0 (hidden or excluded) become
 * null; every other value, NaN included, is kept. */
void unseen_cells_to_null(float *codes, int cols);

/* Whether a run changes anything beyond the plain angle map's conversion:
 * without, unseen_cells_to_null is the whole story and the inputs other
 * than the codes are not read. */
bool result_needs_cells(const SightRun &run);

/* The angles of visible cells, 180 at the observer, null elsewhere. */
void angle_values(const SightRun &run, const CodedRow &in, void *out);
/* 1 visible, 0 hidden within reach, null elsewhere. */
void binary_values(const SightRun &run, const CodedRow &in, void *out);
/* The height above its ground that a target needs to be seen, 0 where it
 * is seen; null beyond reach or where no height will do. */
void height_values(const SightRun &run, const CodedRow &in, void *out);
/* The elevation a target needs to reach to be seen: the ground plus that
 * height (added in 64 bits, rounded once to 32); null as in height_values. */
void dem_values(const SightRun &run, const CodedRow &in, void *out);

}  // namespace core
