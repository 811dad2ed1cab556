/*
 * delete_point: marks a sight point's cell hidden in the result store and
 * unlinks the point from its list.  The point itself is released one deletion
 * later, so that a caller walking the list can step on through it.
 */
#include <lookout/gis.h>
#include <lookout/raster.h>

#include "local_proto.h"
#include "sight_geometry.h"

struct point *DELAYED_DELETE = NULL;

struct point *delete_point(struct point *PT_TO_DELETE, struct point *head, SEGMENT *seg_out_p,
                           int row_viewpt, int col_viewpt) {
    FCELL hidden = sight::hidden_code;

    Segment_put(seg_out_p, &hidden, row_viewpt - PT_TO_DELETE->y, col_viewpt + PT_TO_DELETE->x);

    /* The deleted point's own links stay as they are: the caller may still
     * read its next. */
    if (PT_TO_DELETE == head) {
        head = PT_TO_DELETE->next;
        if (head != NULL) head->previous = NULL;
    } else {
        PT_TO_DELETE->previous->next = PT_TO_DELETE->next;
        if (PT_TO_DELETE->next != NULL) PT_TO_DELETE->next->previous = PT_TO_DELETE->previous;
    }

    if (DELAYED_DELETE != NULL) G_free(DELAYED_DELETE);
    DELAYED_DELETE = PT_TO_DELETE;
    return head;
}
