// Both engines on an in-memory grid: for the reference engine the grids go
// into scratch segment stores shaped as the module shapes them and the run
// parameters are set; the fast engine gets the window it would read.  Each
// result comes back as the reference engine's result store would hold it.
#include "engine_run.h"

#include <cstring>
#include <sstream>

#include "fast/engine.h"
#include "reference/local_proto.h"
#include "scratch_grid.h"

using lookout_test::ScratchGrid;

namespace {

std::vector<float> run_reference(const EngineGrid &grid, const SightRun &run) {
    lookout_test::set_engine_region(grid.rows, grid.cols, grid.ns_res, grid.ew_res, run.max_dist);

    TempDir dir;
    ScratchGrid seg_in(dir, grid.rows, grid.cols), seg_out(dir, grid.rows, grid.cols);
    ScratchGrid seg_patt(dir, grid.rows, grid.cols);
    seg_in.put_floats(grid.elevation);
    if (run.pattern) seg_patt.put_ints(grid.pattern);
    sweep_reference(run, seg_in.seg(), seg_out.seg(), seg_patt.seg());
    return seg_out.get_floats();
}

// The fast engine's result codes, and with heights the height each cell's
// target needs (NaN where no sector reached the cell).
std::vector<float> run_fast(const EngineGrid &grid, const SightRun &run,
                            std::vector<float> *heights = nullptr) {
    const fast::Terrain t = fast_terrain(grid, run);
    const fast::Window &w = t.window;
    fast::GridBuffer<uint32_t> needed;
    const fast::StateGrid state = fast::decide(t, heights ? &needed : nullptr);

    const size_t cells = static_cast<size_t>(grid.rows) * grid.cols;
    std::vector<float> codes(cells, sight::unreached_code);
    if (heights) heights->assign(cells, std::nanf(""));
    for (int r = 0; r < w.rows; ++r)
        for (int c = 0; c < w.cols; ++c) {
            const size_t at = static_cast<size_t>(w.first_row + r) * grid.cols + w.first_col + c;
            codes[at] = fast::result_code(t, state, w.first_row + r, w.first_col + c);
            if (heights && codes[at] != sight::unreached_code)
                (*heights)[at] = fast::needed_height(needed, static_cast<size_t>(r) * w.cols + c);
        }
    return codes;
}

}  // namespace

fast::Terrain fast_terrain(const EngineGrid &grid, const SightRun &run) {
    const fast::Window w = fast::Window::around_observer(run);
    fast::Terrain t(run, w);
    t.elev.allocate(w.cells());
    if (run.pattern) t.excluded.allocate(w.cells());
    for (int r = 0; r < w.rows; ++r)
        for (int c = 0; c < w.cols; ++c) {
            const size_t from = static_cast<size_t>(w.first_row + r) * grid.cols + w.first_col + c;
            const size_t to = static_cast<size_t>(r) * w.cols + c;
            t.elev[to] = grid.elevation[from];
            t.has_nan = t.has_nan || std::isnan(grid.elevation[from]);
            if (run.pattern)
                t.excluded[to] = grid.pattern[from] == 0 || grid.pattern[from] == INT32_MIN;
        }
    return t;
}

SightRun sight_run(const EngineGrid &grid, const EngineRun &run, int threads) {
    SightRun s;
    s.nrows = grid.rows;
    s.ncols = grid.cols;
    s.ns_res = grid.ns_res;
    s.ew_res = grid.ew_res;
    s.row_viewpt = run.row_viewpt;
    s.col_viewpt = run.col_viewpt;
    // The eye elevation as the module makes it: ground plus height, stored
    // in a 32-bit float, handed on truncated toward zero.
    float viewpt_elev =
        grid.elevation[static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt];
    viewpt_elev = static_cast<float>(viewpt_elev + run.obs_elev);
    s.viewpt_elev = static_cast<int>(viewpt_elev);
    s.exact_eye_elev = viewpt_elev;
    s.exact_eye = run.exact_eye;
    s.tgt_elev = run.tgt_elev;
    s.refraction = run.refraction;
    s.max_dist = run.max_dist;
    s.docurv = run.docurv != 0;
    s.ellps_a = run.ellps_a;
    s.pattern = !grid.pattern.empty();
    s.threads = threads;
    return s;
}

std::vector<float> run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run,
                              int threads) {
    const SightRun s = sight_run(grid, run, threads);
    return engine == Engine::reference ? run_reference(grid, s) : run_fast(grid, s);
}

std::vector<float> fast_needed_heights(const EngineGrid &grid, const EngineRun &run, int threads) {
    std::vector<float> heights;
    run_fast(grid, sight_run(grid, run, threads), &heights);
    return heights;
}

std::string first_difference(const std::vector<float> &a, const std::vector<float> &b, int cols) {
    if (a.size() != b.size()) return "different sizes";
    for (size_t i = 0; i < a.size(); ++i) {
        uint32_t x, y;
        std::memcpy(&x, &a[i], 4);
        std::memcpy(&y, &b[i], 4);
        if (x != y) {
            std::ostringstream out;
            out << "row " << i / cols << " col " << i % cols << ": " << a[i] << " (0x" << std::hex
                << x << ") against " << b[i] << " (0x" << y << ")";
            return out.str();
        }
    }
    return "";
}
