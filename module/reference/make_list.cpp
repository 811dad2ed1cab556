/*
 * make_list: turns one cell of a sector into a sight point and appends it to
 * the list being built, unless the cell lies beyond the maximum distance.
 */
#include "cmd_line.h"
#include "local_proto.h"
#include "sight_options.h"

struct point *make_list(struct point *head, int y, int x, SEGMENT *seg_in_p, int viewpt_elev,
                        int quadrant, int row_viewpt, int col_viewpt, int docurv, double ellps_a) {
    /* The tail of the list being built, so that appending never walks the
     * list; the first point kept for a new list resets it. */
    static struct point *PRESENT_PT;

    /* The distance test comes first: a cell out of reach costs nothing more. */
    if (cell_distance(x, y) > max_dist) return head;

    double orientation = find_orientation(x, y, quadrant);
    double inclination =
        find_inclination(x, y, viewpt_elev, seg_in_p, row_viewpt, col_viewpt, docurv, ellps_a);
    struct point *NEW_PT = make_point(orientation, inclination, y, x);

    if (SIGHT_OPTIONS.tgt_elev != 0.0)
        NEW_PT->target_inclination = find_target_inclination(
            x, y, viewpt_elev, seg_in_p, row_viewpt, col_viewpt, docurv, ellps_a);

    if (head == NULL) {
        PRESENT_PT = NEW_PT;
        return NEW_PT;
    }
    PRESENT_PT->next = NEW_PT;
    PRESENT_PT = NEW_PT;
    return head;
}
