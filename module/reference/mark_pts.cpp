/*
 * mark_visible_points: writes the viewing angle of every point left in a
 * sector list into the result store, keeping the mark of a hidden cell.
 */
#include <lookout/raster.h>

#include "local_proto.h"
#include "sight_geometry.h"

int mark_visible_points(struct point *head, SEGMENT *seg_out_p, int row_viewpt, int col_viewpt) {
    for (struct point *PT_TO_MARK = head; PT_TO_MARK != NULL; PT_TO_MARK = PT_TO_MARK->next) {
        int row = row_viewpt - PT_TO_MARK->y;
        int col = col_viewpt + PT_TO_MARK->x;
        FCELL data;

        Segment_get(seg_out_p, &data, row, col);
        /* A cell that another sector deleted stays hidden: every deletion of
         * every sector is made before any marking. */
        if (data != sight::hidden_code) {
            data = sight::visible_code(PT_TO_MARK->target_inclination);
            Segment_put(seg_out_p, &data, row, col);
        }
    }
    return 0;
}
