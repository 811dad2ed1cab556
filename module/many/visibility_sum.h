/*
 * The views of many observers summed over the grid, each added as its
 * observer finishes, from any thread: the number of observers that see a
 * cell, whether any does, or which do (one bit per observer).  A cell that
 * no observer's view decides (beyond every reach, or null ground) stays
 * null; one that some reach but none sees holds 0.  With a single observer
 * every mode is that observer's binary view.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <lookout/raster.h>

#include "fast/terrain.h"
#include "observers.h"

namespace many {

class VisibilitySum {
public:
    VisibilitySum(int rows, int cols, SumMode mode);

    /* Adds the binary view (window.cells() cells) of observer number
     * observer (from 0). */
    void add(const fast::Window &window, const CELL *view, int observer);

    /* Once every view is in: row row of the sum, cols cells. */
    const CELL *row(int row) const { return &cells_[static_cast<size_t>(row) * cols_]; }
    /* The rows and columns any view covered (empty when none did). */
    const fast::Window &covered() const { return covered_; }

private:
    static constexpr int rows_per_lock = 32;

    int cols_;
    SumMode mode_;
    std::vector<CELL> cells_;
    std::unique_ptr<std::mutex[]> locks_; /* one per band of rows_per_lock rows */
    std::mutex covered_lock_;
    fast::Window covered_;
};

}  // namespace many
