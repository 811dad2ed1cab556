// The fast engine's packed states: runs of a slice's cells or-ed in either
// direction from any place in a byte, beside cells already set, whole or in
// two with the byte between them held, and read back cell by cell and a
// stretch at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fast/state_grid.h"

namespace {

TEST(StateGrid, RunsLandOnTheirOwnCellsAndLeaveTheOthers) {
    constexpr size_t cells = 40;
    for (const ptrdiff_t step : {1, -1, 5, -3}) {
        for (ptrdiff_t first = 0; first < 12; ++first) {
            for (int n = 0; n <= 13; ++n) {
                const ptrdiff_t last = first + (n - 1) * step;
                if (n > 0 && (last < 0 || last >= static_cast<ptrdiff_t>(cells))) continue;
                SCOPED_TRACE(testing::Message()
                             << "step " << step << ", first " << first << ", " << n << " cells");
                fast::StateGrid grid;
                grid.allocate(cells);
                grid.clear_part(0, 1);
                std::vector<uint8_t> expected(cells, 0);
                // Cells of other slices, set before; the run gives them 0.
                std::vector<uint8_t> run(static_cast<size_t>(n));
                for (int k = 0; k < n; ++k) run[k] = k % 5 == 2 ? 0 : 1 + (k + first) % 3;
                for (size_t c = 0; c < cells; c += 7) {
                    grid.add(c, fast::reached_hidden);
                    expected[c] |= fast::reached_hidden;
                }
                // The same run in two, the byte they share held between them.
                fast::StateGrid split;
                split.allocate(cells);
                split.clear_part(0, 1);
                for (size_t c = 0; c < cells; c += 7) split.add(c, fast::reached_hidden);
                grid.add_run(first, step, run.data(), n);
                const int m = n / 2 + 1;
                fast::StateGrid::Held held;
                split.add_run(first, step, run.data(), std::min(m, n), &held);
                if (n > m) split.add_run(first + m * step, step, run.data() + m, n - m, &held);
                split.release(held);
                for (int k = 0; k < n; ++k)
                    expected[static_cast<size_t>(first + k * step)] |= run[k];

                std::vector<uint8_t> got(cells), got_split(cells);
                for (size_t c = 0; c < cells; ++c) got[c] = grid.at(c);
                for (size_t c = 0; c < cells; ++c) got_split[c] = split.at(c);
                EXPECT_EQ(expected, got);
                EXPECT_EQ(expected, got_split);
                for (size_t from = 0; from < 6; ++from) {
                    std::vector<uint8_t> stretch(cells - from - 1);
                    grid.unpack(from, stretch.size(), stretch.data());
                    EXPECT_EQ(std::vector<uint8_t>(expected.begin() + from, expected.end() - 1),
                              stretch)
                        << "from cell " << from;
                }
            }
        }
    }
}

}  // namespace
