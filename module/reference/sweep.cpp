/*
 * The reference sector sweep: the sixteen sector scans, then the marking of
 * every surviving point.  No marking happens before every sector has made its
 * deletions, so a cell shared by two sectors ends hidden when either sector
 * hides it.  Progress is reported after each sector.
 */
#include <lookout/gis.h>

#include "local_proto.h"
#include "sight_options.h"

struct sight_options SIGHT_OPTIONS = {0.0, 0.0, 0, 0.0f};

bool sweep_reference(const SightRun &run, SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt,
                     const std::function<bool(int segment_no)> &sector_done) {
    struct point *heads[16];

    SIGHT_OPTIONS.tgt_elev = run.tgt_elev;
    SIGHT_OPTIONS.refraction = run.refraction;
    SIGHT_OPTIONS.exact_eye = run.exact_eye ? 1 : 0;
    SIGHT_OPTIONS.exact_eye_elev = run.exact_eye_elev;

    for (int segment_no = 1; segment_no <= 16; segment_no++) {
        sector s =
            sector_geometry(segment_no, run.nrows, run.ncols, run.row_viewpt, run.col_viewpt);

        heads[segment_no - 1] =
            segment(segment_no, s.xmax, s.ymax, s.slope_1, s.slope_2, s.flip, s.sign_on_y,
                    s.sign_on_x, run.viewpt_elev, seg_in, seg_out, seg_patt, run.row_viewpt,
                    run.col_viewpt, run.pattern ? 1 : 0, run.docurv ? 1 : 0, run.ellps_a);
        if (!sector_done(segment_no)) return false;
    }

    /* The surviving points stay allocated until the process ends. */
    for (int segment_no = 1; segment_no <= 16; segment_no++)
        mark_visible_points(heads[segment_no - 1], seg_out, run.row_viewpt, run.col_viewpt);
    return true;
}
