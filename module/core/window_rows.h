/*
 * The result cells of one row of the fast engine's window, from the states
 * decide() left, as the run's mode has them.
 */
#pragma once

#include <cstdint>

#include "fast/engine.h"

namespace core {

/* Region row row (inside the window): the window's columns of it, as codes
 * (codes: window.cols cells; the observer's cell marked) and as the mode's
 * cells (values: window.cols cells of its type).  Returns the cells: values,
 * or, where the plain angle map's cells are the codes made null where
 * unseen and keep_codes is false, codes converted in place.  needed: the
 * heights decide() found, in the modes that need them. */
const void *window_row(const fast::Terrain &t, const fast::StateGrid &state, int row, float *codes,
                       void *values, const fast::GridBuffer<uint32_t> *needed, bool keep_codes);

}  // namespace core
