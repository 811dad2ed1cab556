/*
 * The link profile between two cells: the ground along the straight
 * segment from one to the other, lowered for the earth's curvature as the
 * engines lower it, against the sight line from the eye to the target; the
 * highest obstruction, the least clearance and, at a radio frequency, the
 * first Fresnel zone; and the engines' own verdict on the far cell.
 */
#pragma once

#include <vector>

#include "feedback.h"
#include "grid.h"
#include "options.h"
#include "problem.h"
#include "run_io.h"

namespace core {

/* One cell the segment crosses. */
struct ProfileSample {
    Cell cell;
    double distance = 0.0;   /* from FROM's cell, as the engines measure it */
    double x = 0.0, y = 0.0; /* the cell's centre, map units */
    float ground = 0.0f;     /* the cell's elevation (NaN: null) */
    float curved = 0.0f;     /* the ground lowered by the curvature drop */
    double sight = 0.0;      /* the sight line over the cell */
    double fresnel = 0.0;    /* the first Fresnel zone's radius; 0 without a frequency */
    double clearance = 0.0;  /* sight - curved: negative below the ground */
};

struct Profile {
    std::vector<ProfileSample> samples; /* FROM's cell first, TO's last */
    double length = 0.0;                /* the distance from FROM to TO */
    float eye = 0.0f;                   /* the eye the engines compare with */
    double target = 0.0;                /* the target over TO, curved */
    bool visible = false;               /* the engines' verdict on TO's cell */
    /* The sample between the ends of least clearance, -1 when the ends are
     * neighbours. */
    int obstruction = -1;
    double least_clearance = 0.0;
    /* With a frequency: the least clearance over the zone's radius, between
     * the ends, and whether every sample clears 60 % of the radius. */
    double least_fresnel_share = 0.0;
    bool fresnel_clear = true;
};

/* The first Fresnel zone's radius in metres at d1 and d2 from the ends, at
 * freq_mhz. */
double fresnel_radius(double d1, double d2, double freq_mhz);

/* The profile from `from` to `to` with the options' obs_elev, tgt_elev,
 * curvature, refraction and exact eye (freq_mhz 0: no Fresnel zone).  The
 * verdict is the fast engine's binary result at TO's cell with max_dist
 * just reaching it; without with_verdict it is not run (visible stays
 * false), for callers that know it already.  Problems: the same cell twice, TO outside the grid, a
 * null ground under the eye or at TO, what plan() refuses, a cancel. */
Expected<Profile> profile(const Grid &grid, Cell from, Cell to, const Options &options,
                          double freq_mhz, ElevationSource &elevation, Feedback &feedback,
                          bool with_verdict = true);

}  // namespace core
