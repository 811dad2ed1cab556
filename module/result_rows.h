/*
 * What the result map holds, row by row, from the result codes the engines
 * leave (0.0 never reached, 1.0 hidden or excluded, 180.0 the observer's
 * cell, else the viewing angle of a visible cell): in angle mode the angles
 * with every other cell null; in binary mode 1 visible, 0 hidden within
 * reach, null elsewhere.  Cells outside the run's limits are null in every
 * mode; in height mode the height above its ground that a target needs to
 * be seen, 0 where it is seen already.
 */
#pragma once

#include <cstdint>

#include <lookout/raster.h>

#include "sight_run.h"

/* The cells of one result row that an engine decided: region row row,
 * columns first_col to first_col + cols - 1, with their codes, their
 * elevations and (with a pattern) whether the pattern leaves them out. */
struct CodedRow {
    int row = 0;
    int first_col = 0, cols = 0;
    const FCELL *codes = nullptr;
    const FCELL *ground = nullptr;
    const uint8_t *excluded = nullptr; /* null without a pattern */
    /* In the height mode: the height each hidden cell's target needs, as
     * float bits (infinity where no height will do). */
    const uint32_t *needed = nullptr;
};

/* The map's cell type for the run's mode. */
RASTER_MAP_TYPE result_map_type(const SightRun &run);

/* Whether a run changes anything beyond the plain angle map's conversion:
 * without, unseen_cells_to_null is the whole story and the inputs other
 * than the codes are not read. */
bool result_needs_cells(const SightRun &run);

/* The values of the coded cells into out (cols cells of the map's type). */
void result_values(const SightRun &run, const CodedRow &in, void *out);
