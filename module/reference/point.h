/*
 * The sight point: one cell of a sector list with the angles at which the
 * observer sees it, and the holder of the most recently deleted point.
 * Deleting a point whose target is hidden never takes a blocker away: a
 * point blocks only the points before it in its list, and it is deleted, if
 * at all, only by a point after it, whose turn comes later.
 */
#pragma once

struct point {
    double orientation; /* horizontal angle, radians counter-clockwise from east */
    double inclination; /* vertical angle from the eye to the ground, radians, up positive */
    /* The same to the point the target height above the ground: the point
     * is seen when that is; as a blocker it is always the ground. */
    double target_inclination;
    int x; /* column offset from the observer's cell, east positive */
    int y; /* row offset, north positive */
    struct point *next;
    struct point *previous;
};

/* The last point deleted from any list: kept allocated until the next
 * deletion so that a caller can still step on through its next link. */
extern struct point *DELAYED_DELETE;
