/*
 * Deciding the points of one sector, column by column outwards.
 *
 * A point P of the sector list is hidden exactly when the pattern excludes it
 * (in a list of two or more points) or when some point B after it in the list
 * hides it by the elimination rules; those rules read P, B and B's neighbour
 * cells only, so the order in which the reference elimination deletes points
 * does not matter and every point can be decided on its own.  B hides P only
 * when P lies within about a cell of the ray through B, so the candidates
 * for a near tie are a narrow corridor, and otherwise the horizon decides.
 */
#include "sector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "horizon.h"

namespace fast {

SectorGeometry SectorGeometry::make(int segment_no, const SightRun &run) {
    SectorGeometry g;
    g.table =
        sight::sector_geometry(segment_no, run.nrows, run.ncols, run.row_viewpt, run.col_viewpt);
    g.quadrant = sight::sector_quadrant(segment_no);
    g.slope_1 = g.table.slope_1;
    g.slope_2 = g.table.slope_2;
    g.ymax = g.table.ymax;
    g.xmax = sight::scanned_columns(g.table.xmax, g.table.ymax, g.slope_1);
    return g;
}

namespace {

class SectorSweep {
public:
    SectorSweep(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                uint8_t *state)
        : t_(terrain), g_(sector), state_(state) {
        /* The wedge's slopes b/a, as fractions over 2 * wedges. */
        const int base = static_cast<int>(g_.slope_1 * 2 * wedges);
        slope_den_ = 2 * wedges;
        slope_lo_ = base + wedge;
        slope_hi_ = base + wedge + 1;
        last_wedge_ = wedge == wedges - 1;
    }

    void run();

private:
    Angles angles(int a, int b) const {
        int x, y;
        g_.offset(a, b, x, y);
        return {sight::orientation(x, y, g_.quadrant), t_.inclination(x, y)};
    }
    /* The angles of column a for b from lo to hi. */
    void fill(std::vector<Angles> &column, int a, int lo, int hi) const {
        column.clear();
        for (int b = lo; b <= hi; ++b) column.push_back(angles(a, b));
    }
    /* A point as it is asked about: the target above its ground, which
     * its ground's angles are when the target height is 0. */
    Angles as_target(int a, int b, const Angles &ground) const {
        if (t_.run.tgt_elev == 0.0) return ground;
        int x, y;
        g_.offset(a, b, x, y);
        return {ground.orientation, t_.target_inclination(x, y)};
    }
    bool find_extents();
    /* The wedge's own points in column a, and the blockers they may need. */
    bool owns(int a, int b) const {
        const long lhs = static_cast<long>(b) * slope_den_;
        return lhs >= static_cast<long>(slope_lo_) * a &&
               (last_wedge_ || lhs < static_cast<long>(slope_hi_) * a);
    }
    int context_lo(int a) const {
        return std::max(g_.lower(a),
                        static_cast<int>(static_cast<long>(slope_lo_) * (a - 1) / slope_den_) - 1);
    }
    int context_hi(int a) const {
        const long num = static_cast<long>(slope_hi_) * a;
        return std::min(top_[a], static_cast<int>((num + slope_den_ - 1) / slope_den_) + 2);
    }
    bool decide(int a, int b, const Angles &p);
    bool nan_on_ray(int a, int b) const;
    bool hidden_by_any(int a, int b, const Angles &p) const;
    void add_pieces(int a, int lo, int hi, const std::vector<Angles> &cur, int cur_lo,
                    const std::vector<Angles> &prev, int prev_lo);
    void mark(int a, int b, bool hidden);

    const Terrain &t_;
    const SectorGeometry &g_;
    uint8_t *state_;
    int slope_lo_ = 0, slope_hi_ = 0, slope_den_ = 1;
    bool last_wedge_ = true;
    std::vector<int> top_; /* per column, the last b in the list */
    int last_ = 0;         /* the last column with points */
    bool pattern_applies_ = false;
    Horizon horizon_;
    std::vector<Piece> first_, second_;
    std::vector<Spike> spikes_;
    std::vector<double> gap_low_;
};

/* The list's extent in each column: b from lower(a) to top_[a], the cells
 * within the maximum distance.  Distance grows with b in a column and with a
 * along a ray, so once a column is empty every farther one is. */
bool SectorSweep::find_extents() {
    top_.assign(static_cast<size_t>(std::max(g_.xmax, 0)) + 1, -1);
    long count = 0;
    for (int a = 1; a <= g_.xmax; ++a) {
        const int lo = g_.lower(a);
        int b = a == 1 ? g_.upper(a) : std::min(g_.upper(a), top_[a - 1] + 1);
        for (; b >= lo; --b) {
            int x, y;
            g_.offset(a, b, x, y);
            if (!(t_.distance(x, y) > t_.run.max_dist)) break;
        }
        if (b < lo) break;
        top_[a] = b;
        count += b - lo + 1;
        last_ = a;
    }
    pattern_applies_ = !t_.excluded.empty() && count >= 2;
    return last_ > 0;
}

void SectorSweep::run() {
    if (g_.xmax <= 0 || !find_extents()) return;

    std::vector<Angles> prev, cur;
    int prev_lo = 0;
    const bool rises = g_.orientation_rises();
    for (int a = 1; a <= last_; ++a) {
        const int lo = context_lo(a), hi = context_hi(a);
        if (lo > hi) {
            prev.clear(); /* no longer the previous column */
            continue;
        }
        const int cur_lo = std::max(0, lo - 1);
        fill(cur, a, cur_lo, std::min(g_.ymax, hi + 1));
        /* The previous column's values this column's blockers need; column
         * 0 is the other axis, and the observer's cell is never needed. */
        const int need_lo = std::max(lo, 1);
        if (a == 1 || prev.empty() || prev_lo > need_lo ||
            prev_lo + static_cast<int>(prev.size()) <= hi) {
            prev_lo = need_lo;
            fill(prev, a - 1, need_lo, hi);
        }

        horizon_.rewind();
        for (int k = 0; k <= hi - lo; ++k) {
            const int b = rises ? lo + k : hi - k;
            if (owns(a, b)) mark(a, b, decide(a, b, as_target(a, b, cur[b - cur_lo])));
        }
        add_pieces(a, lo, hi, cur, cur_lo, prev, prev_lo);
        prev.swap(cur);
        prev_lo = cur_lo;
    }
}

bool SectorSweep::decide(int a, int b, const Angles &p) {
    if (pattern_applies_) {
        int x, y;
        g_.offset(a, b, x, y);
        if (t_.is_excluded(x, y)) return true;
    }
    /* A point that is not a number clears every comparison but the
     * exact-direction rule, which any nearer point on its ray meets. */
    if (std::isnan(p.inclination)) return std::gcd(a, b) > 1;
    if (t_.has_nan && nan_on_ray(a, b)) return true;
    switch (horizon_.query(p)) {
        case Horizon::Verdict::hidden: return true;
        case Horizon::Verdict::visible: return false;
        case Horizon::Verdict::near_tie: break;
    }
    return hidden_by_any(a, b, p);
}

/* A nearer point on P's ray whose inclination is not a number hides P (the
 * exact-direction rule, with every other comparison false). */
bool SectorSweep::nan_on_ray(int a, int b) const {
    const int g = std::gcd(a, b);
    const int step_a = a / g, step_b = b / g;
    for (int k = 1; k < g; ++k) {
        int x, y;
        g_.offset(k * step_a, k * step_b, x, y);
        if (std::isnan(t_.elevation(x, y))) return true;
    }
    return false;
}

/* Every blocker that could hide P, by the full rules: in each nearer column
 * bx those with b between t*(bx-1) and t*bx + 1 (t = b/a, P's slope), with a
 * cell to spare on each side; in P's own column those on the slope_1 side. */
bool SectorSweep::hidden_by_any(int a, int b, const Angles &p) const {
    const double slope = static_cast<double>(b) / a;
    for (int bx = 1; bx <= a; ++bx) {
        const int lo = std::max(g_.lower(bx), static_cast<int>(std::floor(slope * (bx - 1))) - 1);
        int hi = std::min(top_[bx], static_cast<int>(std::ceil(slope * bx)) + 2);
        if (bx == a) hi = std::min(hi, b - 1);
        for (int by = lo; by <= hi; ++by) {
            int x, y;
            g_.offset(bx, by, x, y);
            const Angles blocker{sight::orientation(x, y, g_.quadrant), t_.inclination(x, y)};
            const sight::Neighbors cells =
                sight::blocker_neighbors(x, y, g_.table.sign_on_y, g_.table.sign_on_x);
            /* A neighbour outside the region is never the chosen one; an
             * angle equal to the blocker's makes it settle nothing. */
            auto neighbor = [&](int nx, int ny) {
                return t_.inside(nx, ny)
                           ? Angles{sight::orientation(nx, ny, g_.quadrant), t_.inclination(nx, ny)}
                           : blocker;
            };
            const Angles n1 = neighbor(cells.x1, cells.y1);
            const Angles n2 = neighbor(cells.x2, cells.y2);
            if (hides(p, blocker, n1, n2)) return true;
        }
    }
    return false;
}

/* The pieces of column a's points as blockers.  A point's neighbours are
 * (a, b-1) in its own column and (a-1, b) in the previous one; an axis point
 * (b = 0) has only its side neighbour (a, 1) that can matter.  The pieces
 * towards (a, b-1) tile the column without overlapping, and so do those
 * towards (a-1, b) with the axis point's: two sorted lists. */
void SectorSweep::add_pieces(int a, int lo, int hi, const std::vector<Angles> &cur, int cur_lo,
                             const std::vector<Angles> &prev, int prev_lo) {
    first_.clear();
    second_.clear();
    spikes_.clear();

    /* Between two cells of this column, the lowest of the horizon: gap_low_[i]
     * lies between cur[i - 1] and cur[i].  A piece that stays within one such
     * gap and never rises above it changes nothing (most pieces of hidden
     * terrain), and leaving it out keeps the merge short. */
    const int cur_n = static_cast<int>(cur.size());
    gap_low_.assign(cur.size(), -std::numeric_limits<double>::infinity());
    horizon_.rewind();
    const bool rises = g_.orientation_rises();
    for (int k = 1; k < cur_n; ++k) {
        const int i = rises ? k : cur_n - k;
        const double o1 = cur[i - 1].orientation, o2 = cur[i].orientation;
        gap_low_[i] = horizon_.lowest(std::min(o1, o2), std::max(o1, o2));
    }

    auto piece = [&](const Angles &blocker, const Angles &neighbor, double low,
                     std::vector<Piece> &into) {
        if (std::isnan(neighbor.inclination)) return false;
        const double highest =
            std::isnan(blocker.inclination) ? neighbor.inclination : blocker.inclination;
        if (highest > low) into.push_back(Piece::make(blocker, neighbor));
        return true;
    };
    auto low_between = [&](int b) { /* b - 1 and b */
                                    const int i = b - cur_lo;
                                    return i >= 1 && i < cur_n
                                               ? gap_low_[i]
                                               : -std::numeric_limits<double>::infinity();
    };
    for (int b = lo; b <= hi; ++b) {
        const Angles &blocker = cur[b - cur_lo];
        bool covered = false;
        if (b == 0) {
            if (g_.ymax >= 1) covered = piece(blocker, cur[1 - cur_lo], low_between(1), second_);
        } else {
            covered = piece(blocker, cur[b - 1 - cur_lo], low_between(b), first_);
            /* Towards (a-1, b) the piece stays between (a, b) and (a, b+1),
             * off the diagonal. */
            const double low =
                b < a ? low_between(b + 1) : -std::numeric_limits<double>::infinity();
            covered = piece(blocker, prev[b - prev_lo], low, second_) || covered;
        }
        if (!covered && !std::isnan(blocker.inclination))
            spikes_.push_back({blocker.orientation, blocker.inclination});
    }
    if (!rises) {
        std::reverse(first_.begin(), first_.end());
        std::reverse(second_.begin(), second_.end());
        std::reverse(spikes_.begin(), spikes_.end());
    }
    horizon_.add(first_, second_, spikes_);
}

/* Cells on the sector's bounding lines lie in a neighbouring sector's list
 * too, which another thread may be deciding: those are or-ed atomically. */
void SectorSweep::mark(int a, int b, bool hidden) {
    int x, y;
    g_.offset(a, b, x, y);
    uint8_t *cell = state_ + t_.index(x, y);
    const uint8_t bit = hidden ? reached_hidden : reached_visible;
    if (b == 0 || b == g_.lower(a) || b == g_.upper(a))
        __atomic_fetch_or(cell, bit, __ATOMIC_RELAXED);
    else
        *cell |= bit;
}

}  // namespace

void decide_sector(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                   uint8_t *state) {
    SectorSweep(terrain, sector, wedge, wedges, state).run();
}

}  // namespace fast
