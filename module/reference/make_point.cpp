/* make_point: one new sight point from the host allocator. */
#include <lookout/gis.h>

#include "local_proto.h"

struct point *make_point(double orientation, double inclination, int y, int x) {
    /* The allocator reports the caller as this source and line. */
    struct point *NEW_PT = (struct point *)G__malloc("make_point", 30, sizeof(struct point));

    NEW_PT->orientation = orientation;
    NEW_PT->inclination = inclination;
    /* The target is the ground itself until make_list says otherwise. */
    NEW_PT->target_inclination = inclination;
    NEW_PT->y = y;
    NEW_PT->x = x;
    /* previous is set by the sector scan once the whole list is built. */
    NEW_PT->next = NULL;
    return NEW_PT;
}
