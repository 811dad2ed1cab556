/*
 * The result map's cells of one row of the fast engine's window, from the
 * states decide() left: what lookout writes there, and what every other
 * program that runs the fast engine takes one observer's view from.
 */
#pragma once

#include <cstdint>

#include <lookout/raster.h>

#include "fast/engine.h"

/* Region row row (inside the window): the window's columns of it, as codes
 * (codes: window.cols cells; the observer's cell marked) and, when the run
 * needs more than the plain angles (result_needs_cells), as the values of
 * the result map's type in values (window.cols cells of that type).
 * Returns the row as the result map takes it: values, or else codes with
 * the unseen cells made null.  needed: the heights decide() found, for the
 * height mode. */
const void *window_row(const fast::Terrain &t, const fast::StateGrid &state, int row, FCELL *codes,
                       void *values, const fast::GridBuffer<uint32_t> *needed = nullptr);
