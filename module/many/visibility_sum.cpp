/*
 * Folds each observer's view into one grid-sized buffer that starts all null. Rows are locked in
 * bands, so threads working in different bands do not wait for each other. The rectangle around
 * the windows is then widened under its own lock.
 */
#include "visibility_sum.h"

#include <algorithm>

namespace many {

// The extra lock serves a last, partial band: 70 rows need locks 0 to 2.
VisibilitySum::VisibilitySum(int rows, int cols, SumMode mode)
    : cols_(cols), mode_(mode), locks_(new std::mutex[rows / rows_per_lock + 1]) {
    CELL null;
    Rast_set_null_value(&null, 1, CELL_TYPE);
    cells_.assign(static_cast<size_t>(rows) * cols, null);
}

void VisibilitySum::add(const fast::Window &w, const CELL *view, int observer) {
    // Observer 3 gives 8.
    const CELL bit = mode_ == SumMode::observers ? CELL(1) << observer : 1;
    for (int i = 0; i < w.rows; ++i) {
        const int row = w.first_row + i;
        const CELL *in = view + static_cast<size_t>(i) * w.cols;
        CELL *out = &cells_[static_cast<size_t>(row) * cols_ + w.first_col];
        std::lock_guard<std::mutex> guard(locks_[row / rows_per_lock]);
        for (int c = 0; c < w.cols; ++c) {
            if (Rast_is_null_value(&in[c], CELL_TYPE)) continue;
            // Comes before the test for 0, so a cell reached but unseen stops being null.
            if (Rast_is_null_value(&out[c], CELL_TYPE)) out[c] = 0;
            if (in[c] == 0) continue;
            if (mode_ == SumMode::count)
                out[c] += 1;
            else
                out[c] |= bit;
        }
    }

    std::lock_guard<std::mutex> guard(covered_lock_);
    if (covered_.cells() == 0) {
        covered_ = w;
        return;
    }
    // Far edges come first, while covered_ still has its old origin: rows 10-19 joined with 5-11
    // give 20 - 5 = 15.
    const int last_row = std::max(covered_.first_row + covered_.rows, w.first_row + w.rows);
    const int last_col = std::max(covered_.first_col + covered_.cols, w.first_col + w.cols);
    covered_.first_row = std::min(covered_.first_row, w.first_row);
    covered_.first_col = std::min(covered_.first_col, w.first_col);
    covered_.rows = last_row - covered_.first_row;
    covered_.cols = last_col - covered_.first_col;
}

}  // namespace many
