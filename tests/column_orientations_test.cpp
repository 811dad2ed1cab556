// The fast engine follows orientations along a column by a series of arc
// tangent steps: in every sector, near the observer and far, on columns long
// enough to start the series again, they stay well within the horizon's
// slack of the exact orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fast/horizon.h"
#include "fast/sector.h"

TEST(ColumnOrientations, StayWithinTheSlackOfTheExactOnes) {
    // Only the geometry: no grid is made for the region.
    SightRun run;
    run.nrows = run.ncols = 2 * fast::SectorGeometry::series_columns + 1;
    run.row_viewpt = run.col_viewpt = fast::SectorGeometry::series_columns;
    for (int segment_no = 1; segment_no <= 16; ++segment_no) {
        const fast::SectorGeometry g = fast::SectorGeometry::make(segment_no, run);
        for (int a : {1, 63, 64, 65, 300, 4000, fast::SectorGeometry::series_columns}) {
            const int first = std::max(0, g.lower(a) - 1), last = std::min(g.ymax, g.upper(a) + 1);
            std::vector<double> u(static_cast<size_t>(last - first + 1));
            g.column_orientations(a, first, last, u.data());
            double worst = 0.0;
            for (int b = first; b <= last; ++b)
                worst = std::max(worst, std::fabs(u[static_cast<size_t>(b - first)] -
                                                  g.rising_orientation(a, b)));
            EXPECT_LT(worst, fast::orientation_slack / 10)
                << "sector " << segment_no << ", column " << a;
        }
    }
}
