/*
 * The views of many observers summed over the grid, each added row by row
 * as its observer's run puts them, from any thread: the number of observers
 * that see a cell, whether any does, or which do (one bit per observer).  A
 * cell that no observer's view decides (beyond every reach, or null ground)
 * stays null; one that some reach but none sees holds 0.  With a single
 * observer every mode is that observer's binary view.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "grid.h"
#include "observers.h"

namespace many {

class VisibilitySum {
public:
    VisibilitySum(int rows, int cols, SumMode mode);

    /* Adds cells first_col .. first_col + cols - 1 of row `row` of the
     * binary view (1, 0, or null INT32_MIN) of observer number observer
     * (from 0). */
    void add_row(int row, int first_col, int cols, const int32_t *view, int observer);
    /* Widens what the views covered by an observer's window. */
    void cover(const core::Window &window);

    /* Once every view is in: row row of the sum, cols cells. */
    const int32_t *row(int row) const { return &cells_[static_cast<size_t>(row) * cols_]; }
    /* The rows and columns any view covered (empty when none did). */
    const core::Window &covered() const { return covered_; }

private:
    static constexpr int rows_per_lock = 32;

    int cols_;
    SumMode mode_;
    std::vector<int32_t> cells_;
    std::vector<std::mutex> locks_; /* one per band of rows_per_lock rows */
    std::mutex covered_lock_;
    core::Window covered_;
};

}  // namespace many
