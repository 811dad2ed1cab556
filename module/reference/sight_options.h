/*
 * The analysis options that the reference engine reads beside its
 * arguments: the target height, refraction and the exact eye.  Set once per
 * run by sweep_reference from the run description; with their defaults the
 * engine is the sector sweep as it has always been.
 */
#pragma once

struct sight_options {
    double tgt_elev;      /* height above the ground of each cell's target */
    double refraction;    /* with curvature: the share of the drop refraction lifts */
    int exact_eye;        /* compare with exact_eye_elev, not the whole-unit eye */
    float exact_eye_elev; /* ground plus height at the observer, as a 32-bit float */
};

extern struct sight_options SIGHT_OPTIONS;
