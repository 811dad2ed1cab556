/*
 * Accumulates views delivered row by row from several threads, either into bands of 32-bit cells
 * or into two counters per observer. The mode fixed at construction decides which store exists, so
 * the cell readers and the index readers each suit only their own modes. Writers share the stores
 * through locks or atomics; the readers take no lock and need every view to be in first.
 */
#include "visibility_sum.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "result_values.h"

namespace many {

VisibilitySum::VisibilitySum(int rows, int cols, SumMode mode, size_t observers)
    : rows_(rows),
      cols_(cols),
      mode_(mode),
      bands_(sum_bands(mode, observers)),
      cells_(mode == SumMode::index ? 0 : static_cast<size_t>(bands_) * rows * cols,
             core::null_int32),
      locks_(static_cast<size_t>(rows / rows_per_lock + 1)) {
    if (mode != SumMode::index) return;
    reached_.reset(new std::atomic<int64_t>[observers]());
    seen_.reset(new std::atomic<int64_t>[observers]());
}

double VisibilitySum::bytes(int rows, int cols, SumMode mode, size_t observers) {
    if (mode == SumMode::index) return 2.0 * sizeof(int64_t) * observers;
    return static_cast<double>(sum_bands(mode, observers)) * rows * cols * sizeof(int32_t);
}

void VisibilitySum::add_row(int row, int first_col, int cols, const int32_t *in, int observer) {
    if (mode_ == SumMode::index) {
        int64_t reached = 0, seen = 0;
        for (int c = 0; c < cols; ++c) {
            reached += in[c] != core::null_int32;
            seen += in[c] == 1;
        }
        reached_[observer].fetch_add(reached, std::memory_order_relaxed);
        seen_[observer].fetch_add(seen, std::memory_order_relaxed);
        return;
    }
    const int band = mode_ == SumMode::observers ? observer / observers_per_band : 0;
    // With 31 observers to a band, observer 40 sets bit 40 % 31 = 9 in band 40 / 31 = 1. Bit 31
    // stays unused, so no mask can equal the null value INT32_MIN.
    const int32_t bit =
        mode_ == SumMode::observers ? int32_t(1) << (observer % observers_per_band) : 1;
    const size_t at = static_cast<size_t>(row) * cols_ + first_col;
    const size_t band_cells = static_cast<size_t>(rows_) * cols_;
    int32_t *out = &cells_[band * band_cells + at];
    // The lock is chosen by row alone and so guards the row in every band, which the loop over the
    // bands below relies on.
    std::lock_guard<std::mutex> guard(locks_[static_cast<size_t>(row / rows_per_lock)]);
    for (int c = 0; c < cols; ++c) {
        if (in[c] == core::null_int32) continue;
        /* A cell some view decides is 0 in every band that no view of its
         * own sets. */
        if (out[c] == core::null_int32)
            for (int b = 0; b < bands_; ++b) {
                int32_t &cell = cells_[b * band_cells + at + c];
                if (cell == core::null_int32) cell = 0;
            }
        if (in[c] == 0) continue;
        if (mode_ == SumMode::count)
            out[c] += 1;
        else
            out[c] |= bit;
    }
}

void VisibilitySum::cover(const core::Window &w) {
    std::lock_guard<std::mutex> guard(covered_lock_);
    if (covered_.cells() == 0) {
        covered_ = w;
        return;
    }
    // The ends are computed before the starts move, because they derive from the old starts. Rows
    // 10-19 joined with rows 30-39 give last_row 40, first_row 10 and 30 rows, gap included.
    const int last_row = std::max(covered_.first_row + covered_.rows, w.first_row + w.rows);
    const int last_col = std::max(covered_.first_col + covered_.cols, w.first_col + w.cols);
    covered_.first_row = std::min(covered_.first_row, w.first_row);
    covered_.first_col = std::min(covered_.first_col, w.first_col);
    covered_.rows = last_row - covered_.first_row;
    covered_.cols = last_col - covered_.first_col;
}

float VisibilitySum::index(size_t observer) const {
    const int64_t reached = reached_[observer].load(std::memory_order_relaxed);
    const int64_t seen = seen_[observer].load(std::memory_order_relaxed);
    // When no cell was reached this is 0 / 0, a NaN, which the index map also uses for null.
    return static_cast<float>(static_cast<double>(seen) / static_cast<double>(reached));
}

void VisibilitySum::index_rows(const std::vector<PlacedObserver> &observers,
                               const std::function<void(int row, const float *cells)> &put) const {
    std::vector<size_t> by_row(observers.size());
    std::iota(by_row.begin(), by_row.end(), 0);
    // Sorting by row lets one pass down the grid place every observer; stability keeps the given
    // order within a row, so the later observer overwrites a shared cell.
    std::stable_sort(by_row.begin(), by_row.end(), [&](size_t a, size_t b) {
        return observers[a].plan.observer.row < observers[b].plan.observer.row;
    });
    std::vector<float> cells(static_cast<size_t>(cols_));
    size_t next = 0;
    for (int row = 0; row < rows_; ++row) {
        std::fill(cells.begin(), cells.end(), std::nanf(""));
        // next stops at the first observer of another row, so each observer's row must lie in the
        // grid: a negative one would hold up all those after it.
        for (; next < by_row.size() && observers[by_row[next]].plan.observer.row == row; ++next)
            cells[static_cast<size_t>(observers[by_row[next]].plan.observer.col)] =
                index(by_row[next]);
        put(row, cells.data());
    }
}

}  // namespace many
