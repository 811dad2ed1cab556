// Sight points and sector lists: which cells a sector scan lists and in
// which order, the distance cut, deletion with its deferred release, and the
// marking of the survivors.
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "reference/local_proto.h"
#include "scratch_grid.h"
#include "sight_lists.h"

using namespace lookout_test;

namespace {

// A region of flat ground with the eye one unit above it: nothing there is
// hidden, so each sector's list comes back from the elimination whole.
class FlatRegion {
public:
    // The engine's region is global: a FlatRegion sets it for every scan that follows, so only the
    // one built last may be scanned. The default distance of 1e9 is far beyond these small grids
    // and cuts nothing.
    FlatRegion(int nrows, int ncols, int row, int col, double max_distance = 1e9)
        : elev(dir, nrows, ncols),
          out(dir, nrows, ncols),
          patt(dir, nrows, ncols),
          row_viewpt(row),
          col_viewpt(col),
          rows(nrows),
          cols(ncols) {
        set_engine_region(nrows, ncols, 10.0, 10.0, max_distance);
    }

    // Takes sector numbers 1 to 16 and returns the head of the surviving list, or null when the
    // sector has no cell.
    point *scan(int segment_no) {
        sector s = sector_geometry(segment_no, rows, cols, row_viewpt, col_viewpt);
        return segment(segment_no, s.xmax, s.ymax, s.slope_1, s.slope_2, s.flip, s.sign_on_y,
                       s.sign_on_x, 1, elev.seg(), out.seg(), patt.seg(), row_viewpt, col_viewpt, 0,
                       0, 0.0);
    }

    // Declared before the grids because members are built in this order and destroyed in reverse:
    // the directory exists before the grids are made in it and outlasts them.
    TempDir dir;
    ScratchGrid elev, out, patt;
    int row_viewpt, col_viewpt, rows, cols;
};

TEST(SectorScan, ListsOfTheFiveByFiveRegion) {
    // Offsets are (x, y) from the observer, x to the east and y to the north. Each list runs from
    // the outermost column or row inwards, and within one from the cell farthest from the axis
    // towards it. Sector 1 takes (2, 1) and (2, 0), then (1, 0).
    const std::vector<Offset> expected[16] = {
        {{2, 1}, {2, 0}, {1, 0}},       {{2, 2}, {2, 1}, {1, 1}},
        {{2, 2}, {1, 2}, {1, 1}},       {{1, 2}, {0, 2}, {0, 1}},
        {{-1, 2}, {0, 2}, {0, 1}},      {{-2, 2}, {-1, 2}, {-1, 1}},
        {{-2, 2}, {-2, 1}, {-1, 1}},    {{-2, 1}, {-2, 0}, {-1, 0}},
        {{-2, -1}, {-2, 0}, {-1, 0}},   {{-2, -2}, {-2, -1}, {-1, -1}},
        {{-2, -2}, {-1, -2}, {-1, -1}}, {{-1, -2}, {0, -2}, {0, -1}},
        {{1, -2}, {0, -2}, {0, -1}},    {{2, -2}, {1, -2}, {1, -1}},
        {{2, -2}, {2, -1}, {1, -1}},    {{2, -1}, {2, 0}, {1, 0}},
    };
    FlatRegion region(5, 5, 2, 2);
    for (int segment_no = 1; segment_no <= 16; segment_no++) {
        SCOPED_TRACE(testing::Message() << "sector " << segment_no);
        point *head = region.scan(segment_no);
        EXPECT_EQ(offsets(head), expected[segment_no - 1]);
        EXPECT_TRUE(links_consistent(head));
    }
}

TEST(SectorScan, ListsOfTheSevenBySevenRegion) {
    FlatRegion region(7, 7, 3, 3);
    // At x = 3 the half-slope line passes at y = 1.5, so (3, 1) falls to sector 1 and (3, 2) to
    // sector 2. At x = 2 it meets (2, 1) exactly, which both lists hold.
    EXPECT_EQ(offsets(region.scan(1)),
              (std::vector<Offset>{{3, 1}, {3, 0}, {2, 1}, {2, 0}, {1, 0}}));
    EXPECT_EQ(offsets(region.scan(2)),
              (std::vector<Offset>{{3, 3}, {3, 2}, {2, 2}, {2, 1}, {1, 1}}));
}

// The sectors that a cell belongs to, from its direction alone: sectors are
// bounded by the axes, the diagonals and the half-slope lines, and a cell on
// a bound belongs to both sectors that meet there.
std::set<int> sectors_of(int x, int y) {
    // The axes are settled first, since the quadrant mapping below needs both signs. The
    // observer's own cell, (0, 0), has no direction and must not be passed in.
    if (y == 0) return x > 0 ? std::set<int>{1, 16} : std::set<int>{8, 9};
    if (x == 0) return y > 0 ? std::set<int>{4, 5} : std::set<int>{12, 13};
    int ax = std::abs(x), ay = std::abs(y);
    std::set<int> first_quadrant;
    // Doubling instead of dividing keeps the comparison exact in integers. Both tests include
    // equality, so (2, 1) gets sectors 1 and 2, and (1, 1) gets 2 and 3.
    if (2 * ay <= ax) first_quadrant.insert(1);
    if (2 * ay >= ax && ay <= ax) first_quadrant.insert(2);
    if (ay >= ax && ay <= 2 * ax) first_quadrant.insert(3);
    if (ay >= 2 * ax) first_quadrant.insert(4);
    std::set<int> sectors;
    for (int s : first_quadrant) {
        // Mirrors the first quadrant into the others. For (-2, 1) the set {1, 2} becomes {8, 7},
        // and for (-2, -1) it becomes {9, 10}.
        if (x > 0 && y > 0)
            sectors.insert(s);
        else if (x < 0 && y > 0)
            sectors.insert(9 - s);
        else if (x < 0)
            sectors.insert(8 + s);
        else
            sectors.insert(17 - s);
    }
    return sectors;
}

struct Placement {
    // The region's size, then the observer's cell counted from 0.
    int rows, cols, row, col;
};

TEST(SectorScan, EveryCellButTheObserversLiesInTheSectorsOfItsDirection) {
    const Placement placements[] = {
        {9, 11, 3, 7}, {12, 12, 6, 5},                              // inside
        {6, 6, 0, 0},  {6, 6, 5, 5},   {6, 7, 0, 6}, {7, 6, 6, 0},  // corners
        {7, 8, 0, 4},  {7, 8, 6, 4},   {7, 8, 3, 0}, {7, 8, 3, 7},  // edges
        {1, 7, 0, 3},  {7, 1, 3, 0},   {1, 1, 0, 0},                // one row, column, cell
    };
    for (const Placement &p : placements) {
        SCOPED_TRACE(testing::Message() << p.rows << " x " << p.cols << " region, observer at row "
                                        << p.row << ", column " << p.col);
        FlatRegion region(p.rows, p.cols, p.row, p.col);
        // Collects, for each offset listed, the sectors that listed it. The answer is compared
        // with sectors_of, which knows nothing of the scan's geometry.
        std::map<Offset, std::set<int>> seen;
        for (int segment_no = 1; segment_no <= 16; segment_no++) {
            for (const Offset &cell : offsets(region.scan(segment_no))) {
                EXPECT_TRUE(seen[cell].insert(segment_no).second)
                    << "(" << cell.first << ", " << cell.second << ") twice in one list";
            }
        }
        for (int row = 0; row < p.rows; row++) {
            for (int col = 0; col < p.cols; col++) {
                // Rows count southwards but y grows to the north, hence the opposite subtractions.
                // With the observer in row 3, row 0 has y = 3.
                Offset cell{col - p.col, p.row - row};
                if (cell == Offset{0, 0}) {
                    EXPECT_EQ(seen.count(cell), 0u) << "the observer's cell is listed";
                    continue;
                }
                // A cell that no sector listed gets an empty set from operator[], so it shows up
                // here as a mismatch.
                EXPECT_EQ(seen[cell], sectors_of(cell.first, cell.second))
                    << "(" << cell.first << ", " << cell.second << ")";
                // Taking out each cell of the region leaves only offsets that lie outside it for
                // the check after the loops.
                seen.erase(cell);
            }
        }
        EXPECT_TRUE(seen.empty()) << "cells outside the region are listed";
    }
}

TEST(SectorScan, ReachBelowOneCellListsNothing) {
    // The nearest neighbours are 10 map units away, just over this reach.
    FlatRegion region(5, 5, 2, 2, 9.99);
    for (int segment_no = 1; segment_no <= 16; segment_no++)
        EXPECT_EQ(region.scan(segment_no), nullptr) << "sector " << segment_no;
}

struct ReachCase {
    // Resolutions and distance are in map units, while x and y count cells. For (6, 8) at 10 by 10
    // the distance is the root of 60² + 80², exactly 100, and the limit itself is kept.
    double ns_res, ew_res, max_distance;
    int x, y;
    bool kept;
};

TEST(MakeList, KeepsCellsUpToTheMaximumDistance) {
    const ReachCase cases[] = {
        {10, 10, 100, 6, 8, true},    // exactly 100
        {10, 10, 100, 7, 8, false},   // 106.3
        {10, 30, 100, 10, 0, false},  // 300 map units across
        {10, 30, 300, 10, 0, true},  {10, 30, 100, 0, 10, true}, {10, 10, 0, 1, 0, false},
    };
    TempDir dir;
    ScratchGrid elev(dir, 21, 21);
    for (const ReachCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.x << ", " << c.y << ") at max_dist " << c.max_distance);
        // Set anew for each case, because make_list takes neither the resolution nor the maximum
        // distance as an argument.
        set_engine_region(21, 21, c.ns_res, c.ew_res, c.max_distance);
        // Starting from a null head makes the result tell the outcome: a point if the cell was
        // kept, null if it was dropped. The observer sits in the middle of the 21 by 21 grid, so
        // offsets up to 10 stay inside.
        point *head = make_list(nullptr, c.y, c.x, elev.seg(), 1, 1, 10, 10, 0, 0.0);
        EXPECT_EQ(head != nullptr, c.kept);
    }
}

TEST(MakeList, AppendsAtTheTailOfTheListBeingBuilt) {
    TempDir dir;
    ScratchGrid elev(dir, 11, 11);
    // With a reach of 30, (2, 1) at 22.4 is kept, while (5, 0) at 50 and (4, 4) at 56.6 are
    // dropped.
    set_engine_region(11, 11, 10.0, 10.0, 30.0);
    auto add = [&](point *head, int x, int y) {
        return make_list(head, y, x, elev.seg(), 1, 1, 5, 5, 0, 0.0);
    };

    point *first = add(nullptr, 2, 1);
    EXPECT_EQ(add(first, 5, 0), first);  // 50: dropped
    add(first, 2, 0);
    // A dropped cell of a new list neither starts it nor moves the tail.
    EXPECT_EQ(add(nullptr, 4, 4), nullptr);
    // Has to land behind (2, 0) although a call with a null head came in between.
    add(first, 1, 0);
    EXPECT_EQ(offsets(first), (std::vector<Offset>{{2, 1}, {2, 0}, {1, 0}}));
    EXPECT_EQ(first->orientation, find_orientation(2, 1, 1));
    EXPECT_EQ(first->inclination, find_inclination(2, 1, 1, elev.seg(), 5, 5, 0, 0.0));

    // A new list starts afresh: nothing of the last one carries over.
    point *second = add(nullptr, 1, 1);
    add(second, 0, 1);
    EXPECT_EQ(offsets(second), (std::vector<Offset>{{1, 1}, {0, 1}}));
    // Had (0, 1) been linked behind the old tail, it would appear here as a fourth point.
    EXPECT_EQ(offsets(first), (std::vector<Offset>{{2, 1}, {2, 0}, {1, 0}}));
}

struct DeleteCase {
    const char *position;
    // Counted from 0 at the head.
    int index;  // of the point deleted in the list below
    std::vector<Offset> remaining;
};

TEST(Delete, UnlinksMarksHiddenAndReleasesOneDeletionLate) {
    // Three positions are tried because each relinks differently: the head has no previous point,
    // the tail no next one, and an interior point has both.
    const std::vector<Offset> list = {{3, 1}, {3, 0}, {2, 1}, {1, 0}};
    const DeleteCase cases[] = {
        {"head", 0, {{3, 0}, {2, 1}, {1, 0}}},
        {"interior", 2, {{3, 1}, {3, 0}, {1, 0}}},
        {"tail", 3, {{3, 1}, {3, 0}, {2, 1}}},
    };
    TempDir dir;
    ScratchGrid elev(dir, 7, 7), out(dir, 7, 7);
    set_engine_region(7, 7, 10.0, 10.0, 1e9);
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(c.position);
        point *head = build_list(list, elev.seg(), 1, 1, 3, 3);
        point *victim = head;
        for (int i = 0; i < c.index; i++) victim = victim->next;
        // Noted before the deletion, to show afterwards that the victim's own links were left as
        // they were.
        point *former_next = victim->next, *former_previous = victim->previous;

        // The result must replace head: when the victim is the head, the list starts at its
        // successor.
        head = delete_point(victim, head, out.seg(), 3, 3);
        EXPECT_EQ(offsets(head), c.remaining);
        EXPECT_TRUE(links_consistent(head));
        // Offsets turn into cells as row 3 - y and column 3 + x, so (3, 1) is row 2, column 6. The
        // value 1 marks a hidden cell.
        EXPECT_EQ(out.get_float(3 - victim->y, 3 + victim->x), 1.0f);
        // The victim is held here and not yet released, which is what makes the reads below valid.
        // The next case's deletion releases it.
        EXPECT_EQ(DELAYED_DELETE, victim);
        EXPECT_EQ(victim->next, former_next);  // a caller can step on through it
        EXPECT_EQ(victim->previous, former_previous);
    }
}

TEST(Delete, TheSolePointLeavesAnEmptyList) {
    TempDir dir;
    ScratchGrid elev(dir, 3, 3), out(dir, 3, 3);
    set_engine_region(3, 3, 10.0, 10.0, 1e9);
    point *head = build_list({{1, 1}}, elev.seg(), 1, 1, 1, 1);
    point *sole = head;

    EXPECT_EQ(delete_point(sole, head, out.seg(), 1, 1), nullptr);
    // Offset (1, 1) from the observer at row 1, column 1 is row 0, column 2.
    EXPECT_EQ(out.get_float(0, 2), 1.0f);
    EXPECT_EQ(DELAYED_DELETE, sole);
    EXPECT_EQ(sole->next, nullptr);
    EXPECT_EQ(out.get_float(1, 2), 0.0f);  // nothing else marked
}

TEST(Delete, HoldsOnlyTheLatestDeletedPoint) {
    TempDir dir;
    ScratchGrid elev(dir, 5, 5), out(dir, 5, 5);
    set_engine_region(5, 5, 10.0, 10.0, 1e9);
    point *head = build_list({{2, 1}, {2, 0}, {1, 0}}, elev.seg(), 1, 1, 2, 2);
    // Named by order of deletion, not by place: first is the middle point (2, 0), second is the
    // head (2, 1).
    point *first = head->next, *second = head;

    head = delete_point(first, head, out.seg(), 2, 2);
    // The first stays readable until the next deletion, which releases it.
    EXPECT_EQ(first->next->x, 1);
    head = delete_point(second, head, out.seg(), 2, 2);
    EXPECT_EQ(DELAYED_DELETE, second);
    EXPECT_EQ(offsets(head), (std::vector<Offset>{{1, 0}}));
    // The new head must not point back at the deleted one, which the following deletion would
    // release.
    EXPECT_EQ(head->previous, nullptr);
}

struct MarkCase {
    // What the output cell holds before marking: 0 for untouched, 1 for hidden, anything else an
    // angle from an earlier sector.
    float before;
    double inclination;
};

TEST(MarkVisiblePoints, WritesTheAngleUnlessTheCellIsHidden) {
    // The angle written is inclination * 57.325 + 90, with the inclination in radians. The factor
    // is not the exact 57.2958, and the expected values depend on it: -89 / 57.325 comes back as
    // 1, equal to the code for hidden. Only the value already in the cell decides whether to skip
    // it, not the new one.
    const MarkCase cases[] = {
        {0.0f, 0.0},             // 90 exactly
        {0.0f, 1.0},             // 147.325, not 147.2958
        {0.0f, M_PI / 4},        // 135.0229, not 135
        {0.0f, -89.0 / 57.325},  // rounds to the hidden-cell code, and is written
        {0.0f, NAN},
        {1.0f, 0.3},  // hidden in another sector: stays hidden
        {95.0f, 0.3},
    };
    TempDir dir;
    // One row with the observer in column 0 and the seven cases in columns 1 to 7, so x is both
    // offset and column.
    ScratchGrid out(dir, 1, 8);
    point *head = nullptr, *tail = nullptr;
    int x = 1;
    for (const MarkCase &c : cases) {
        out.put_float(0, x, c.before);
        // x steps on only here, after put_float has used it for the same cell.
        point *pt = make_point(0.0, c.inclination, 0, x++);
        if (head == nullptr)
            head = pt;
        else
            tail->next = pt;
        tail = pt;
    }
    EXPECT_EQ(mark_visible_points(head, out.seg(), 0, 0), 0);

    EXPECT_EQ(out.get_float(0, 1), 90.0f);
    EXPECT_EQ(out.get_float(0, 2), static_cast<float>(147.325));
    EXPECT_NEAR(out.get_float(0, 3), 135.0229, 5e-5);
    EXPECT_EQ(out.get_float(0, 4), 1.0f);
    EXPECT_TRUE(std::isnan(out.get_float(0, 5)));
    // Without the skip this would have become 107.1975, as in the next cell, where an earlier
    // angle of 95 is overwritten.
    EXPECT_EQ(out.get_float(0, 6), 1.0f);
    EXPECT_EQ(out.get_float(0, 7), static_cast<float>(0.3 * 57.325 + 90.0));
    // The observer's cell is in no list and keeps its value.
    EXPECT_EQ(out.get_float(0, 0), 0.0f);

    // An empty list is ordinary input: a sector without cells yields a null head.
    EXPECT_EQ(mark_visible_points(nullptr, out.seg(), 0, 0), 0);
}

}  // namespace
