/*
 * The fast engine's sweep: the grids out of their stores into memory, the
 * sixteen sectors decided on worker threads, and the result codes written
 * back into the result store, row by row.
 *
 * Sectors share only the cells on their bounding lines, and such a cell is
 * hidden when either sector hides it; so each cell keeps two bits (reached
 * and visible, reached and hidden), or-ed by the sectors that hold it, and
 * its code follows from them: hidden 1.0, visible its viewing angle, never
 * reached 0.0.  The angle of a visible cell does not depend on the sector.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <lookout/gis.h>
#include <lookout/raster.h>

#include "cmd_line.h"
#include "sector.h"
#include "sweep.h"
#include "terrain.h"

namespace {

/* Runs job(i) for i from 0 to n - 1 on the given number of threads. */
template <class Job>
void parallel_for(int n, int threads, Job job) {
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < n;) job(i);
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < std::min(threads, n); ++k) pool.emplace_back(work);
    work();
    for (auto &th : pool) th.join();
}

fast::Terrain load_terrain(SEGMENT *seg_in, SEGMENT *seg_patt, int nrows, int ncols, int row_viewpt,
                           int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                           double ellps_a, int threads) {
    fast::Terrain t;
    t.nrows = nrows;
    t.ncols = ncols;
    t.row_viewpt = row_viewpt;
    t.col_viewpt = col_viewpt;
    t.viewpt_elev = viewpt_elev;
    t.docurv = docurv;
    t.ellps_a = ellps_a;
    t.ns_res = window.ns_res;
    const double k = window.ew_res / window.ns_res;
    t.kk = k * k;
    t.max_dist = max_dist;

    const size_t cells = static_cast<size_t>(nrows) * ncols;
    t.elev.allocate(cells);
    /* The pages are touched first on all threads, each band by one. */
    const int bands = std::max(1, std::min(nrows, 4 * threads));
    auto band_rows = [&](int band, int &first, int &last) {
        first = static_cast<int>(static_cast<long>(nrows) * band / bands);
        last = static_cast<int>(static_cast<long>(nrows) * (band + 1) / bands);
    };
    parallel_for(bands, threads, [&](int band) {
        int first, last;
        band_rows(band, first, last);
        std::memset(&t.elev[static_cast<size_t>(first) * ncols], 0,
                    static_cast<size_t>(last - first) * ncols * sizeof(float));
    });
    for (int row = 0; row < nrows; ++row)
        Segment_get_row(seg_in, &t.elev[static_cast<size_t>(row) * ncols], row);
    std::atomic<bool> has_nan{false};
    parallel_for(bands, threads, [&](int band) {
        int first, last;
        band_rows(band, first, last);
        const float *from = &t.elev[static_cast<size_t>(first) * ncols];
        const float *to = from + static_cast<size_t>(last - first) * ncols;
        if (std::any_of(from, to, [](float v) { return std::isnan(v); })) has_nan = true;
    });
    t.has_nan = has_nan;

    if (patt_flag == 1) {
        t.excluded.allocate(cells);
        std::vector<CELL> row_buf(ncols);
        for (int row = 0; row < nrows; ++row) {
            Segment_get_row(seg_patt, row_buf.data(), row);
            uint8_t *out = &t.excluded[static_cast<size_t>(row) * ncols];
            for (int col = 0; col < ncols; ++col)
                out[col] = row_buf[col] == 0 || Rast_is_null_value(&row_buf[col], CELL_TYPE);
        }
    }
    return t;
}

/* Decides the sixteen sectors, each in a few slices so that all threads stay
 * busy to the end, largest sectors first, reporting progress as sectors
 * complete. */
void decide_sectors(const fast::Terrain &t, fast::GridBuffer<uint8_t> &state, int threads) {
    std::vector<fast::SectorGeometry> sectors;
    for (int segment_no = 1; segment_no <= 16; ++segment_no)
        sectors.push_back(
            fast::SectorGeometry::make(segment_no, t.nrows, t.ncols, t.row_viewpt, t.col_viewpt));
    std::stable_sort(sectors.begin(), sectors.end(), [](const auto &a, const auto &b) {
        return static_cast<double>(a.xmax) * a.ymax > static_cast<double>(b.xmax) * b.ymax;
    });

    const int wedges = threads == 1 ? 1 : std::max(2, (6 * threads + 15) / 16);
    std::vector<int> wedges_left(16, wedges);

    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
    std::thread workers([&] {
        parallel_for(16 * wedges, threads, [&](int task) {
            const int i = task / wedges;
            fast::decide_sector(t, sectors[i], task % wedges, wedges, state.data());
            std::lock_guard<std::mutex> guard(lock);
            if (--wedges_left[i] == 0) ++done;
            changed.notify_one();
        });
    });
    /* Progress is reported from this thread only: the host's messages are
     * not for several threads at once. */
    for (int reported = 0; reported < 16;) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return done > reported; });
        const int now = done;
        guard.unlock();
        while (reported < now) G_percent(++reported, 16, 5);
    }
    workers.join();
}

/* The result codes into seg_out, a band of rows at a time: the bands' codes
 * are computed on all threads, then stored in order. */
void store_results(const fast::Terrain &t, const fast::GridBuffer<uint8_t> &state, SEGMENT *seg_out,
                   int threads) {
    /* Big enough that starting the threads costs little, small enough to
     * stay a small part of the memory. */
    const int band = std::max(16, std::min(t.nrows, (1 << 22) / std::max(t.ncols, 1)));
    std::vector<FCELL> codes(static_cast<size_t>(band) * t.ncols);
    for (int first = 0; first < t.nrows; first += band) {
        const int rows = std::min(band, t.nrows - first);
        parallel_for(rows, threads, [&](int i) {
            const int row = first + i;
            const uint8_t *in = &state[static_cast<size_t>(row) * t.ncols];
            FCELL *out = &codes[static_cast<size_t>(i) * t.ncols];
            for (int col = 0; col < t.ncols; ++col) {
                if (in[col] & fast::reached_hidden)
                    out[col] = 1.0f;
                else if (in[col] & fast::reached_visible)
                    out[col] =
                        fast::visible_code(t.inclination(col - t.col_viewpt, t.row_viewpt - row));
                else
                    out[col] = 0.0f;
            }
        });
        for (int i = 0; i < rows; ++i)
            Segment_put_row(seg_out, &codes[static_cast<size_t>(i) * t.ncols], first + i);
    }
}

}  // namespace

void sweep_fast(SEGMENT *seg_in, SEGMENT *seg_out, SEGMENT *seg_patt, int nrows, int ncols,
                int row_viewpt, int col_viewpt, int viewpt_elev, int patt_flag, int docurv,
                double ellps_a, int threads) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point from) {
        return std::chrono::duration<double>(clock::now() - from).count();
    };

    auto start = clock::now();
    const fast::Terrain terrain =
        load_terrain(seg_in, seg_patt, nrows, ncols, row_viewpt, col_viewpt, viewpt_elev, patt_flag,
                     docurv, ellps_a, threads);
    G_debug(1, "fast engine: grids loaded in %.3f s", seconds(start));

    start = clock::now();
    fast::GridBuffer<uint8_t> state;
    state.allocate(static_cast<size_t>(nrows) * ncols);
    parallel_for(nrows, threads, [&](int row) {
        std::memset(&state[static_cast<size_t>(row) * ncols], 0, static_cast<size_t>(ncols));
    });
    decide_sectors(terrain, state, threads);
    G_debug(1, "fast engine: sectors decided in %.3f s on %d threads", seconds(start), threads);

    start = clock::now();
    store_results(terrain, state, seg_out, threads);
    G_debug(1, "fast engine: results stored in %.3f s", seconds(start));
}
