// The horizon keeps its guarded tangents as floats: the lower ones must never
// round up, the upper ones never down, or a quick verdict could call a point
// hidden (or visible) that the exact rules do not; and they must stay close
// enough that the quick verdicts still settle nearly every point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fast/horizon.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(HorizonTangents, FloatsKeepToTheirSideAndStayClose) {
    // Around zero, the ends of the range, the binades where a float's last
    // place doubles, and random tangents.
    std::vector<double> tangents = {
        0.0,     1e-300,   -1e-300,     0.25, 0.5,  -0.5,      1.0,
        -1.0,    1 - 1e-9, -(1 - 1e-9), 0.1,  -0.1, 1.0 / 3.0, std::nextafter(0.5, 0.0),
        0x1p-24, -0x1p-24};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> any(-1.0, 1.0);
    for (int k = 0; k < 10000; ++k) tangents.push_back(any(random));

    for (double t : tangents) {
        SCOPED_TRACE(testing::Message() << "tangent " << t);
        const double low = fast::guard_low(t), high = fast::guard_high(t);
        const float low_f = fast::float_below(low), high_f = fast::float_above(high);
        EXPECT_LE(low_f, low);
        EXPECT_GE(high_f, high);
        EXPECT_GT(low_f, low - 0x1p-22);
        EXPECT_LT(high_f, high + 0x1p-22);
    }
}

TEST(HorizonTangents, SteepTangentsStayInfinite) {
    for (double t : {1.5, -1.5, 1e300, -1e300, infinity, -infinity, std::nan("")}) {
        SCOPED_TRACE(testing::Message() << "tangent " << t);
        EXPECT_EQ(fast::float_below(fast::guard_low(t)), -infinity);
        EXPECT_EQ(fast::float_above(fast::guard_high(t)), infinity);
    }
}

}  // namespace
