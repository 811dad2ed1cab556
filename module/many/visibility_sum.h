/*
 * The views of many observers summed over the grid, each added row by row
 * as its observer's run puts them, from any thread: the number of observers
 * that see a cell, whether any does, or which do (one bit per observer, 31
 * to a band); or, per observer, the cells within its reach and those of
 * them it sees, for the visibility index.  A cell that no observer's view
 * decides (beyond every reach, or null ground) stays null in every band;
 * one that some reach but none sees holds 0.  With a single observer every
 * mode but the index is that observer's binary view.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "grid.h"
#include "observers.h"

namespace many {

class VisibilitySum {
public:
    VisibilitySum(int rows, int cols, SumMode mode, size_t observers);

    /* Bytes the sum of that many observers holds in that mode. */
    static double bytes(int rows, int cols, SumMode mode, size_t observers);

    /* Adds cells first_col .. first_col + cols - 1 of row `row` of the
     * binary view (1, 0, or null INT32_MIN) of observer number observer
     * (from 0). */
    void add_row(int row, int first_col, int cols, const int32_t *view, int observer);
    /* Widens what the views covered by an observer's window. */
    void cover(const core::Window &window);

    /* Once every view is in, in every mode but the index: row row of band
     * band of the sum, cols cells. */
    const int32_t *row(int row, int band = 0) const {
        return &cells_[(static_cast<size_t>(band) * rows_ + row) * cols_];
    }
    int bands() const { return bands_; }
    /* The rows and columns any view covered (empty when none did). */
    const core::Window &covered() const { return covered_; }

    /* Once every view is in, in mode index: the share of the cells that
     * observer's view decides (its reach) that it sees, the quotient of the
     * two counts rounded once to a float. */
    float index(size_t observer) const;
    /* The index map, row after row from the north (cols cells each, NaN for
     * null): each observer's index at its cell, a later observer's where
     * two share one. */
    void index_rows(const std::vector<PlacedObserver> &observers,
                    const std::function<void(int row, const float *cells)> &put) const;

private:
    static constexpr int rows_per_lock = 32;

    int rows_, cols_;
    SumMode mode_;
    int bands_;
    std::vector<int32_t> cells_;
    std::vector<std::mutex> locks_; /* one per band of rows_per_lock rows */
    std::mutex covered_lock_;
    core::Window covered_;
    /* Mode index: per observer, the cells its view decides and sees. */
    std::unique_ptr<std::atomic<int64_t>[]> reached_, seen_;
};

}  // namespace many
