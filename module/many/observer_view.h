/*
 * One observer's line of sight over its window, as lookout's map has it
 * there (every cell outside the window is null), from the fast engine: in
 * binary mode, as many observers see it, 1 visible, 0 hidden, null beyond
 * reach or on null ground.  The caller fills the window's elevations from
 * wherever the grid lives.
 */
#pragma once

#include <cstdint>
#include <vector>

#include <lookout/raster.h>

#include "fast/engine.h"
#include "sight_run.h"

namespace many {

class ObserverView {
public:
    /* run: the observer's run with its eye set. */
    explicit ObserverView(const SightRun &run);

    const fast::Window &window() const { return terrain_.window; }
    /* The window's cells, row-major, to be filled before decide(). */
    float *elevations() { return terrain_.elev.data(); }

    /* Decides every cell of the window. */
    void decide();
    /* The view as the run's result map has it (result_map_type), the
     * window's cells row-major. */
    void result_cells(void *out) const;
    /* Whether the point target_height above the ground of region cell
     * (row, col) is seen: lookout's binary map of this observer with
     * tgt_elev=target_height has 1 there (a run in binary mode). */
    bool sees(int row, int col, double target_height);

private:
    fast::Terrain terrain_;
    fast::StateGrid state_;
    fast::GridBuffer<uint32_t> needed_; /* in the height mode */
    /* The states for another target height than the run's, the last one
     * asked for. */
    double other_height_ = 0.0;
    fast::StateGrid other_state_;
};

/* Bytes one view of that window needs while it is worked on (elevations,
 * states, result cells, a second set of states for other targets, and in
 * the height mode the heights). */
double view_bytes(const SightRun &run);

}  // namespace many
