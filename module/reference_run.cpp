/*
 * A run of the reference engine: the elevation (and pattern) map copied into
 * scratch segment stores, the sweep, and the result store written out as the
 * result map, row by row.
 */
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/segment.h>

#include "engine_runs.h"
#include "reference/local_proto.h"
#include "result_codes.h"
#include "result_rows.h"

namespace {

/* A new scratch file holding an empty nrows x ncols store of 4-byte cells. */
const char *format_scratch_store(int nrows, int ncols, int submatrix_rows, int submatrix_cols,
                                 int lenth_data_item) {
    const char *name = G_tempfile();
    int fd = creat(name, 0666);

    Segment_format(fd, nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    close(fd);
    return name;
}

/* Opens the store formatted in the scratch file name; returns its descriptor. */
int open_scratch_store(SEGMENT *seg, const char *name) {
    int fd = open(name, O_RDWR);

    Segment_init(seg, fd, 4);
    return fd;
}

/* Closes a scratch store's file and removes it. */
void remove_scratch_store(int fd, const char *name) {
    close(fd);
    unlink(name);
}

/* The result rows of a mode or limits from the result store, with the
 * elevations and the pattern at hand. */
void write_result_values(const SightRun &run, SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt,
                         int new_map) {
    const size_t n = static_cast<size_t>(run.ncols);
    std::vector<FCELL> codes(n), ground(n);
    std::vector<CELL> pattern(n);
    std::vector<uint8_t> excluded(n);
    std::vector<unsigned char> values(n * Rast_cell_size(result_map_type(run)));
    for (int row = 0; row < run.nrows; row++) {
        Segment_get_row(seg_out, codes.data(), row);
        Segment_get_row(seg_in, ground.data(), row);
        CodedRow coded;
        coded.row = row;
        coded.cols = run.ncols;
        coded.codes = codes.data();
        coded.ground = ground.data();
        if (seg_patt != NULL) {
            Segment_get_row(seg_patt, pattern.data(), row);
            for (size_t i = 0; i < n; i++)
                excluded[i] = pattern[i] == 0 || Rast_is_null_value(&pattern[i], CELL_TYPE);
            coded.excluded = excluded.data();
        }
        result_values(run, coded, values.data());
        Rast_put_row(new_map, values.data(), result_map_type(run));
    }
}

}  // namespace

void run_reference_engine(SightRun &run, const RunMaps &maps) {
    const int nrows = run.nrows, ncols = run.ncols;
    CELL *cell = run.pattern ? (CELL *)Rast_allocate_buf(CELL_TYPE) : NULL;
    FCELL *fcell = (FCELL *)Rast_allocate_buf(FCELL_TYPE);

    /* A little over a quarter of each grid in memory (4 tiles), the rest in
     * its scratch file. */
    int lenth_data_item = 4;
    int submatrix_rows = nrows / 4 + 1;
    int submatrix_cols = ncols / 4 + 1;
    SEGMENT seg_in, seg_out, seg_patt;
    const char *in_name, *out_name, *patt_name = NULL;
    int in_fd, out_fd, patt_fd = -1;

    in_name = format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    out_name = format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);
    if (run.pattern)
        patt_name =
            format_scratch_store(nrows, ncols, submatrix_rows, submatrix_cols, lenth_data_item);

    announce_run(run);

    in_fd = open_scratch_store(&seg_in, in_name);
    out_fd = open_scratch_store(&seg_out, out_name);
    if (run.pattern) {
        patt_fd = open_scratch_store(&seg_patt, patt_name);
        for (int row = 0; row < nrows; row++) {
            Rast_get_row(maps.patt, cell, row, CELL_TYPE);
            Segment_put_row(&seg_patt, cell, row);
        }
    }
    for (int row = 0; row < nrows; row++) {
        Rast_get_row(maps.old, fcell, row, FCELL_TYPE);
        Segment_put_row(&seg_in, fcell, row);
    }

    FCELL ground;

    Segment_get(&seg_in, &ground, run.row_viewpt, run.col_viewpt);
    if (Rast_is_null_value(&ground, FCELL_TYPE)) {
        remove_scratch_store(in_fd, in_name);
        remove_scratch_store(out_fd, out_name);
        if (run.pattern) remove_scratch_store(patt_fd, patt_name);
    }
    set_eye_elevation(run, ground);

    sweep_reference(run, &seg_in, &seg_out, &seg_patt);

    FCELL data = sight::observer_code;

    Segment_put(&seg_out, &data, run.row_viewpt, run.col_viewpt);
    Segment_flush(&seg_out);

    if (!result_needs_cells(run)) {
        for (int row = 0; row < nrows; row++) {
            Segment_get_row(&seg_out, fcell, row);
            unseen_cells_to_null(fcell, ncols);
            Rast_put_row(maps.new_map, fcell, FCELL_TYPE);
        }
    } else {
        write_result_values(run, &seg_in, &seg_out, run.pattern ? &seg_patt : NULL, maps.new_map);
    }

    Segment_release(&seg_in);
    Segment_release(&seg_out);
    if (run.pattern) Segment_release(&seg_patt);

    remove_scratch_store(in_fd, in_name);
    remove_scratch_store(out_fd, out_name);
    Rast_close(maps.old);
    Rast_close(maps.new_map);
    if (run.pattern) {
        remove_scratch_store(patt_fd, patt_name);
        Rast_close(maps.patt);
    }
    G_free(fcell);
    if (cell) G_free(cell);
}
