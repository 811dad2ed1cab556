// The horizontal and vertical angles at which the observer sees a cell, and
// the distances they rest on.
#include <cmath>

#include <gtest/gtest.h>

#include "reference/local_proto.h"
#include "scratch_grid.h"

using lookout_test::ScratchGrid;
using lookout_test::set_engine_region;

namespace {

struct OrientationCase {
    int x, y, quadrant;
    double expected;
};

TEST(Orientation, PlacedByTheQuadrantAloneFromTheOffsetsMagnitudes) {
    const OrientationCase cases[] = {
        {2, 1, 1, 0.4636},        {-2, 1, 2, 2.6779},       {-2, -1, 3, 3.6052},
        {2, -1, 4, 5.8195},       {2, -1, 1, 0.4636},       {2, 1, 4, 5.8195},
        {3, 0, 1, 0.0},           {3, 0, 4, 2 * M_PI},      {0, 3, 1, M_PI / 2},
        {0, 3, 2, M_PI / 2},      {-3, 0, 2, M_PI},         {-3, 0, 3, M_PI},
        {0, -3, 3, 3 * M_PI / 2}, {0, -3, 4, 3 * M_PI / 2},
    };
    for (const OrientationCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.x << ", " << c.y << ") quadrant " << c.quadrant);
        EXPECT_NEAR(find_orientation(c.x, c.y, c.quadrant), c.expected, 5e-5);
    }
}

TEST(Orientation, AxesAreExact) {
    EXPECT_EQ(find_orientation(5, 0, 1), 0.0);
    EXPECT_EQ(find_orientation(5, 0, 4), 2 * M_PI);
    EXPECT_EQ(find_orientation(0, 5, 1), M_PI / 2);
    EXPECT_EQ(find_orientation(0, 5, 2), M_PI / 2);
    EXPECT_EQ(find_orientation(-5, 0, 3), M_PI);
    EXPECT_DOUBLE_EQ(find_orientation(0, -5, 3), 3 * M_PI / 2);
}

TEST(Distance, UsesBothResolutions) {
    set_engine_region(10, 10, 10.0, 10.0, 1e9);
    EXPECT_EQ(cell_distance(3, 4), 50.0);
    EXPECT_EQ(cell_distance(-3, -4), 50.0);
    EXPECT_EQ(cell_distance(7, 5), std::sqrt(74.0) * 10.0);

    set_engine_region(10, 10, 10.0, 20.0, 1e9);
    EXPECT_DOUBLE_EQ(cell_distance(3, 4), std::sqrt(52.0) * 10.0);  // 60 across, 40 up
    set_engine_region(10, 10, 10.0, 30.0, 1e9);
    EXPECT_DOUBLE_EQ(cell_distance(10, 0), 300.0);
    EXPECT_DOUBLE_EQ(cell_distance(0, 10), 100.0);
}

// The observer at the south-west corner of a grid big enough for the offset.
class Inclination : public testing::Test {
protected:
    void SetUp() override { set_engine_region(401, 301, 10.0, 10.0, 1e9); }
    TempDir dir;
    ScratchGrid elev{dir, 401, 301};
    const int row_viewpt = 400, col_viewpt = 0;
    double at(int x, int y, float ground, int viewpt_elev, int docurv, double ellps_a) {
        elev.put_float(row_viewpt - y, col_viewpt + x, ground);
        return find_inclination(x, y, viewpt_elev, elev.seg(), row_viewpt, col_viewpt, docurv,
                                ellps_a);
    }
};

TEST_F(Inclination, WorkedExampleWithAndWithoutCurvature) {
    double flat = at(300, 400, 150.0f, 100, 0, 0.0);
    EXPECT_EQ(flat, std::atan(0.01));
    EXPECT_NEAR(flat * 57.325 + 90.0, 90.5732, 5e-5);

    // The drop of 1.9620163 is taken from the 32-bit elevation and stored
    // back in 32 bits: 148.03797912597656, so the difference is 48.0379791...
    double curved = at(300, 400, 150.0f, 100, 1, 6370997.0);
    EXPECT_EQ(curved, std::atan(48.03797912597656 / 5000.0));
    EXPECT_NEAR(curved * 57.325 + 90.0, 90.5507, 5e-5);
}

TEST_F(Inclination, CurvatureLowersNearerCellsInProportionToTheSquaredDistance) {
    // At 500 the drop is a hundredth of that at 5000.
    double near = at(30, 40, 150.0f, 100, 1, 6370997.0);
    float lowered = 150.0f - static_cast<float>(500.0 * 500.0 / (2 * 6370997.0));
    EXPECT_EQ(near, std::atan(static_cast<double>(lowered - 100.0f) / 500.0));
    EXPECT_LT(near, at(30, 40, 150.0f, 100, 0, 0.0));
}

TEST_F(Inclination, HeightDifferenceIsTakenIn32Bits) {
    // The eye 16777217 becomes the float 16777216: level with the ground,
    // where a 64-bit difference would see the ground one unit below.
    EXPECT_EQ(at(1, 0, 16777216.0f, 16777217, 0, 0.0), 0.0);
    EXPECT_EQ(at(0, 7, 100.0f, 100, 0, 0.0), 0.0);
}

TEST_F(Inclination, RadiusIsReadOnlyWithCurvature) {
    EXPECT_EQ(at(3, 4, 150.0f, 100, 0, NAN), std::atan(1.0));
}

TEST_F(Inclination, NonSquareCellsUseTheTrueDistance) {
    set_engine_region(401, 301, 10.0, 20.0, 1e9);
    EXPECT_DOUBLE_EQ(at(3, 4, 150.0f, 100, 0, 0.0), std::atan(50.0 / (std::sqrt(52.0) * 10.0)));
}

TEST_F(Inclination, NullElevationGivesNaN) {
    EXPECT_TRUE(std::isnan(at(2, 2, NAN, 100, 0, 0.0)));
    EXPECT_TRUE(std::isnan(at(2, 2, NAN, 100, 1, 6370997.0)));
}

}  // namespace
