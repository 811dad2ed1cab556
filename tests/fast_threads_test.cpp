// How the fast engine spreads work over threads: items made on workers and
// taken in order, each slot holding one item from its making to its taking.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fast/parallel_for.h"

namespace {

TEST(ParallelInOrder, TakesEveryItemOnceInOrderFromItsOwnSlot) {
    struct Case {
        int n, threads, slots;
    };
    for (const Case c : {Case{0, 4, 3}, Case{1, 4, 3}, Case{500, 4, 3}, Case{500, 7, 1},
                         Case{200, 1, 5}, Case{3, 8, 8}}) {
        SCOPED_TRACE(testing::Message()
                     << c.n << " items, " << c.threads << " threads, " << c.slots << " slots");
        std::vector<int> slot_item(static_cast<size_t>(c.slots), -1);
        std::vector<int> taken;
        fast::parallel_in_order(
            c.n, c.threads, c.slots,
            [&](int i, int slot) {
                // Uneven work, so that later items are often made first.
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                slot_item[static_cast<size_t>(slot)] = i;
            },
            [&](int i, int slot) {
                // The slot still holds this item: no later item was made in
                // it before it was taken.
                EXPECT_EQ(i, slot_item[static_cast<size_t>(slot)]);
                taken.push_back(i);
            });
        ASSERT_EQ(static_cast<size_t>(c.n), taken.size());
        for (int i = 0; i < c.n; ++i) ASSERT_EQ(i, taken[static_cast<size_t>(i)]);
    }
}

}  // namespace
