// Both engines on an in-memory grid: the grids go into scratch segment stores
// shaped as the module shapes them, the run parameters are set, the engine
// sweeps, and the result store comes back as it stands.
#include "engine_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <lookout/segment.h>

#include "cmd_line.h"
#include "sweep.h"

namespace {

// A segment store of rows x cols 4-byte cells in a scratch file of its own,
// with the module's tile shape and four tiles in memory.
class ScratchStore {
public:
    ScratchStore(int rows, int cols) {
        char name[] = "/tmp/lookout-engine-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("cannot make a scratch file");
        path_ = name;
        Segment_format(fd, rows, cols, rows / 4 + 1, cols / 4 + 1, 4);
        close(fd);
        fd_ = open(path_.c_str(), O_RDWR);
        Segment_init(&seg_, fd_, 4);
    }
    ~ScratchStore() {
        Segment_release(&seg_);
        close(fd_);
        unlink(path_.c_str());
    }
    SEGMENT *get() { return &seg_; }

private:
    std::string path_;
    int fd_ = -1;
    SEGMENT seg_;
};

}  // namespace

std::vector<float> run_engine(Engine engine, const EngineGrid &grid, const EngineRun &run,
                              int threads) {
    window = Cell_head{};
    window.rows = grid.rows;
    window.cols = grid.cols;
    window.ns_res = grid.ns_res;
    window.ew_res = grid.ew_res;
    window.north = grid.rows * grid.ns_res;
    window.south = 0.0;
    window.west = 0.0;
    window.east = grid.cols * grid.ew_res;
    max_dist = run.max_dist;

    ScratchStore seg_in(grid.rows, grid.cols), seg_out(grid.rows, grid.cols);
    ScratchStore seg_patt(grid.rows, grid.cols);
    for (int row = 0; row < grid.rows; ++row)
        Segment_put_row(seg_in.get(), &grid.elevation[static_cast<size_t>(row) * grid.cols], row);
    const int patt_flag = grid.pattern.empty() ? 0 : 1;
    if (patt_flag)
        for (int row = 0; row < grid.rows; ++row)
            Segment_put_row(seg_patt.get(), &grid.pattern[static_cast<size_t>(row) * grid.cols],
                            row);

    // The eye elevation as the module makes it: ground plus height, stored
    // in a 32-bit float, handed on truncated toward zero.
    float viewpt_elev = grid.elevation[static_cast<size_t>(run.row_viewpt) * grid.cols + run.col_viewpt];
    viewpt_elev = static_cast<float>(viewpt_elev + run.obs_elev);
    const int eye = static_cast<int>(viewpt_elev);

    if (engine == Engine::reference)
        sweep_reference(seg_in.get(), seg_out.get(), seg_patt.get(), grid.rows, grid.cols,
                        run.row_viewpt, run.col_viewpt, eye, patt_flag, run.docurv, run.ellps_a);
    else
        sweep_fast(seg_in.get(), seg_out.get(), seg_patt.get(), grid.rows, grid.cols,
                   run.row_viewpt, run.col_viewpt, eye, patt_flag, run.docurv, run.ellps_a,
                   threads);

    Segment_flush(seg_out.get());
    std::vector<float> result(static_cast<size_t>(grid.rows) * grid.cols);
    for (int row = 0; row < grid.rows; ++row)
        Segment_get_row(seg_out.get(), &result[static_cast<size_t>(row) * grid.cols], row);
    return result;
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
