/*
 * The reference sector sweep: the sixteen sector scans, then the marking of
 * every surviving point.  No marking happens before every sector has made its
 * deletions, so a cell shared by two sectors ends hidden when either sector
 * hides it.
 */
#include <lookout/gis.h>

#include "local_proto.h"
#include "sweep.h"

/*
 * Sectors are numbered counter-clockwise from east, four to a quadrant,
 * bounded by the axes, the diagonals and the lines of slope one half.
 * N, S, E and W below are the cells from the observer's to each edge.
 */
struct sector sector_geometry(int segment_no, int nrows, int ncols, int row_viewpt,
                              int col_viewpt) {
    struct sector s;
    int in_south = (segment_no - 1) / 8;

    s.sign_on_y = 1 - 2 * in_south;
    s.sign_on_x = (segment_no >= 5 && segment_no <= 12) ? -1 : 1;

    /* Sectors 1, 4, 5, 8, ...: from an axis to a half-slope line; the others
     * from a half-slope line to a diagonal. */
    int from_axis = (segment_no - 1) % 4 == 0 || (segment_no - 1) % 4 == 3;

    s.slope_1 = from_axis ? 0.0 : 0.5;
    s.slope_2 = from_axis ? 0.5 : 1.0;

    /* N or S, and E or W. */
    int rows_to_edge = in_south * (nrows - 1) + s.sign_on_y * row_viewpt;
    int cols_to_edge = (s.sign_on_x + 1) * (ncols - 1) / 2 - s.sign_on_x * col_viewpt;

    /* The sectors nearer the east-west axis scan along columns. */
    switch (segment_no) {
        case 1:
        case 2:
        case 7:
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
            s.flip = 0;
            s.xmax = cols_to_edge;
            s.ymax = rows_to_edge;
            break;
        default:
            s.flip = 1;
            s.xmax = rows_to_edge;
            s.ymax = cols_to_edge;
            break;
    }
    return s;
}

void sweep_reference(SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt, int nrows, int ncols,
                     int row_viewpt, int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                     double ellps_a) {
    struct point *heads[16];

    for (int segment_no = 1; segment_no <= 16; segment_no++) {
        struct sector s = sector_geometry(segment_no, nrows, ncols, row_viewpt, col_viewpt);

        heads[segment_no - 1] =
            segment(segment_no, s.xmax, s.ymax, s.slope_1, s.slope_2, s.flip, s.sign_on_y,
                    s.sign_on_x, viewpt_elev, seg_in, seg_out, seg_patt, row_viewpt, col_viewpt,
                    patt_flag, docurv, ellps_a);
        G_percent(segment_no, 16, 5);
    }

    /* The surviving points stay allocated until the process ends. */
    for (int segment_no = 1; segment_no <= 16; segment_no++)
        mark_visible_points(heads[segment_no - 1], seg_out, row_viewpt, col_viewpt);
}
