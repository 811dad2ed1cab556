/*
 * The geometry of a line of sight, the one place both engines take it from:
 * the sector table, cell distances, orientations, inclinations, the
 * neighbour cells through which a blocking point hides others, and the
 * result codes.  The two engines agree bit for bit because they call these
 * same functions; the widths and the order of every step are part of the
 * answer (elevations and their difference from the eye are 32-bit floats,
 * distances and angles 64-bit), so change none of them lightly.
 *
 * The inline namespace gives these functions their own link names, so that
 * a test can build one engine against an altered copy and check that the
 * engines then disagree.
 */
#pragma once

#include <cmath>
#include <cstdlib>

#include "sight_run.h"

namespace sight {
inline namespace geometry {

/* Result codes of the result grid: a cell no sector reached, a hidden (or
 * pattern-excluded) cell, and the observer's own cell.  Any other value is
 * the viewing angle of a visible cell. */
constexpr float unreached_code = 0.0f;
constexpr float hidden_code = 1.0f;
constexpr float observer_code = 180.0f;

/* The viewing angle in degrees of a visible cell: 90 is level.  57.325 is
 * the module's degrees-per-radian factor, not 180/pi; the sum is rounded
 * once to 32 bits. */
inline float visible_code(double inclination) {
    return static_cast<float>(inclination * 57.325 + 90.0);
}

/* (ew_res / ns_res) squared, as cell_distance wants it. */
inline double squared_cell_ratio(double ns_res, double ew_res) {
    const double k = ew_res / ns_res;
    return k * k;
}

/* Distance in map units from the observer's cell to the cell at offset
 * (x, y), cells ew_res wide and ns_res high (squared_ratio from squared_cell_ratio).
 * For square cells this is sqrt(dx*dx + dy*dy) * ns_res exactly. */
inline double cell_distance(int x, int y, double squared_ratio, double ns_res) {
    const double del_x = std::abs(x);
    const double del_y = std::abs(y);
    return std::sqrt(del_x * del_x * squared_ratio + del_y * del_y) * ns_res;
}

/* The horizontal angle of offset (x, y) in radians counter-clockwise from
 * east.  Only the magnitudes of x and y enter: the sector's quadrant alone
 * places the angle, so a cell on the east axis gets 0 in quadrant 1 and
 * 2 pi in quadrant 4.  Orientations are compared only within one sector. */
inline double orientation(int x, int y, int quadrant) {
    double angle;
    if (x == 0) {
        angle = M_PI / 2;
    } else {
        const double del_x = std::abs(x);
        const double del_y = std::abs(y);
        angle = std::atan(del_y / del_x);
    }
    switch (quadrant) {
        case 2: return M_PI - angle;
        case 3: return angle + M_PI;
        case 4: return 2 * M_PI - angle;
        default: return angle;
    }
}

/* How the observer sees a cell: the eye elevation, and whether (and how
 * much) distant cells drop for the earth's curvature. */
struct Sight {
    float eye = 0.0f;        /* eye elevation, as the engines compare with it */
    int docurv = 0;          /* lower distant cells for the earth's curvature */
    double ellps_a = 0.0;    /* earth radius, with docurv */
    double refraction = 0.0; /* with docurv: the share of the drop that refraction lifts */
};

/* The vertical angle in radians from the eye to the point target_height
 * above a cell's ground (elevation ground, at distance dist).  The target
 * is the 32-bit ground plus the height, added in 64 bits and stored as a
 * 32-bit float (the ground itself when the height is 0).  With curvature
 * the drop dist * dist * (1 - refraction) / (2 * ellps_a) is subtracted in
 * 64 bits and stored back into the 32-bit elevation (without refraction,
 * bit for bit the plain drop).  The difference from the eye is a 32-bit
 * subtraction, widened only for the division.  A null (NaN) ground gives a
 * NaN angle, which every comparison of the elimination treats as false.
 * The angle is the arc tangent of inclination_tangent(), the height above
 * the eye over the distance, which the fast engine also uses on their own:
 * the arc tangent never decreases, so comparing tangents (or heights with a
 * tangent times the distance) with a margin decides most comparisons of
 * angles without computing them. */
inline float height_above_eye(float ground, double target_height, double dist, const Sight &s) {
    float picked_pt_elev = static_cast<float>(static_cast<double>(ground) + target_height);
    if (s.docurv)
        picked_pt_elev =
            static_cast<float>(picked_pt_elev - dist * dist * (1 - s.refraction) / (2 * s.ellps_a));
    return picked_pt_elev - s.eye;
}
inline double inclination_tangent(float ground, double target_height, double dist, const Sight &s) {
    return static_cast<double>(height_above_eye(ground, target_height, dist, s)) / dist;
}
inline double inclination(float ground, double target_height, double dist, const Sight &s) {
    return std::atan(inclination_tangent(ground, target_height, dist, s));
}

/* The eye the engines compare with: the whole-unit eye elevation, or with
 * the exact eye, ground plus height as a 32-bit float. */
inline float engine_eye(int viewpt_elev, bool exact, float exact_eye) {
    return exact ? exact_eye : static_cast<float>(viewpt_elev);
}

/* How the run's observer sees a cell, once its eye is known. */
inline Sight sight_of(const SightRun &run) {
    return {engine_eye(run.viewpt_elev, run.exact_eye, run.exact_eye_elev), run.docurv ? 1 : 0,
            run.ellps_a, run.refraction};
}

/* One of the sixteen sectors around the observer, numbered counter-clockwise
 * from east, four to a quadrant, bounded by the axes, the diagonals and the
 * lines of slope one half.  A sector is scanned in local counts: x along its
 * primary axis (columns when flip is 0, rows when 1) from 1 to xmax, y along
 * the secondary axis from the slope_1 line to the slope_2 line, capped at
 * ymax; the signs turn local counts into cell offsets. */
struct Sector {
    int sign_on_x = 0, sign_on_y = 0;
    double slope_1 = 0.0, slope_2 = 0.0;
    int flip = 0;
    int xmax = 0, ymax = 0; /* cells to the region's edge along each axis */
    int segment_no = 0;
};

inline int sector_quadrant(int segment_no) { return (segment_no - 1) / 4 + 1; }

/* The sector table for an observer at (row_viewpt, col_viewpt) of an
 * nrows x ncols region. */
inline Sector sector_geometry(int segment_no, int nrows, int ncols, int row_viewpt,
                              int col_viewpt) {
    Sector s;
    const int in_south = (segment_no - 1) / 8;
    s.segment_no = segment_no;
    s.sign_on_y = 1 - 2 * in_south;
    s.sign_on_x = (segment_no >= 5 && segment_no <= 12) ? -1 : 1;

    /* Sectors 1, 4, 5, 8, ...: from an axis to a half-slope line; the
     * others from a half-slope line to a diagonal. */
    const bool from_axis = (segment_no - 1) % 4 == 0 || (segment_no - 1) % 4 == 3;
    s.slope_1 = from_axis ? 0.0 : 0.5;
    s.slope_2 = from_axis ? 0.5 : 1.0;

    const int rows_to_edge = in_south * (nrows - 1) + s.sign_on_y * row_viewpt;
    const int cols_to_edge = (s.sign_on_x + 1) * (ncols - 1) / 2 - s.sign_on_x * col_viewpt;

    /* The sectors nearer the east-west axis scan along columns. */
    switch (segment_no) {
        case 1:
        case 2:
        case 7:
        case 8:
        case 9:
        case 10:
        case 15:
        case 16:
            s.flip = 0;
            s.xmax = cols_to_edge;
            s.ymax = rows_to_edge;
            break;
        default:
            s.flip = 1;
            s.xmax = rows_to_edge;
            s.ymax = cols_to_edge;
            break;
    }
    return s;
}

/* Beyond x = ymax / slope_1 the lower limit of y passes ymax: those primary
 * counts hold no cell, and the scan stops before them. */
inline int scanned_columns(int xmax, int ymax, double slope_1) {
    if (slope_1 != 0.0) {
        const int less = static_cast<int>(ymax / slope_1 + 0.99);
        if (xmax > less) return less;
    }
    return xmax;
}

/* The secondary counts of primary count x: lower_limit_y to upper_limit_y. */
inline int lower_limit_y(int x, double slope_1) { return static_cast<int>(x * slope_1 + 0.9); }
inline int upper_limit_y(int x, double slope_2, int ymax) {
    const int upper = static_cast<int>(x * slope_2);
    return ymax <= upper ? ymax : upper;
}

/* The cell offset (x east, y north) of local counts (primary, secondary). */
inline void sector_offset(const Sector &s, int primary, int secondary, int &x, int &y) {
    x = s.sign_on_x * (s.flip ? secondary : primary);
    y = s.sign_on_y * (s.flip ? primary : secondary);
}

/* The two neighbour cells of a blocking point at offset (x, y), through
 * which it hides points on either side.  uu and vv turn one step along each
 * axis into the sector's quadrant.  Off the axes both lie one cell nearer the
 * observer; on an axis they are the cell beside it within the quadrant and
 * the next cell out along the axis.  Neighbour 1 lies on the side of larger
 * orientation. */
struct Neighbors {
    int x1, y1, x2, y2;
};

inline Neighbors blocker_neighbors(int x, int y, int sign_on_y, int sign_on_x) {
    const int uu = (sign_on_y + sign_on_x) / 2;
    const int vv = (sign_on_y - sign_on_x) / 2;
    if (x != 0 && y != 0) return {x - uu, y - vv, x + vv, y - uu};
    return {x - vv, y + uu, x + uu, y + vv};
}

}  // namespace geometry
}  // namespace sight
