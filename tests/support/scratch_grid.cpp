// Small grids in segment stores under a private temporary directory.
#include "scratch_grid.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "cmd_line.h"

namespace lookout_test {

// Works in two steps: a uniquely named file is laid out as an empty segment store, then opened
// again and attached to seg_, through which the other methods reach the cells.
ScratchGrid::ScratchGrid(const TempDir &dir, int nrows, int ncols) : nrows_(nrows), ncols_(ncols) {
    std::string templ = dir.path() + "/grid-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("cannot make a scratch file in " + dir.path());
    path_ = templ;
    // n / 4 + 1 is always more than a quarter of n, so four tiles span each direction: 10 rows
    // give tiles of 3 rows, and 4 * 3 covers 10.
    Segment_format(fd, nrows, ncols, nrows / 4 + 1, ncols / 4 + 1, 4);
    close(fd);
    fd_ = open(path_.c_str(), O_RDWR);
    if (fd_ < 0) throw std::runtime_error("cannot reopen " + path_);
    Segment_init(&seg_, fd_, 4);
}

ScratchGrid::~ScratchGrid() {
    // seg_ was set up on fd_, so it is released while the descriptor is still open; the file goes
    // last.
    Segment_release(&seg_);
    close(fd_);
    unlink(path_.c_str());
}

// The store is handed only the address of a 4-byte value and no type, so a cell has to be read
// back with the getter of the type it was written with.
void ScratchGrid::put_float(int row, int col, float value) { Segment_put(&seg_, &value, row, col); }

float ScratchGrid::get_float(int row, int col) {
    float value;
    Segment_get(&seg_, &value, row, col);
    return value;
}

void ScratchGrid::put_int(int row, int col, int value) { Segment_put(&seg_, &value, row, col); }

int ScratchGrid::get_int(int row, int col) {
    int value;
    Segment_get(&seg_, &value, row, col);
    return value;
}

// cells must hold rows * cols values, which is not checked. With 5 columns, row 2 starts at index
// 10.
void ScratchGrid::put_floats(const std::vector<float> &cells) {
    for (int row = 0; row < nrows_; row++)
        Segment_put_row(&seg_, &cells[static_cast<size_t>(row) * ncols_], row);
}

void ScratchGrid::put_ints(const std::vector<int> &cells) {
    for (int row = 0; row < nrows_; row++)
        Segment_put_row(&seg_, &cells[static_cast<size_t>(row) * ncols_], row);
}

std::vector<float> ScratchGrid::get_floats() {
    std::vector<float> cells(static_cast<size_t>(nrows_) * ncols_);
    for (int row = 0; row < nrows_; row++)
        Segment_get_row(&seg_, &cells[static_cast<size_t>(row) * ncols_], row);
    return cells;
}

void set_engine_region(int nrows, int ncols, double ns_res, double ew_res, double max_distance) {
    // Clears what an earlier test left in this global; window and max_dist then keep these values
    // until they are set again.
    window = Cell_head{};
    window.rows = nrows;
    window.cols = ncols;
    window.ns_res = ns_res;
    window.ew_res = ew_res;
    window.south = 0.0;
    window.west = 0.0;
    // With the south edge at 0, 10 rows of 30 give a north edge of 300.
    window.north = nrows * ns_res;
    window.east = ncols * ew_res;
    max_dist = max_distance;
}

}  // namespace lookout_test
