#include "visibility_sum.h"

#include <algorithm>

#include "result_values.h"

namespace many {

VisibilitySum::VisibilitySum(int rows, int cols, SumMode mode)
    : cols_(cols),
      mode_(mode),
      cells_(static_cast<size_t>(rows) * cols, core::null_int32),
      locks_(static_cast<size_t>(rows / rows_per_lock + 1)) {}

void VisibilitySum::add_row(int row, int first_col, int cols, const int32_t *in, int observer) {
    const int32_t bit = mode_ == SumMode::observers ? int32_t(1) << observer : 1;
    int32_t *out = &cells_[static_cast<size_t>(row) * cols_ + first_col];
    std::lock_guard<std::mutex> guard(locks_[static_cast<size_t>(row / rows_per_lock)]);
    for (int c = 0; c < cols; ++c) {
        if (in[c] == core::null_int32) continue;
        if (out[c] == core::null_int32) out[c] = 0;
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
    const int last_row = std::max(covered_.first_row + covered_.rows, w.first_row + w.rows);
    const int last_col = std::max(covered_.first_col + covered_.cols, w.first_col + w.cols);
    covered_.first_row = std::min(covered_.first_row, w.first_row);
    covered_.first_col = std::min(covered_.first_col, w.first_col);
    covered_.rows = last_row - covered_.first_row;
    covered_.cols = last_col - covered_.first_col;
}

}  // namespace many
