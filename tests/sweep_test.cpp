// The reference sweep: the geometry of the sixteen sectors, cells that two
// sectors share, and a sweep stopped between sectors.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "reference/local_proto.h"
#include "scratch_grid.h"
#include "sight_lists.h"

using namespace lookout_test;

namespace {

bool every_sector(int) { return true; }

// The four extents count the cells between the observer and each edge: 20 - 1 - 5 = 14 to the east
// and 10 - 1 - 3 = 6 to the south. With flip 0 xmax runs east-west and ymax north-south; with flip
// 1 they trade places, so sector 2 expects 14 and 3 where sector 3 expects 3 and 14.
TEST(SectorGeometry, TenByTwentyRegion) {
    // Observer at row 3, column 5: N = 3, S = 6, E = 14, W = 5.
    const sector expected[16] = {
        {+1, +1, 0.0, 0.5, 0, 14, 3}, {+1, +1, 0.5, 1.0, 0, 14, 3}, {+1, +1, 0.5, 1.0, 1, 3, 14},
        {+1, +1, 0.0, 0.5, 1, 3, 14}, {-1, +1, 0.0, 0.5, 1, 3, 5},  {-1, +1, 0.5, 1.0, 1, 3, 5},
        {-1, +1, 0.5, 1.0, 0, 5, 3},  {-1, +1, 0.0, 0.5, 0, 5, 3},  {-1, -1, 0.0, 0.5, 0, 5, 6},
        {-1, -1, 0.5, 1.0, 0, 5, 6},  {-1, -1, 0.5, 1.0, 1, 6, 5},  {-1, -1, 0.0, 0.5, 1, 6, 5},
        {+1, -1, 0.0, 0.5, 1, 6, 14}, {+1, -1, 0.5, 1.0, 1, 6, 14}, {+1, -1, 0.5, 1.0, 0, 14, 6},
        {+1, -1, 0.0, 0.5, 0, 14, 6},
    };
    for (int segment_no = 1; segment_no <= 16; segment_no++) {
        SCOPED_TRACE(testing::Message() << "sector " << segment_no);
        sector s = sector_geometry(segment_no, 10, 20, 3, 5);
        // Sectors are numbered from 1, the table from 0.
        const sector &e = expected[segment_no - 1];
        EXPECT_EQ(s.sign_on_x, e.sign_on_x);
        EXPECT_EQ(s.sign_on_y, e.sign_on_y);
        // Exact comparison holds because 0, 0.5 and 1 have exact binary forms.
        EXPECT_EQ(s.slope_1, e.slope_1);
        EXPECT_EQ(s.slope_2, e.slope_2);
        EXPECT_EQ(s.flip, e.flip);
        EXPECT_EQ(s.xmax, e.xmax);
        EXPECT_EQ(s.ymax, e.ymax);
    }
}

// A 9 x 9 region of 10-unit cells, ground 0, eye 1, observer in the middle.
class SharedCells : public testing::Test {
protected:
    static constexpr int kRow = 4, kCol = 4;
    void SetUp() override { set_engine_region(9, 9, 10.0, 10.0, 1e9); }
    // x counts columns east and y rows north of the observer. Rows grow southwards, hence the
    // minus: (3, 2) is row 4 - 2 = 2, column 4 + 3 = 7.
    void ground(int x, int y, float elevation) { elev.put_float(kRow - y, kCol + x, elevation); }
    // Runs one sector alone and returns the offsets left in its list, so a test can see each
    // sector's verdict before sweep_reference combines them.
    std::vector<Offset> scan(int segment_no) {
        sector s = sector_geometry(segment_no, 9, 9, kRow, kCol);
        return offsets(segment(segment_no, s.xmax, s.ymax, s.slope_1, s.slope_2, s.flip,
                               s.sign_on_y, s.sign_on_x, 1, elev.seg(), scratch_out.seg(),
                               patt.seg(), kRow, kCol, 0, 0, 0.0));
    }
    // Must stay ahead of the grids, which are built from it: members are constructed in this order
    // and destroyed in reverse.
    TempDir dir;
    // scan() gets scratch_out, so that single-sector runs leave out untouched for the whole sweep.
    ScratchGrid elev{dir, 9, 9}, out{dir, 9, 9}, scratch_out{dir, 9, 9}, patt{dir, 9, 9};
};

TEST_F(SharedCells, HiddenWhenEitherSectorHidesThem) {
    // (4, 2) lies on the half-slope line of sectors 1 and 2.  Only sector 2
    // holds (3, 2), whose neighbour (3, 1) lets it hide (4, 2).
    ground(3, 2, 50.0f);
    ground(3, 1, 50.0f);
    auto listed = [](const std::vector<Offset> &list, Offset cell) {
        return std::find(list.begin(), list.end(), cell) != list.end();
    };
    EXPECT_TRUE(listed(scan(1), {4, 2}));
    EXPECT_FALSE(listed(scan(2), {4, 2}));

    SightRun run;
    run.nrows = run.ncols = 9;
    run.row_viewpt = kRow;
    run.col_viewpt = kCol;
    run.viewpt_elev = 1;
    EXPECT_TRUE(sweep_reference(run, elev.seg(), out.seg(), patt.seg(), every_sector));
    EXPECT_EQ(out.get_float(kRow - 2, kCol + 4), 1.0f);
    // A cell that both sectors keep is written with its angle.
    EXPECT_EQ(out.get_float(kRow - 1, kCol + 2),
              static_cast<float>(
                  find_inclination(2, 1, 1, elev.seg(), kRow, kCol, 0, 0.0) * 57.325 + 90.0));
    // The observer's own cell is left to the caller.
    EXPECT_EQ(out.get_float(kRow, kCol), 0.0f);
}

TEST(Sweep, OneCellRegionMarksNothing) {
    set_engine_region(1, 1, 10.0, 10.0, 1e9);
    TempDir dir;
    ScratchGrid elev(dir, 1, 1), out(dir, 1, 1), patt(dir, 1, 1);
    SightRun run;
    run.nrows = run.ncols = 1;
    run.viewpt_elev = 1;
    EXPECT_TRUE(sweep_reference(run, elev.seg(), out.seg(), patt.seg(), every_sector));
    EXPECT_EQ(out.get_float(0, 0), 0.0f);
}

// The reference engine's progress is a call after each sector; a false
// answer stops the sweep there.
TEST(Sweep, StopsAfterTheSectorThatSaysSo) {
    set_engine_region(9, 9, 10.0, 10.0, 1e9);
    TempDir dir;
    ScratchGrid elev(dir, 9, 9), out(dir, 9, 9), patt(dir, 9, 9);
    SightRun run;
    run.nrows = run.ncols = 9;
    run.row_viewpt = run.col_viewpt = 4;
    run.viewpt_elev = 1;
    std::vector<int> sectors;
    EXPECT_FALSE(sweep_reference(run, elev.seg(), out.seg(), patt.seg(), [&](int segment_no) {
        sectors.push_back(segment_no);
        return segment_no < 3;
    }));
    EXPECT_EQ(sectors, (std::vector<int>{1, 2, 3}));
}

}  // namespace
