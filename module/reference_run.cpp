/*
 * A run of the reference engine: the elevation (and pattern) cells copied
 * into scratch segment stores, the sweep, and the result store's rows put
 * into the sink, row by row.
 */
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <lookout/gis.h>
#include <lookout/raster.h>
#include <lookout/segment.h>

#include "cmd_line.h"
#include "eye.h"
#include "mode_table.h"
#include "reference/local_proto.h"
#include "result_values.h"
#include "run_fast.h"
#include "run_sight.h"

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

/* A row of the grid from a source. */
core::Window grid_row(const SightRun &run, int row) { return {row, 0, 1, run.ncols}; }

/* The result rows from the result store, with the elevations and the
 * pattern at hand for the modes that read them. */
void put_result_rows(const SightRun &run, SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt,
                     core::RowSink &sink) {
    const size_t n = static_cast<size_t>(run.ncols);
    std::vector<FCELL> codes(n), ground(n), kept(sink.wants_codes() ? n : 0);
    std::vector<CELL> pattern(n);
    std::vector<uint8_t> excluded(n);
    std::vector<unsigned char> values(n * core::cell_bytes);
    const core::ModeInfo &mode = core::mode_info(run.mode);
    for (int row = 0; row < run.nrows; row++) {
        Segment_get_row(seg_out, codes.data(), row);
        core::ResultRow out{row, 0, run.ncols, codes.data(), nullptr};
        if (!kept.empty()) {
            kept = codes;
            out.codes = kept.data();
        }
        if (!core::result_needs_cells(run) && kept.empty()) {
            core::unseen_cells_to_null(codes.data(), run.ncols);
        } else {
            Segment_get_row(seg_in, ground.data(), row);
            core::CodedRow coded;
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
            mode.values(run, coded, values.data());
            out.cells = values.data();
        }
        sink.put(out);
    }
}

}  // namespace

core::Outcome run_reference(const core::Plan &plan, core::ElevationSource &elevation,
                            core::PatternSource *pattern_source, core::RowSink &sink,
                            core::Feedback &feedback) {
    SightRun run = plan.run;
    const int nrows = run.nrows, ncols = run.ncols;
    std::vector<CELL> cell(run.pattern ? ncols : 0);
    std::vector<FCELL> fcell(ncols);
    /* The run parameters the engine reads beside its arguments. */
    window.ns_res = plan.grid.ns_res;
    window.ew_res = plan.grid.ew_res;
    max_dist = plan.options.max_dist;
    obs_elev = plan.options.obs_elev;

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

    feedback.message(core::distance_message(plan));

    in_fd = open_scratch_store(&seg_in, in_name);
    out_fd = open_scratch_store(&seg_out, out_name);
    if (run.pattern) {
        patt_fd = open_scratch_store(&seg_patt, patt_name);
        for (int row = 0; row < nrows; row++) {
            pattern_source->read(grid_row(run, row), cell.data());
            Segment_put_row(&seg_patt, cell.data(), row);
        }
    }
    for (int row = 0; row < nrows; row++) {
        elevation.read(grid_row(run, row), fcell.data());
        Segment_put_row(&seg_in, fcell.data(), row);
    }

    /* Everything the run made goes, however it ends. */
    auto release = [&] {
        Segment_release(&seg_in);
        Segment_release(&seg_out);
        if (run.pattern) Segment_release(&seg_patt);
        remove_scratch_store(in_fd, in_name);
        remove_scratch_store(out_fd, out_name);
        if (run.pattern) remove_scratch_store(patt_fd, patt_name);
    };

    FCELL ground;

    Segment_get(&seg_in, &ground, run.row_viewpt, run.col_viewpt);
    if (std::string why = core::set_eye(run, ground, plan.options.obs_elev); !why.empty()) {
        release();
        return core::invalid(why);
    }
    if (core::eye_is_cut(run)) feedback.message(core::eye_cut_message(run));

    if (!sweep_reference(run, &seg_in, &seg_out, &seg_patt,
                         [&](int segment_no) { return feedback.progress(segment_no / 16.0); })) {
        release();
        return core::cancelled_problem();
    }

    FCELL data = sight::observer_code;

    Segment_put(&seg_out, &data, run.row_viewpt, run.col_viewpt);
    Segment_flush(&seg_out);

    put_result_rows(run, &seg_in, &seg_out, run.pattern ? &seg_patt : NULL, sink);
    release();
    return std::nullopt;
}
