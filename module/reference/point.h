/*
 * The sight point: one cell of a sector list with the angles at which the
 * observer sees it, and the holder of the most recently deleted point.
 */
#pragma once

struct point {
    double orientation; /* horizontal angle, radians counter-clockwise from east */
    double inclination; /* vertical angle from the eye to the ground, radians, up positive */
    int x;              /* column offset from the observer's cell, east positive */
    int y;              /* row offset, north positive */
    struct point *next;
    struct point *previous;
};

/* The last point deleted from any list: kept allocated until the next
 * deletion so that a caller can still step on through its next link. */
extern struct point *DELAYED_DELETE;
