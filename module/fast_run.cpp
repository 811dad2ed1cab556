/*
 * A run of the fast engine: only the window of rows and columns that can
 * matter is read, straight into memory; the sectors are decided on all
 * threads; result rows are computed a band at a time on worker threads and
 * written straight into the result map, the rows outside the window as
 * nulls, those north of the observer while the southern sectors are still
 * being decided.  No scratch store is made.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include <lookout/gis.h>
#include <lookout/raster.h>

#include "available_memory.h"
#include "engine_runs.h"
#include "fast/engine.h"
#include "result_rows.h"
#include "window_rows.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

/* The window's grids need this much; refused before anything is read when
 * the system cannot give it. */
void check_memory(const fast::Window &w, const SightRun &run) {
    /* Elevation and a quarter byte of states, a pattern byte, the heights
     * a target needs. */
    const double per_cell =
        4.25 + (run.pattern ? 1.0 : 0.0) + (run.mode == SightRun::Mode::height ? 4.0 : 0.0);
    const double need = static_cast<double>(w.cells()) * per_cell;
    const double have = available_memory();
    if (have > 0.0 && need > have)
        G_fatal_error(_("The line of sight needs %.0f MB of memory for its %d x %d cells, but "
                        "only %.0f MB are available"),
                      need / 1048576.0, w.rows, w.cols, have / 1048576.0);
}

/* The window's elevations (and pattern exclusions) from the open maps. */
void read_terrain(fast::Terrain &t, const RunMaps &maps) {
    const fast::Window &w = t.window;
    t.elev.allocate(w.cells());
    Rast_get_window_rows(maps.old, t.elev.data(), w.first_row, w.rows, w.first_col, w.cols,
                         FCELL_TYPE);
    const int threads = fast::engine_threads(t.run);
    std::atomic<bool> has_nan{false};
    fast::parallel_for(w.rows, threads, [&](int i) {
        const float *row = &t.elev[static_cast<size_t>(i) * w.cols];
        if (std::any_of(row, row + w.cols, [](float v) { return std::isnan(v); })) has_nan = true;
    });
    t.has_nan = has_nan;

    if (!t.run.pattern) return;
    std::vector<CELL> cells(w.cells());
    Rast_get_window_rows(maps.patt, cells.data(), w.first_row, w.rows, w.first_col, w.cols,
                         CELL_TYPE);
    t.excluded.allocate(w.cells());
    fast::parallel_for(w.rows, threads, [&](int i) {
        const size_t from = static_cast<size_t>(i) * w.cols;
        for (size_t k = from; k < from + w.cols; ++k)
            t.excluded[k] = cells[k] == 0 || Rast_is_null_value(&cells[k], CELL_TYPE);
    });
}

/* The rows of the region into the result map, in order, in one or more
 * goes: the window's rows from their states, a band at a time on worker
 * threads that keep ahead of the calling thread, which hands them over in
 * order; the rows around the window, and the columns beside it, are left
 * null. */
class ResultWriter {
public:
    ResultWriter(const fast::Terrain &t, const fast::GridBuffer<uint32_t> *needed, int new_map)
        : t_(t),
          needed_(needed),
          new_map_(new_map),
          type_(result_map_type(t.run)),
          cell_bytes_(Rast_cell_size(type_)),
          plain_(!result_needs_cells(t.run)) {
        const fast::Window &w = t.window;
        /* Bands small enough that the first is soon ready, that every
         * worker has a few of them and that all in hand fit in a few
         * megabytes, large enough that handing them over costs little; in
         * hand, one for each worker, the one being written, and one to
         * spare.  Their cells are written before they are read. */
        const int threads = fast::engine_threads(t.run);
        band_ = std::max(1, std::min((w.rows + 4 * threads - 1) / (4 * threads),
                                     (1 << 16) / std::max(w.cols, 1)));
        slots_ = std::max(1, std::min((w.rows + band_ - 1) / band_, threads + 2));
        band_cells_ = static_cast<size_t>(band_) * w.cols;
        codes_.allocate(slots_ * band_cells_);
        if (!plain_) values_.allocate(slots_ * band_cells_ * cell_bytes_);
        rows_.resize(static_cast<size_t>(slots_) * band_);
    }

    /* The rows before region row end, the window's made on `threads`
     * workers from state. */
    void write_rows(const fast::StateGrid &state, int end, int threads) {
        const fast::Window &w = t_.window;
        for (; next_ < std::min(end, w.first_row); ++next_)
            Rast_put_row_part(new_map_, NULL, 0, 0, type_);
        const int first = next_, last = std::min(end, w.first_row + w.rows);
        const int bands = last > first ? (last - first + band_ - 1) / band_ : 0;
        fast::parallel_in_order(
            bands, threads, slots_,
            [&](int b, int slot) {
                const int from = first + b * band_, count = std::min(band_, last - from);
                for (int i = 0; i < count; ++i) {
                    const size_t cell =
                        static_cast<size_t>(slot) * band_cells_ + static_cast<size_t>(i) * w.cols;
                    rows_[static_cast<size_t>(slot) * band_ + i] =
                        window_row(t_, state, from + i, &codes_[cell],
                                   plain_ ? nullptr : &values_[cell * cell_bytes_], needed_);
                }
            },
            [&](int b, int slot) {
                const int count = std::min(band_, last - (first + b * band_));
                for (int i = 0; i < count; ++i)
                    Rast_put_row_part(new_map_, rows_[static_cast<size_t>(slot) * band_ + i],
                                      w.first_col, w.cols, type_);
                release_before(first + b * band_ + count, state);
            });
        next_ = std::max(next_, last);
        for (; next_ < end; ++next_) Rast_put_row_part(new_map_, NULL, 0, 0, type_);
    }

private:
    /* A row once written is never read again: the rows north of the
     * observer are written once the sectors north of it are decided, and
     * the sectors south of it read none of them.  Their cells go back to
     * the system as they go out, so that the rows written meanwhile cost
     * no memory beside the southern sectors'. */
    void release_before(int row, const fast::StateGrid &state) {
        const size_t end = static_cast<size_t>(row - t_.window.first_row) * t_.window.cols;
        if (releases_.empty()) {
            releases_.emplace_back(t_.elev);
            releases_.push_back(state.release());
            if (needed_) releases_.emplace_back(*needed_);
            if (!t_.excluded.empty()) releases_.emplace_back(t_.excluded);
        }
        for (fast::GridRelease &r : releases_) r.before(end);
    }

    const fast::Terrain &t_;
    const fast::GridBuffer<uint32_t> *needed_;
    int new_map_;
    RASTER_MAP_TYPE type_;
    size_t cell_bytes_;
    bool plain_;
    int band_ = 1, slots_ = 1;
    size_t band_cells_ = 0;
    fast::GridBuffer<FCELL> codes_;
    fast::GridBuffer<unsigned char> values_;
    std::vector<const void *> rows_;
    std::vector<fast::GridRelease> releases_;
    int next_ = 0; /* the next region row to write */
};

}  // namespace

void run_fast_engine(SightRun &run, const RunMaps &maps) {
    announce_run(run);

    const fast::Window window = fast::Window::around_observer(run);
    check_memory(window, run);

    auto start = Clock::now();
    fast::Terrain terrain(run, window);
    read_terrain(terrain, maps);
    G_debug(1, "fast engine: window of %d x %d cells read in %.3f s", window.rows, window.cols,
            seconds_since(start));

    set_eye_elevation(run, terrain.elevation(0, 0));
    terrain.set_eye(run);

    start = Clock::now();
    /* The height mode keeps, beside the states, what each hidden cell's
     * target needs. */
    fast::GridBuffer<uint32_t> needed;
    const bool heights = run.mode == SightRun::Mode::height;
    const int threads = fast::engine_threads(run);
    ResultWriter writer(terrain, heights ? &needed : nullptr, maps.new_map);
    /* The rows north of the observer are written while the southern
     * sectors are decided, on as many threads again as the sectors have:
     * the two share the cores, and what is left of the rows when the last
     * sector is done goes faster on all of them (at 4001 x 4001, in
     * alternating runs, 0.157 against 0.160 s with a quarter as many,
     * 0.153 against 0.156 s with half).  On one thread that would only
     * take turns with the sectors, and cost more for it. */
    std::function<void(const fast::StateGrid &)> north;
    if (threads > 1)
        north = [&](const fast::StateGrid &decided) {
            writer.write_rows(decided, run.row_viewpt, threads);
        };
    const fast::StateGrid state = fast::decide(terrain, heights ? &needed : nullptr, north);
    G_debug(1, "fast engine: sectors decided in %.3f s on %d threads%s", seconds_since(start),
            threads, threads > 1 ? ", the rows north of the observer written meanwhile" : "");

    start = Clock::now();
    writer.write_rows(state, run.nrows, threads);
    Rast_close(maps.old);
    Rast_close(maps.new_map);
    if (run.pattern) Rast_close(maps.patt);
    G_debug(1, "fast engine: result written in %.3f s", seconds_since(start));
}
