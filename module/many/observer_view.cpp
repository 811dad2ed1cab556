/*
 * Holds one observer's terrain window and the visibility states the engine decides for it. The
 * caller fills the elevations, decide() turns them into states, and only then can result_cells()
 * and sees() unpack rows of cells. sees() changes the terrain's eye for a while and keeps a second
 * set of states, so a view belongs to one thread at a time.
 */
#include "observer_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "result_rows.h"
#include "window_rows.h"

namespace many {

ObserverView::ObserverView(const SightRun &run)
    : terrain_(run, fast::Window::around_observer(run)) {
    terrain_.elev.allocate(terrain_.window.cells());
}

void ObserverView::decide() {
    const float *z = terrain_.elev.data();
    // Looked for here because the elevations arrive after construction, and before the engine is
    // handed the terrain.
    terrain_.has_nan =
        std::any_of(z, z + terrain_.window.cells(), [](float v) { return std::isnan(v); });
    const bool heights = terrain_.run.mode == SightRun::Mode::height;
    state_ = fast::decide(terrain_, heights ? &needed_ : nullptr);
}

void ObserverView::result_cells(void *out) const {
    const fast::Window &w = terrain_.window;
    const size_t row_bytes = Rast_cell_size(result_map_type(terrain_.run)) * w.cols;
    std::vector<FCELL> codes(w.cols);
    for (int i = 0; i < w.rows; ++i) {
        unsigned char *row = static_cast<unsigned char *>(out) + i * row_bytes;
        const void *cells = window_row(terrain_, state_, w.first_row + i, codes.data(), row,
                                       needed_.empty() ? nullptr : &needed_);
        // window_row may return cells kept elsewhere than in row; only those need copying.
        if (cells != row) memcpy(row, cells, row_bytes);
    }
}

bool ObserverView::sees(int row, int col, double target_height) {
    const fast::Window &w = terrain_.window;
    if (!w.holds_row(row) || col < w.first_col || col >= w.first_col + w.cols) return false;
    const SightRun run = terrain_.run;
    const fast::StateGrid *state = &state_;
    if (target_height != run.tgt_elev) {
        SightRun other = run;
        other.tgt_elev = target_height;
        terrain_.set_eye(other);
        // The empty test covers the first question: other_height_ starts at 0.0, so a target
        // height of 0 would otherwise pass as already decided.
        if (other_state_.empty() || other_height_ != target_height) {
            other_state_ = fast::decide(terrain_);
            other_height_ = target_height;
        }
        state = &other_state_;
    }
    std::vector<FCELL> codes(w.cols);
    std::vector<CELL> cells(w.cols);
    window_row(terrain_, *state, row, codes.data(), cells.data());
    // Put back only after the row is unpacked, which needs the eye its states were decided with.
    terrain_.set_eye(run);
    return cells[col - w.first_col] == 1;
}

double view_bytes(const SightRun &run) {
    const fast::Window w = fast::Window::around_observer(run);
    const double heights = run.mode == SightRun::Mode::height ? sizeof(uint32_t) : 0.0;
    /* Two sets of states, a quarter of a byte a cell each. */
    const double states = 2 * 0.25;
    // In binary mode a cell takes 4 + 0.5 + 4 = 8.5 bytes, in the height mode 12.5.
    return static_cast<double>(w.cells()) * (sizeof(float) + states + sizeof(CELL) + heights);
}

}  // namespace many
