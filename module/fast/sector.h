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

#include <atomic>
#include <cstdint>

#include "state_grid.h"
#include "terrain.h"

namespace fast {

/* A sector of the sight geometry as the fast engine walks it: local (a, b)
 * are the sector's primary and secondary counts. */
struct SectorGeometry {
    sight::Sector table;
    int quadrant = 0;
    int xmax = 0, ymax = 0; /* xmax already cut to the columns that hold cells */
    double slope_1 = 0.0, slope_2 = 0.0;

    static SectorGeometry make(int segment_no, const SightRun &run);

    int lower(int a) const { return sight::lower_limit_y(a, slope_1); }
    int upper(int a) const { return sight::upper_limit_y(a, slope_2, ymax); }
    /* The cell offset (x east, y north) of local (a, b). */
    void offset(int a, int b, int &x, int &y) const { sight::sector_offset(table, a, b, x, y); }
    /* Whether the orientation grows with b. */
    bool orientation_rises() const { return (quadrant % 2 == 1) == (table.flip == 0); }
    /* The orientation of local (a, b), negated where it falls as b grows,
     * so that the sweep's horizon always runs with b. */
    double rising_orientation(int a, int b) const;

    /* rising_orientation(a, b) for b from first to last into u[0...], to
     * within orientation_slack (horizon.h), most of them without an arc
     * tangent: columns from series_from_column on follow the steps from one
     * cell to the next by a series, started again from an exact orientation
     * every series_run cells so that its rounding (half a unit in the last
     * place of a sum below one per step) stays far below the slack.  Beyond
     * series_columns columns two rays may lie closer than twice the slack,
     * and the sweep takes exact orientations throughout. */
    void column_orientations(int a, int first, int last, double *u) const;
    static constexpr int series_from_column = 64;
    static constexpr int series_run = 256;
    static constexpr int series_columns = 100000;
};

/* Decides the points of one of `wedges` equal slices of the sector (by the
 * slope b/a) and or-s their states into the window's state grid.  Slices
 * are independent: a point can only be hidden by blockers within about a
 * cell of its ray, which the slice sweeps along.  Once stop is set, the
 * slice ends at its next column, its states incomplete.
 * needed, unless null, gets for every hidden point the height above its
 * ground that a target there needs to be seen (infinity where no height
 * will do), as the bits of a float, raised to the most any sector needs. */
void decide_sector(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                   StateGrid &state, uint32_t *needed, const std::atomic<bool> &stop);

}  // namespace fast
