/*
 * A run of the fast engine: only the window of rows and columns that can
 * matter is read, straight into memory; the sectors are decided on all
 * threads; result rows are computed a band at a time on all threads and
 * written straight into the result map, the rows outside the window as
 * nulls.  No scratch store is made.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
    /* Elevation and state, a pattern byte, the heights a target needs. */
    const double per_cell =
        5.0 + (run.pattern ? 1.0 : 0.0) + (run.mode == SightRun::Mode::height ? 4.0 : 0.0);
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

/* Every row of the region into the result map: the window's rows from
 * their states, a band at a time on worker threads that keep ahead of this
 * one, which hands the rows over in order; the rows around the window, and
 * the columns beside it, are left null. */
void write_result(const fast::Terrain &t, const fast::GridBuffer<uint8_t> &state,
                  const fast::GridBuffer<uint32_t> *needed, int new_map) {
    const fast::Window &w = t.window;
    const int threads = fast::engine_threads(t.run);
    const RASTER_MAP_TYPE type = result_map_type(t.run);
    const size_t cell_bytes = Rast_cell_size(type);
    const bool plain = !result_needs_cells(t.run);

    /* Bands small enough that the first is soon ready and many fit in a
     * few megabytes, large enough that handing them over costs little. */
    const int band = std::max(1, std::min(w.rows, (1 << 16) / std::max(w.cols, 1)));
    const int bands = (w.rows + band - 1) / band;
    const int slots = std::min(bands, 2 * threads + 2);
    const size_t band_cells = static_cast<size_t>(band) * w.cols;
    std::vector<FCELL> codes(slots * band_cells);
    std::vector<unsigned char> values(plain ? 0 : codes.size() * cell_bytes);
    std::vector<const void *> rows(static_cast<size_t>(slots) * band);

    for (int row = 0; row < w.first_row; ++row) Rast_put_row_part(new_map, NULL, 0, 0, type);
    fast::parallel_in_order(
        bands, threads, slots,
        [&](int b, int slot) {
            const int first = w.first_row + b * band;
            const int count = std::min(band, w.first_row + w.rows - first);
            for (int i = 0; i < count; ++i) {
                const size_t cell =
                    static_cast<size_t>(slot) * band_cells + static_cast<size_t>(i) * w.cols;
                rows[static_cast<size_t>(slot) * band + i] =
                    window_row(t, state, first + i, &codes[cell],
                               plain ? nullptr : &values[cell * cell_bytes], needed);
            }
        },
        [&](int b, int slot) {
            const int count = std::min(band, w.rows - b * band);
            for (int i = 0; i < count; ++i)
                Rast_put_row_part(new_map, rows[static_cast<size_t>(slot) * band + i], w.first_col,
                                  w.cols, type);
        });
    for (int row = w.first_row + w.rows; row < t.run.nrows; ++row)
        Rast_put_row_part(new_map, NULL, 0, 0, type);
}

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
    const fast::GridBuffer<uint8_t> state = fast::decide(terrain, heights ? &needed : nullptr);
    G_debug(1, "fast engine: sectors decided in %.3f s on %d threads", seconds_since(start),
            fast::engine_threads(run));

    start = Clock::now();
    write_result(terrain, state, heights ? &needed : nullptr, maps.new_map);
    Rast_close(maps.old);
    Rast_close(maps.new_map);
    if (run.pattern) Rast_close(maps.patt);
    G_debug(1, "fast engine: result written in %.3f s", seconds_since(start));
}
