/*
 * segment: the scan of one of the sixteen sectors around the observer.  It
 * lists the sector's cells from far to near along the sector's primary axis,
 * links the list both ways and hands it to the hidden point elimination.
 *
 * The scan works in sector-local counts: x along the primary axis (columns
 * when flip is 0, rows when it is 1), y along the secondary axis, both from
 * the observer's cell; the signs turn them into the cell offset.
 */
#include "local_proto.h"
#include "sight_geometry.h"

struct point *segment(int segment_no, int xmax, int ymax, double slope_1, double slope_2, int flip,
                      int sign_on_y, int sign_on_x, int viewpt_elev, SEGMENT *seg_in_p,
                      SEGMENT *seg_out_p, SEGMENT *seg_patt_p, int row_viewpt, int col_viewpt,
                      int patt_flag, int docurv, double ellps_a) {
    int quadrant = sight::sector_quadrant(segment_no);

    /* Columns past the point where the sector leaves the region hold no cell. */
    xmax = sight::scanned_columns(xmax, ymax, slope_1);
    if (xmax <= 0) return NULL;

    struct point *head = NULL;

    for (int x = xmax; x >= 1; x--) {
        int lower_limit_y = sight::lower_limit_y(x, slope_1);
        int upper_limit_y = sight::upper_limit_y(x, slope_2, ymax);

        /* From the slope_2 side of the sector to its slope_1 side. */
        for (int y = upper_limit_y; y >= lower_limit_y; y--) {
            int x_flip = flip ? y : x;
            int y_flip = flip ? x : y;
            int x_actual = sign_on_x * x_flip;
            int y_actual = sign_on_y * y_flip;

            head = make_list(head, y_actual, x_actual, seg_in_p, viewpt_elev, quadrant, row_viewpt,
                             col_viewpt, docurv, ellps_a);
        }
    }
    if (head == NULL) return NULL;

    head->previous = NULL;
    for (struct point *pt = head; pt->next != NULL; pt = pt->next) pt->next->previous = pt;

    return hidden_point_elimination(head, viewpt_elev, seg_in_p, seg_out_p, seg_patt_p, quadrant,
                                    sign_on_y, sign_on_x, row_viewpt, col_viewpt, patt_flag, docurv,
                                    ellps_a);
}
