// Hidden point elimination: which points of a sector list a nearer point
// hides, and which the pattern excludes.
#include <climits>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "reference/local_proto.h"
#include "scratch_grid.h"
#include "sight_lists.h"

using namespace lookout_test;

namespace {

// An 11 x 11 region of 10-unit cells with the observer in the middle and the
// eye at 100; elevations, pattern and result start at 0.
class Elimination : public testing::Test {
protected:
    static constexpr int kRow = 5, kCol = 5, kEye = 100;

    void SetUp() override { set_engine_region(11, 11, 10.0, 10.0, 1e9); }

    void ground(int x, int y, float elevation) { elev.put_float(kRow - y, kCol + x, elevation); }
    void pattern(int x, int y, int value) { patt.put_int(kRow - y, kCol + x, value); }
    bool marked_hidden(int x, int y) { return out.get_float(kRow - y, kCol + x) == 1.0f; }

    // Thins the list of the given cells (far to near) as sector 1 would,
    // or as the first sector of the given quadrant.
    std::vector<Offset> eliminate(const std::vector<Offset> &cells, int patt_flag = 0,
                                  int quadrant = 1) {
        static const int sign_on_y[] = {1, 1, -1, -1}, sign_on_x[] = {1, -1, -1, 1};
        point *head = build_list(cells, elev.seg(), kEye, quadrant, kRow, kCol);
        head = hidden_point_elimination(head, kEye, elev.seg(), out.seg(), patt.seg(), quadrant,
                                        sign_on_y[quadrant - 1], sign_on_x[quadrant - 1], kRow,
                                        kCol, patt_flag, 0, 0.0);
        EXPECT_TRUE(links_consistent(head));
        return offsets(head);
    }

    TempDir dir;
    ScratchGrid elev{dir, 11, 11}, out{dir, 11, 11}, patt{dir, 11, 11};
};

struct WorkedCase {
    float neighbour, checked;
    bool hidden;
};

// B = (2, 1) at 110 in front of P = (4, 1); P's direction lies between B's
// and that of B's neighbour (2, 0), through which B can hide it.
TEST_F(Elimination, WorkedExample) {
    const WorkedCase cases[] = {
        {104.0f, 112.0f, true},   // below the interpolated 0.3153
        {104.0f, 115.0f, false},  // above it
        {107.0f, 112.0f, true},   // below the neighbour itself
    };
    for (const WorkedCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "neighbour at " << c.neighbour << ", P at " << c.checked);
        out.put_float(kRow - 1, kCol + 4, 0.0f);
        ground(2, 1, 110.0f);
        ground(2, 0, c.neighbour);
        ground(4, 1, c.checked);
        std::vector<Offset> kept = eliminate({{4, 1}, {2, 1}});
        EXPECT_EQ(kept.size(), c.hidden ? 1u : 2u);
        EXPECT_EQ(marked_hidden(4, 1), c.hidden);
        EXPECT_FALSE(marked_hidden(2, 1));
    }
}

TEST_F(Elimination, ExactlyBehindAndLowerIsHiddenWhateverTheNeighbours) {
    ground(2, 1, 110.0f);
    ground(4, 2, 100.0f);
    ground(1, 1, NAN);
    ground(2, 0, -1000.0f);
    EXPECT_EQ(eliminate({{4, 2}, {2, 1}}), (std::vector<Offset>{{2, 1}}));
    EXPECT_TRUE(marked_hidden(4, 2));
}

TEST_F(Elimination, EqualInclinationStays) {
    // Twice as far and twice as high above the eye: the same angle exactly.
    ground(2, 1, 110.0f);
    ground(4, 2, 120.0f);
    EXPECT_EQ(eliminate({{4, 2}, {2, 1}}).size(), 2u);
}

TEST_F(Elimination, AxisPointBehindAnInteriorPointStays) {
    // (4, 0) has the orientation of B's neighbour (2, 0), so it is not
    // strictly between B and that neighbour.
    ground(2, 1, 500.0f);
    ground(2, 0, 500.0f);
    ground(4, 0, -5000.0f);
    EXPECT_EQ(eliminate({{4, 0}, {2, 1}}).size(), 2u);
}

TEST_F(Elimination, NullElevations) {
    ground(2, 1, 110.0f);
    ground(4, 1, NAN);
    ground(4, 2, NAN);
    // A null point stays unless a blocking point lies in exactly its direction.
    EXPECT_EQ(eliminate({{4, 2}, {4, 1}, {2, 1}}), (std::vector<Offset>{{4, 1}, {2, 1}}));

    // A null blocking point hides what lies in its exact direction, and what
    // its chosen neighbour overtops; nothing through interpolation.
    ground(2, 1, NAN);
    ground(4, 2, 100.0f);
    ground(2, 0, 104.0f);
    ground(4, 1, 102.0f);  // below the neighbour's angle
    ground(5, 1, 115.0f);  // above it
    EXPECT_EQ(eliminate({{5, 1}, {4, 2}, {4, 1}, {2, 1}}), (std::vector<Offset>{{5, 1}, {2, 1}}));
}

TEST_F(Elimination, OnTheAxisEveryPointBelowANearerOneIsHidden) {
    // Observer in the first row of a region: sector 1 holds the east axis alone.
    set_engine_region(3, 40, 10.0, 10.0, 1e9);
    TempDir axis_dir;
    ScratchGrid axis_elev(axis_dir, 3, 40), axis_out(axis_dir, 3, 40), axis_patt(axis_dir, 3, 40);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> height(0.0f, 300.0f);
    std::vector<float> cells(3 * 40);
    for (float &cell : cells) cell = height(random);
    axis_elev.put_floats(cells);

    sector s = sector_geometry(1, 3, 40, 0, 0);
    point *head = segment(1, s.xmax, s.ymax, s.slope_1, s.slope_2, s.flip, s.sign_on_y, s.sign_on_x,
                          kEye, axis_elev.seg(), axis_out.seg(), axis_patt.seg(), 0, 0, 0, 0, 0.0);

    std::vector<Offset> expected;
    for (int x = 39; x >= 1; x--) {
        double angle = find_inclination(x, 0, kEye, axis_elev.seg(), 0, 0, 0, 0.0);
        bool overtopped = false;
        for (int nearer = 1; nearer < x; nearer++)
            overtopped |= find_inclination(nearer, 0, kEye, axis_elev.seg(), 0, 0, 0, 0.0) > angle;
        if (!overtopped) expected.emplace_back(x, 0);
        EXPECT_EQ(axis_out.get_float(0, x), overtopped ? 1.0f : 0.0f) << "column " << x;
    }
    EXPECT_EQ(offsets(head), expected);
}

TEST_F(Elimination, PatternExcludesZeroAndNullCells) {
    pattern(4, 1, 1);
    pattern(3, 1, 0);
    pattern(3, 0, INT_MIN);
    pattern(2, 1, 7);
    pattern(2, 0, 1);
    EXPECT_EQ(eliminate({{4, 1}, {3, 1}, {3, 0}, {2, 1}, {2, 0}}, 1),
              (std::vector<Offset>{{4, 1}, {2, 1}, {2, 0}}));
    EXPECT_TRUE(marked_hidden(3, 1));
    EXPECT_TRUE(marked_hidden(3, 0));
    // Without the flag the pattern is not read.
    EXPECT_EQ(eliminate({{4, 1}, {3, 1}, {3, 0}, {2, 1}, {2, 0}}, 0).size(), 5u);
}

TEST_F(Elimination, PatternThatExcludesEverything) {
    // A lone point is never tested, so it stays however the pattern reads.
    EXPECT_EQ(eliminate({{3, 1}}, 1), (std::vector<Offset>{{3, 1}}));
    EXPECT_FALSE(marked_hidden(3, 1));

    EXPECT_TRUE(eliminate({{3, 1}, {3, 0}, {2, 1}, {1, 0}}, 1).empty());
    EXPECT_TRUE(marked_hidden(3, 1) && marked_hidden(3, 0) && marked_hidden(2, 1) &&
                marked_hidden(1, 0));
}

TEST_F(Elimination, ExcludedBlockingPointStillHides) {
    ground(2, 1, 110.0f);
    ground(4, 2, 100.0f);
    pattern(4, 2, 1);
    pattern(1, 0, 1);
    EXPECT_EQ(eliminate({{4, 2}, {2, 1}, {1, 0}}, 1), (std::vector<Offset>{{1, 0}}));
    EXPECT_TRUE(marked_hidden(4, 2));
    EXPECT_TRUE(marked_hidden(2, 1));
}

struct Ground {
    int x, y;
    float elevation;
};

struct NeighbourCase {
    const char *what;
    Offset checked, blocking;
    std::vector<Ground> ground;  // the blocking point's chosen neighbour is high
};

TEST_F(Elimination, TheNeighbourOnTheCheckedPointsSideIsChosen) {
    // Cases in the first quadrant, each turned into every quadrant and
    // mirrored about the diagonal: P is hidden through the neighbour of B on
    // P's side, the only high cell near B besides B itself.
    const NeighbourCase cases[] = {
        {"interior point, neighbour towards the axis",
         {4, 1},
         {2, 1},
         {{2, 1, 110.0f}, {2, 0, 104.0f}, {4, 1, 112.0f}}},
        {"interior point, neighbour towards the diagonal",
         {4, 3},
         {2, 1},
         {{2, 1, 110.0f}, {1, 1, 120.0f}, {4, 3, 115.0f}}},
        {"axis point, neighbour beside the axis",
         {4, 1},
         {2, 0},
         {{2, 0, 120.0f}, {2, 1, 120.0f}, {4, 1, 128.0f}}},
    };
    const int mirror[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (const NeighbourCase &c : cases) {
        for (int quadrant = 1; quadrant <= 4; quadrant++) {
            for (bool swapped : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.what << ", quadrant " << quadrant
                                                << (swapped ? ", about the diagonal" : ""));
                auto place = [&](int x, int y) {
                    if (swapped) std::swap(x, y);
                    return Offset{x * mirror[quadrant - 1][0], y * mirror[quadrant - 1][1]};
                };
                for (const Ground &g : c.ground) {
                    Offset cell = place(g.x, g.y);
                    ground(cell.first, cell.second, g.elevation);
                }
                Offset checked = place(c.checked.first, c.checked.second);
                Offset blocking = place(c.blocking.first, c.blocking.second);
                EXPECT_EQ(eliminate({checked, blocking}, 0, quadrant),
                          (std::vector<Offset>{blocking}));
                for (const Ground &g : c.ground) {
                    Offset cell = place(g.x, g.y);
                    ground(cell.first, cell.second, 0.0f);
                }
            }
        }
    }
}

}  // namespace
