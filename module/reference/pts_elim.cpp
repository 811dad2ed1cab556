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

/* Distance in map units from the observer's cell to the cell at offset
 * (x, y), with cells ew_res wide and ns_res high.  For square cells k is 1
 * and this is sqrt(dx*dx + dy*dy) * ns_res exactly. */
double cell_distance(int x, int y) {
    double del_x = abs(x);
    double del_y = abs(y);
    double k = window.ew_res / window.ns_res;

    return sqrt(del_x * del_x * (k * k) + del_y * del_y) * window.ns_res;
}

/* Only the magnitudes of x and y enter: the sector's quadrant alone places
 * the angle, so a cell on the east axis gets 0 in quadrant 1 and 2 pi in
 * quadrant 4.  Orientations are compared only within one sector's list. */
double find_orientation(int x, int y, int quadrant) {
    double angle;

    if (x == 0) {
        angle = M_PI / 2;
    } else {
        double del_x = abs(x);
        double del_y = abs(y);

        angle = atan(del_y / del_x);
    }

    switch (quadrant) {
        case 2: return M_PI - angle;
        case 3: return angle + M_PI;
        case 4: return 2 * M_PI - angle;
        default: return angle;
    }
}

double find_inclination(int x, int y, int viewpt_elev, SEGMENT *seg_in_p, int row_viewpt,
                        int col_viewpt, int docurv, double ellps_a) {
    double dist = cell_distance(x, y);
    FCELL picked_pt_elev;

    /* A null elevation is not tested for: its NaN gives a NaN inclination,
     * which every comparison of the elimination treats as false. */
    Segment_get(seg_in_p, &picked_pt_elev, row_viewpt - y, col_viewpt + x);

    /* The drop is computed in 64 bits and stored back into the 32-bit elevation. */
    if (docurv) picked_pt_elev = (FCELL)(picked_pt_elev - dist * dist / (2 * ellps_a));

    /* A 32-bit difference, widened only for the division. */
    FCELL height = picked_pt_elev - (FCELL)viewpt_elev;

    return atan((double)height / dist);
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
    if (CHECKED_PT->inclination >= BLOCKING_PT->inclination) return 0;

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

    if (correct_neighbor_inclination > CHECKED_PT->inclination) return 1;

    /* Differences, quotient, product, sum, in this order and 64-bit.  The
     * divisor is not 0: the test above needs the neighbour's direction to
     * differ from the blocking point's. */
    double interpolated_inclination =
        BLOCKING_PT->inclination + ((CHECKED_PT->orientation - BLOCKING_PT->orientation) /
                                    (correct_neighbor_orientation - BLOCKING_PT->orientation)) *
                                       (correct_neighbor_inclination - BLOCKING_PT->inclination);

    return interpolated_inclination > CHECKED_PT->inclination;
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
    /* The neighbours of a blocking point are one step from it along each
     * axis; uu and vv turn those steps into the sector's quadrant. */
    int uu = (sign_on_y + sign_on_x) / 2;
    int vv = (sign_on_y - sign_on_x) / 2;

    /* A one-point list comes back as it is, pattern or not. */
    struct point *BLOCKING_PT = head->next;

    while (BLOCKING_PT != NULL) {
        int x = BLOCKING_PT->x;
        int y = BLOCKING_PT->y;
        struct neighbor neighbor_1, neighbor_2;

        if (x != 0 && y != 0) {
            /* Both neighbours lie one cell nearer the observer. */
            neighbor_1.x = x - uu;
            neighbor_1.y = y - vv;
            neighbor_2.x = x + vv;
            neighbor_2.y = y - uu;
        } else {
            /* On an axis: the cell beside it within the quadrant, and the
             * next cell out along the axis. */
            neighbor_1.x = x - vv;
            neighbor_1.y = y + uu;
            neighbor_2.x = x + uu;
            neighbor_2.y = y + vv;
        }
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
