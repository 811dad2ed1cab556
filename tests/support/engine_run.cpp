// Both engines on an in-memory grid: the grids go into scratch segment stores
// shaped as the module shapes them, the run parameters are set, the engine
// sweeps, and the result store comes back as it stands.
#include "engine_run.h"

#include <cstring>
#include <sstream>

#include "scratch_grid.h"
#include "sweep.h"

using lookout_test::ScratchGrid;

std::vector<float> run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run,
                              int threads) {
    lookout_test::set_engine_region(grid.rows, grid.cols, grid.ns_res, grid.ew_res, run.max_dist);

    TempDir dir;
    ScratchGrid seg_in(dir, grid.rows, grid.cols), seg_out(dir, grid.rows, grid.cols);
    ScratchGrid seg_patt(dir, grid.rows, grid.cols);
    seg_in.put_floats(grid.elevation);
    const int patt_flag = grid.pattern.empty() ? 0 : 1;
    if (patt_flag) seg_patt.put_ints(grid.pattern);

    // The eye elevation as the module makes it: ground plus height, stored
    // in a 32-bit float, handed on truncated toward zero.
    float viewpt_elev =
        grid.elevation[static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt];
    viewpt_elev = static_cast<float>(viewpt_elev + run.obs_elev);
    const int eye = static_cast<int>(viewpt_elev);

    if (engine == Engine::reference)
        sweep_reference(seg_in.seg(), seg_out.seg(), seg_patt.seg(), grid.rows, grid.cols,
                        run.row_viewpt, run.col_viewpt, eye, patt_flag, run.docurv, run.ellps_a);
    else
        sweep_fast(seg_in.seg(), seg_out.seg(), seg_patt.seg(), grid.rows, grid.cols,
                   run.row_viewpt, run.col_viewpt, eye, patt_flag, run.docurv, run.ellps_a,
                   threads);

    return seg_out.get_floats();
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
