/*
 * One sector for the fast engine: its geometry (the same table and scan
 * bounds as the sector scan) and the decision of every point in it.
 *
 * In sector-local coordinates a point is (a, b): a counts cells along the
 * sector's primary axis, b along its secondary axis, both from the observer.
 * The sector list runs a from far to near, and within a column b from the
 * slope_2 side to the slope_1 side; a point can be hidden only by points
 * after it.  So the sweep goes the other way: columns outwards, asking each
 * point against the horizon of the columns already swept, then adding the
 * column's own pieces.
 */
#pragma once

#include <cstdint>

#include "terrain.h"

namespace fast {

/* Result states, or-ed together per cell over the sectors that hold it. */
enum : uint8_t { reached_visible = 1, reached_hidden = 2 };

struct SectorGeometry {
    int segment_no = 0, quadrant = 0;
    int sign_on_x = 0, sign_on_y = 0, flip = 0;
    int xmax = 0, ymax = 0; /* xmax already capped where slope_1 is not 0 */
    double slope_1 = 0.0, slope_2 = 0.0;

    static SectorGeometry make(int segment_no, int nrows, int ncols, int row_viewpt,
                               int col_viewpt);

    int lower(int a) const { return static_cast<int>(a * slope_1 + 0.9); }
    int upper(int a) const {
        const int u = static_cast<int>(a * slope_2);
        return ymax <= u ? ymax : u;
    }
    /* The cell offset (x east, y north) of local (a, b). */
    void offset(int a, int b, int &x, int &y) const {
        x = sign_on_x * (flip ? b : a);
        y = sign_on_y * (flip ? a : b);
    }
    /* Whether the orientation grows with b. */
    bool orientation_rises() const { return (quadrant % 2 == 1) == (flip == 0); }
};

/* Decides the points of one of `wedges` equal slices of the sector (by the
 * slope b/a) and or-s their states into state[] (one byte per cell of the
 * region, row-major).  Slices are independent: a point can only be hidden by
 * blockers within about a cell of its ray, which the slice sweeps along. */
void decide_sector(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                   uint8_t *state);

}  // namespace fast
