/*
 * The sector sweep: every cell of the region seen from the observer's cell is
 * decided and its result code left in seg_out (0.0 never reached, 1.0 hidden
 * or excluded by the pattern, otherwise the viewing angle).  Two engines give
 * the same store, bit for bit: the reference engine scans and thins the
 * sixteen sector lists literally; the fast engine decides every point on its
 * own.  Both read the run parameters window and max_dist, and report progress
 * after each of the sixteen sectors.
 */
#pragma once

#include <lookout/segment.h>

void sweep_reference(SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt, int nrows, int ncols,
                     int row_viewpt, int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                     double ellps_a);

/* threads: worker threads, 0 for one per core. */
void sweep_fast(SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt, int nrows, int ncols,
                int row_viewpt, int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                double ellps_a, int threads);
