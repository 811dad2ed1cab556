// Small grids in segment stores under a private temporary directory, and
// the run parameters of a region, for tests that drive the engine directly.
#pragma once

#include <string>
#include <vector>

#include <lookout/segment.h>

#include "temp_dir.h"

namespace lookout_test {

// An nrows x ncols store of 4-byte cells in a scratch file of dir, shaped as
// the module shapes its grids (tiles of nrows/4+1 x ncols/4+1, 4 in memory).
class ScratchGrid {
public:
    ScratchGrid(const TempDir &dir, int nrows, int ncols);
    ~ScratchGrid();
    ScratchGrid(const ScratchGrid &) = delete;
    ScratchGrid &operator=(const ScratchGrid &) = delete;

    SEGMENT *seg() { return &seg_; }
    int rows() const { return nrows_; }
    int cols() const { return ncols_; }

    void put_float(int row, int col, float value);
    float get_float(int row, int col);
    void put_int(int row, int col, int value);
    int get_int(int row, int col);
    // Every cell, row-major from the northern row.
    void put_floats(const std::vector<float> &cells);
    void put_ints(const std::vector<int> &cells);
    std::vector<float> get_floats();

private:
    SEGMENT seg_;
    std::string path_;
    int fd_ = -1;
    int nrows_, ncols_;
};

// Sets the run parameters that the engine reads: the region window (rows,
// cols, resolutions, bounds with the south-west corner at 0,0) and max_dist.
void set_engine_region(int nrows, int ncols, double ns_res, double ew_res, double max_dist);

}  // namespace lookout_test
