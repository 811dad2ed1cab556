/*
 * The viewing angles of a cell and the elimination of the points of a sector
 * list that nearer points hide from the observer.
 *
 * The widths of the steps are part of the answer: elevations and their
 * difference from the eye are 32-bit, distances and angles 64-bit.  A faster
 * engine must reproduce these results bit for bit, so keep every step as it
 * stands.
 */
#include <cmath>
#include <cstdlib>

#include <lookout/raster.h>

#include "cmd_line.h"
#include "local_proto.h"
#include "sight_geometry.h"
#include "sight_options.h"

double cell_distance(int x, int y) {
    return sight::cell_distance(x, y, sight::squared_cell_ratio(window.ns_res, window.ew_res),
                                window.ns_res);
}

double find_orientation(int x, int y, int quadrant) { return sight::orientation(x, y, quadrant); }

/* How the observer at the whole-unit eye viewpt_elev sees a cell, with
 * the run's options. */
static sight::Sight sight_of(int viewpt_elev, int docurv, double ellps_a) {
    sight::Sight s;
    s.eye = sight::engine_eye(viewpt_elev, SIGHT_OPTIONS.exact_eye, SIGHT_OPTIONS.exact_eye_elev);
    s.docurv = docurv;
    s.ellps_a = ellps_a;
    s.refraction = SIGHT_OPTIONS.refraction;
    return s;
}

/* The angle to the cell's ground (target_height 0), or to its target. */
static double inclination_to(double target_height, int x, int y, int viewpt_elev, SEGMENT *seg_in_p,
                             int row_viewpt, int col_viewpt, int docurv, double ellps_a) {
    double dist = cell_distance(x, y);
    FCELL picked_pt_elev;

    /* A null elevation is not tested for: its NaN gives a NaN inclination. */
    Segment_get(seg_in_p, &picked_pt_elev, row_viewpt - y, col_viewpt + x);
    return sight::inclination(picked_pt_elev, target_height, dist,
                              sight_of(viewpt_elev, docurv, ellps_a));
}

double find_inclination(int x, int y, int viewpt_elev, SEGMENT *seg_in_p, int row_viewpt,
                        int col_viewpt, int docurv, double ellps_a) {
    return inclination_to(0.0, x, y, viewpt_elev, seg_in_p, row_viewpt, col_viewpt, docurv,
                          ellps_a);
}

double find_target_inclination(int x, int y, int viewpt_elev, SEGMENT *seg_in_p, int row_viewpt,
                               int col_viewpt, int docurv, double ellps_a) {
    return inclination_to(SIGHT_OPTIONS.tgt_elev, x, y, viewpt_elev, seg_in_p, row_viewpt,
                          col_viewpt, docurv, ellps_a);
}

/* Whether a point's cell is excluded by the pattern: it holds 0 or null. */
static int excluded_by_pattern(struct point *pt, SEGMENT *seg_patt_p, int row_viewpt,
                               int col_viewpt) {
    CELL mask;

    Segment_get(seg_patt_p, &mask, row_viewpt - pt->y, col_viewpt + pt->x);
    if (mask == 0) return 1;
    return Rast_is_null_value(&mask, CELL_TYPE) ? 1 : 0;
}

/* A neighbour cell of the blocking point, through which the blocking point
 * can hide the points on that neighbour's side. */
struct neighbor {
    int x, y;
    double orientation;
    double inclination;
    int have_inclination;
};

/*
 * The rules by which the blocking point B hides the point P, in their order;
 * the first that applies settles P.  Every comparison is false when an
 * inclination is NaN (a null elevation), and that alone decides how such
 * points pass.
 */
static int hidden_behind(struct point *CHECKED_PT, struct point *BLOCKING_PT,
                         struct neighbor *neighbor_1, struct neighbor *neighbor_2, int viewpt_elev,
                         SEGMENT *seg_in_p, int row_viewpt, int col_viewpt, int docurv,
                         double ellps_a) {
    if (CHECKED_PT->target_inclination >= BLOCKING_PT->inclination) return 0;

    /* Exactly behind the blocking point, and lower. */
    if (CHECKED_PT->orientation == BLOCKING_PT->orientation) return 1;

    /* Neighbour 1 lies on the side of larger orientation. */
    struct neighbor *correct_neighbor =
        CHECKED_PT->orientation > BLOCKING_PT->orientation ? neighbor_1 : neighbor_2;
    double correct_neighbor_orientation = correct_neighbor->orientation;

    /* Only a direction strictly between the blocking point's and the
     * neighbour's can be hidden through that neighbour. */
    if (!(fabs(BLOCKING_PT->orientation - CHECKED_PT->orientation) <
          fabs(BLOCKING_PT->orientation - correct_neighbor_orientation)))
        return 0;

    /*
     * The neighbour's elevation is read once it is first chosen.  The
     * neighbours that can lie outside the region (the outer one of an axis
     * point at the region's edge, and the side one when the observer is in an
     * edge row or column) are never chosen, since no point of the list lies
     * beyond them: so no cell outside the grid is ever read.
     */
    if (!correct_neighbor->have_inclination) {
        correct_neighbor->inclination =
            find_inclination(correct_neighbor->x, correct_neighbor->y, viewpt_elev, seg_in_p,
                             row_viewpt, col_viewpt, docurv, ellps_a);
        correct_neighbor->have_inclination = 1;
    }
    double correct_neighbor_inclination = correct_neighbor->inclination;

    if (correct_neighbor_inclination > CHECKED_PT->target_inclination) return 1;

    /* Differences, quotient, product, sum, in this order and 64-bit.  The
     * divisor is not 0: the test above needs the neighbour's direction to
     * differ from the blocking point's. */
    double interpolated_inclination =
        BLOCKING_PT->inclination + ((CHECKED_PT->orientation - BLOCKING_PT->orientation) /
                                    (correct_neighbor_orientation - BLOCKING_PT->orientation)) *
                                       (correct_neighbor_inclination - BLOCKING_PT->inclination);

    return interpolated_inclination > CHECKED_PT->target_inclination;
}

/*
 * Every point from the second on serves in turn as the blocking point; every
 * point still before it in the list (farther out in scan order) is tested
 * against it.  With a pattern, excluded points are deleted too.
 */
struct point *hidden_point_elimination(struct point *head, int viewpt_elev, SEGMENT *seg_in_p,
                                       SEGMENT *seg_out_p, SEGMENT *seg_patt_p, int quadrant,
                                       int sign_on_y, int sign_on_x, int row_viewpt, int col_viewpt,
                                       int patt_flag, int docurv, double ellps_a) {
    /* A one-point list comes back as it is, pattern or not. */
    struct point *BLOCKING_PT = head->next;

    while (BLOCKING_PT != NULL) {
        int x = BLOCKING_PT->x;
        int y = BLOCKING_PT->y;
        struct neighbor neighbor_1, neighbor_2;

        sight::Neighbors cells = sight::blocker_neighbors(x, y, sign_on_y, sign_on_x);

        neighbor_1.x = cells.x1;
        neighbor_1.y = cells.y1;
        neighbor_2.x = cells.x2;
        neighbor_2.y = cells.y2;
        neighbor_1.orientation = find_orientation(neighbor_1.x, neighbor_1.y, quadrant);
        neighbor_2.orientation = find_orientation(neighbor_2.x, neighbor_2.y, quadrant);
        neighbor_1.have_inclination = 0;
        neighbor_2.have_inclination = 0;

        struct point *CHECKED_PT = head;

        while (CHECKED_PT != BLOCKING_PT) {
            if ((patt_flag == 1 &&
                 excluded_by_pattern(CHECKED_PT, seg_patt_p, row_viewpt, col_viewpt)) ||
                hidden_behind(CHECKED_PT, BLOCKING_PT, &neighbor_1, &neighbor_2, viewpt_elev,
                              seg_in_p, row_viewpt, col_viewpt, docurv, ellps_a))
                head = delete_point(CHECKED_PT, head, seg_out_p, row_viewpt, col_viewpt);
            /* A point just deleted is still allocated (DELAYED_DELETE holds
             * it), its next unchanged. */
            CHECKED_PT = CHECKED_PT->next;
        }

        /* An excluded blocking point has done its work as a blocker above;
         * only now is it removed itself. */
        if (patt_flag == 1 && excluded_by_pattern(BLOCKING_PT, seg_patt_p, row_viewpt, col_viewpt))
            head = delete_point(BLOCKING_PT, head, seg_out_p, row_viewpt, col_viewpt);
        BLOCKING_PT = BLOCKING_PT->next;
    }
    return head;
}
