/*
 * Deciding the points of one sector, column by column outwards.
 *
 * A point P of the sector list is hidden exactly when the pattern excludes it
 * (in a list of two or more points) or when some point B after it in the list
 * hides it by the elimination rules; those rules read P, B and B's neighbour
 * cells only, so the order in which the reference elimination deletes points
 * does not matter and every point can be decided on its own.  B hides P only
 * when P lies within about a cell of the ray through B, so the candidates
 * for a near tie are a narrow corridor, and otherwise the horizon decides:
 * most of a column at once where it lies deep in the horizon's shadow,
 * cell by cell elsewhere.
 */
#include "sector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

double SectorGeometry::rising_orientation(int a, int b) const {
    int x, y;
    offset(a, b, x, y);
    const double o = sight::orientation(x, y, quadrant);
    return orientation_rises() ? o : -o;
}

void SectorGeometry::column_orientations(int a, int first, int last, double *u) const {
    if (a < series_from_column) {
        for (int b = first; b <= last; ++b) u[b - first] = rising_orientation(a, b);
        return;
    }
    /* Along a column the orientation grows (in the sweep's direction) by
     * atan((b+1)/a) - atan(b/a) = atan(w) from b to b + 1, with
     * w = a / (a*a + b*b + b) <= 1/a; its series to w^7 leaves less than
     * w^9/9 < 1e-17 out.  The integers are exact in doubles. */
    const double aa = static_cast<double>(a) * a;
    /* The steps first, in a loop of their own that carries nothing from one
     * cell to the next (so their divisions overlap), then their sums in
     * place: the same operations in the same order as one loop. */
    const int n = last - first + 1;
    for (int k = 0; k < n; ++k) {
        const double bb = first + k;
        const double w = a / (aa + bb * bb + bb);
        const double w2 = w * w;
        u[k] = w * (1.0 + w2 * (-1.0 / 3.0 + w2 * (1.0 / 5.0 - w2 * (1.0 / 7.0))));
    }
    double start = 0.0, sum = 0.0;
    for (int k = 0; k < n; ++k) {
        if (k % series_run == 0) {
            start = rising_orientation(a, first + k);
            sum = 0.0;
        }
        const double step = u[k];
        u[k] = start + sum;
        sum += step;
    }
}

namespace {

/* The cells first..last of one column: their heights above the eye (the
 * ground's, as blockers, and the target's, as points asked about, where a
 * target height is given), distances and orientations to within
 * orientation_slack (always), and the ground's tangents and exact angles
 * (only once asked for: most points are decided without them, by their
 * heights and distances). */
struct Column {
    int a = -1, first = 0, last = -1;
    std::vector<float> height; /* exact: the geometry takes it as a 32-bit float */
    std::vector<double> dist, orientation, tangent;
    std::vector<float> target;  /* the target's height above the eye, when not the ground's */
    std::vector<Angles> exact;  /* valid where known */
    std::vector<uint8_t> known; /* whether exact (and tangent) are computed */
    bool holds(int aa, int from, int to) const { return a == aa && first <= from && last >= to; }
    bool null(int b) const { return std::isnan(height[static_cast<size_t>(b - first)]); }
};

int ceil_div(long num, long den) { return static_cast<int>((num + den - 1) / den); }

constexpr int tile_columns = 16;

/* Columns a .. a + tile_columns - 1, cells first..last of each, b major. */
struct Tile {
    int a = -tile_columns, first = 0, last = -1;
    std::vector<float> height;
    std::vector<uint8_t> state;
    bool holds(int aa, int from, int to) const {
        return aa >= a && aa < a + tile_columns && from >= first && to <= last;
    }
};

/* What a sweep works in, kept by each thread from one slice to the next,
 * cleared but not freed: buffers freed and grown again slice after slice on
 * every thread left the C library's heaps holding about twice what the
 * sweeps used at any one time. */
struct SweepScratch {
    Horizon horizon;
    Column cur, prev;
    std::vector<Spike> spikes;
    Tile tile;
    std::vector<int> top;
    std::vector<uint8_t> own;
    std::vector<StateGrid::Held> held;

    /* Ready for a new slice: nothing of the last one is held. */
    void start() {
        horizon.clear();
        cur.a = prev.a = -1;
        tile.a = -tile_columns;
        tile.last = -1;
    }
};

class SectorSweep {
public:
    SectorSweep(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                StateGrid &state, uint32_t *needed, const std::atomic<bool> &stop,
                SweepScratch &scratch)
        : t_(terrain),
          g_(sector),
          state_(state),
          needed_(needed),
          stop_(stop),
          rises_(sector.orientation_rises()),
          targets_(terrain.run.tgt_elev != 0.0),
          top_(scratch.top),
          horizon_(scratch.horizon),
          cur_(scratch.cur),
          prev_(scratch.prev),
          spikes_(scratch.spikes),
          tile_(scratch.tile),
          own_(scratch.own),
          held_(scratch.held) {
        scratch.start();
        /* The wedge's slopes b/a, as fractions over 2 * wedges. */
        const int base = static_cast<int>(g_.slope_1 * 2 * wedges);
        slope_den_ = 2 * wedges;
        slope_lo_ = base + wedge;
        slope_hi_ = base + wedge + 1;
        last_wedge_ = wedge == wedges - 1;
        /* Along a column b moves one cell along the secondary axis. */
        int x0, y0, x1, y1;
        g_.offset(0, 0, x0, y0);
        g_.offset(0, 1, x1, y1);
        b_step_ = index_of(x1, y1) - index_of(x0, y0);
    }

    void run();

private:
    /* The window index of offset (x, y), signed: a column's start may lie
     * outside the window, its cells never. */
    ptrdiff_t index_of(int x, int y) const {
        return static_cast<ptrdiff_t>(t_.run.row_viewpt - y - t_.window.first_row) *
                   t_.window.cols +
               (t_.run.col_viewpt + x - t_.window.first_col);
    }
    /* The window index of local (a, 0), from which b_step_ reaches (a, b). */
    ptrdiff_t column_start(int a) const {
        int x, y;
        g_.offset(a, 0, x, y);
        return index_of(x, y);
    }
    void fill(Column &c, int a, int first, int last) const;
    /* The exact angles of cell b of column c, computed now if they were
     * not yet. */
    const Angles &exact(Column &c, int b) const {
        const size_t k = static_cast<size_t>(b - c.first);
        Angles &e = c.exact[k];
        if (!c.known[k]) {
            /* As the geometry divides them for the tangent. */
            c.tangent[k] = static_cast<double>(c.height[k]) / c.dist[k];
            e = {g_.rising_orientation(c.a, b), std::atan(c.tangent[k])};
            c.known[k] = 1;
        }
        return e;
    }
    bool find_extents();
    int context_lo(int a) const {
        return std::max(g_.lower(a),
                        static_cast<int>(static_cast<long>(slope_lo_) * (a - 1) / slope_den_) - 1);
    }
    int context_hi(int a) const {
        return std::min(top_[a], ceil_div(static_cast<long>(slope_hi_) * a, slope_den_) + 2);
    }
    void sweep_column(int a, int lo, int hi);
    /* The cells a run of hidden_run() holds: long enough that its look
     * ahead costs little a cell, short enough that most runs of the
     * shadow fill several. */
    static constexpr int hidden_run_cells = 8;
    bool hidden_run(int from, int to);
    bool decide(int a, int b, ptrdiff_t index, const Horizon::Look &look);
    double needed_height(int a, int b, ptrdiff_t index);
    void raise_needed(ptrdiff_t index, double height);
    bool nan_on_ray(int a, int b) const;
    bool null_behind(int a, int b) const { return nulls_swept_ && nan_on_ray(a, b); }
    bool hidden_by_any(int a, int b, const Angles &p) const;
    /* Whether the piece of blocker bb towards nb may rise above the
     * horizon's lowest in its gap, gap_low: not where the neighbour is not a
     * number (there is no piece), nor where it surely stays below (most
     * pieces of hidden terrain), which heights and distances tell. */
    bool may_show(const Column &bc, int bb, const Column &nc, int nb, double gap_low) const {
        const size_t k = static_cast<size_t>(bb - bc.first);
        /* Without nulls in the window, the blocker's height tells. */
        if (!t_.has_nan) return !surely_under(bc.height[k], bc.dist[k], gap_low);
        const size_t j = static_cast<size_t>(nb - nc.first);
        if (std::isnan(nc.height[j])) return false;
        /* A blocker that is not a number reaches its neighbour's level. */
        return std::isnan(bc.height[k]) ? !surely_under(nc.height[j], nc.dist[j], gap_low)
                                        : !surely_under(bc.height[k], bc.dist[k], gap_low);
    }
    Span piece(Column &bc, int bb, Column &nc, int nb);
    bool covered(int b) const;

    const Terrain &t_;
    const SectorGeometry &g_;
    StateGrid &state_;
    uint32_t *needed_;              /* null unless the run asks for needed heights */
    const std::atomic<bool> &stop_; /* once set, the sweep ends at the next column */
    bool rises_;
    bool targets_; /* whether points are asked about at a target height */
    int slope_lo_ = 0, slope_hi_ = 0, slope_den_ = 1;
    bool last_wedge_ = true;
    ptrdiff_t b_step_ = 0;
    std::vector<int> &top_; /* per column, the last b in the list */
    int last_ = 0;          /* the last column with points */
    bool pattern_applies_ = false;
    /* Whether a null lies among the cells of the columns swept so far
     * (never without nulls in the window): the nearer points of a point's
     * ray lie in those columns, within the slice, so before the first null
     * no ray need be walked. */
    bool nulls_swept_ = false;
    Horizon &horizon_;
    Column &cur_, &prev_;
    std::vector<Spike> &spikes_;
    Tile &tile_;
    std::vector<uint8_t> &own_;          /* the states of a column's own cells */
    std::vector<StateGrid::Held> &held_; /* per row b, the tile row's last byte */

    void start_tile(int a);
    void flush_tile();
};

void SectorSweep::fill(Column &c, int a, int first, int last) const {
    c.a = a;
    c.first = first;
    c.last = last;
    const size_t n = last >= first ? static_cast<size_t>(last - first + 1) : 0;
    c.height.resize(n);
    if (targets_) c.target.resize(n);
    c.dist.resize(n);
    c.orientation.resize(n);
    c.tangent.resize(n);
    c.exact.resize(n);
    c.known.assign(n, 0);
    if (n == 0) return;

    /* Each quantity in a loop of its own, over the column's cells in
     * order: the loops carry no dependence from one cell to the next, so
     * the divisions and square roots of neighbouring cells overlap.  The
     * distance is the geometry's own, with the primary count on its axis. */
    double *dist = c.dist.data();
    const double ratio = t_.cell_ratio, res = t_.run.ns_res;
    if (g_.table.flip == 0)
        for (size_t k = 0; k < n; ++k)
            dist[k] = sight::cell_distance(a, first + static_cast<int>(k), ratio, res);
    else
        for (size_t k = 0; k < n; ++k)
            dist[k] = sight::cell_distance(first + static_cast<int>(k), a, ratio, res);

    /* Elevation of (a, b): elev[offset + b * step], from the tile where
     * it holds the cells. */
    const float *elev = t_.elev.data();
    ptrdiff_t offset = column_start(a), step = b_step_;
    if (tile_.holds(a, first, last)) {
        elev = tile_.height.data();
        offset = (a - tile_.a) - static_cast<ptrdiff_t>(tile_.first) * tile_columns;
        step = tile_columns;
    }
    elev += offset + first * step;
    float *height = c.height.data();
    for (size_t k = 0; k < n; ++k)
        height[k] =
            sight::height_above_eye(elev[static_cast<ptrdiff_t>(k) * step], 0.0, dist[k], t_.view);
    if (targets_)
        for (size_t k = 0; k < n; ++k)
            c.target[k] = sight::height_above_eye(elev[static_cast<ptrdiff_t>(k) * step],
                                                  t_.run.tgt_elev, dist[k], t_.view);

    if (last_ > SectorGeometry::series_columns) {
        for (int b = first; b <= last; ++b)
            c.orientation[static_cast<size_t>(b - first)] = g_.rising_orientation(a, b);
        return;
    }
    g_.column_orientations(a, first, last, c.orientation.data());
}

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
    if (g_.table.flip == 0) held_.assign(static_cast<size_t>(g_.ymax) + 2, StateGrid::Held());

    for (int a = 1; a <= last_ && !stop_.load(std::memory_order_relaxed); ++a) {
        if (g_.table.flip == 0 && a >= tile_.a + tile_columns) start_tile(a);
        const int lo = context_lo(a), hi = context_hi(a);
        if (lo > hi) continue;
        /* This column's cells, with one more on each side for the gaps
         * beside its blockers; the previous column's, for the neighbours
         * of this one's blockers (column 0 is the other axis, and the
         * observer's cell is never needed). */
        std::swap(prev_, cur_);
        fill(cur_, a, std::max(0, lo - 1), std::min(g_.ymax, hi + 1));
        const int need_lo = std::max(lo, 1);
        if (!prev_.holds(a - 1, need_lo, hi)) fill(prev_, a - 1, need_lo, hi);

        sweep_column(a, lo, hi);
        if (t_.has_nan && !nulls_swept_)
            nulls_swept_ = std::any_of(cur_.height.begin(), cur_.height.end(),
                                       [](float h) { return std::isnan(h); });
    }
    if (g_.table.flip == 0) {
        flush_tile();
        for (StateGrid::Held &h : held_) state_.release(h);
    }
}

/* A sector with flip 0 walks the grid's columns, a row apart from one cell
 * to the next: it reads the elevations of tile_columns columns at a time,
 * row by row, and keeps their states (those no other sector shares) until
 * it has swept them, so that each row of the grids is visited once per
 * tile instead of once per column. */
void SectorSweep::start_tile(int a) {
    flush_tile();
    Tile &tile = tile_;
    tile.a = a;
    tile.first = std::numeric_limits<int>::max();
    tile.last = -1;
    const int columns = std::min(tile_columns, last_ - a + 1);
    for (int k = 0; k < columns; ++k) {
        const int lo = context_lo(a + k), hi = context_hi(a + k);
        if (lo > hi) continue;
        tile.first = std::min(tile.first, std::max(0, lo - 1));
        tile.last = std::max(tile.last, std::min(g_.ymax, hi + 1));
    }
    if (tile.last < tile.first) return;
    const size_t cells = static_cast<size_t>(tile.last - tile.first + 1) * tile_columns;
    tile.height.resize(cells);
    tile.state.assign(cells, 0);
    /* Along a row the columns lie sign_on_x apart. */
    const int dx = g_.table.sign_on_x;
    for (int b = tile.first; b <= tile.last; ++b) {
        const float *row = t_.elev.data() + column_start(a) + b * b_step_;
        float *to = &tile.height[static_cast<size_t>(b - tile.first) * tile_columns];
        for (int k = 0; k < columns; ++k) to[k] = row[k * dx];
    }
}

void SectorSweep::flush_tile() {
    Tile &tile = tile_;
    if (tile.last < tile.first) return;
    const int columns = std::min(tile_columns, last_ - tile.a + 1);
    const int dx = g_.table.sign_on_x;
    for (int b = tile.first; b <= tile.last; ++b) {
        const uint8_t *from = &tile.state[static_cast<size_t>(b - tile.first) * tile_columns];
        /* Only this slice's own cells have states here: the others may be
         * another thread's, and or-ing nothing leaves them be.  The byte
         * that a row shares with the next tile's is written with that. */
        state_.add_run(column_start(tile.a) + b * b_step_, dx, from, columns,
                       &held_[static_cast<size_t>(b)]);
    }
    tile.last = -1;
}

/* One walk along the horizon with the column's cells: each point of the
 * slice is asked about where the walk passes it, and each gap between two
 * cells gets the horizon's lowest tangent there, against which the pieces
 * that lie in the gap are weighed.  A point's pieces are those of its
 * blocker: towards (a, b-1), across the gap below it, and towards (a-1, b),
 * within the gap above it, off the diagonal (the axis point's piece towards
 * (a, 1) is its piece within the gap above). */
void SectorSweep::sweep_column(int a, int lo, int hi) {
    const int first = cur_.first, last = cur_.last;
    /* The slice's own points of the column; those on the sector's bounding
     * lines lie in a neighbouring sector's list too, which another thread
     * may be deciding: they are or-ed atomically. */
    const int own_lo = std::max(lo, ceil_div(static_cast<long>(slope_lo_) * a, slope_den_));
    const int own_hi =
        last_wedge_ ? hi : std::min(hi, ceil_div(static_cast<long>(slope_hi_) * a, slope_den_) - 1);
    const int edge_lo = g_.lower(a), edge_hi = g_.upper(a);
    const ptrdiff_t start = column_start(a);
    const double *u = cur_.orientation.data();
    /* Where the states of the column's own cells go: the tile's column
     * where the tile holds them (its rows span every column's own cells),
     * or-ed into the grid when the tile is done; else a run of the
     * column's own, or-ed into the grid at its end.  Those on the bounding
     * lines, which a neighbouring sector holds too, go into the grid at
     * once (and count as none of the run's or the tile's). */
    const bool in_tile = own_lo <= own_hi && tile_.holds(a, own_lo, own_hi);
    uint8_t *tile_states = tile_.state.data();
    const ptrdiff_t tile_at = (a - tile_.a) - static_cast<ptrdiff_t>(tile_.first) * tile_columns;
    if (!in_tile && own_lo <= own_hi) own_.resize(static_cast<size_t>(own_hi - own_lo + 1));

    /* The state of own point b. */
    const auto mark = [&](int b, ptrdiff_t index, uint8_t bit) {
        if (b == 0 || b == edge_lo || b == edge_hi) {
            state_.add(static_cast<size_t>(index), bit);
            if (!in_tile) own_[static_cast<size_t>(b - own_lo)] = 0;
        } else if (in_tile) {
            tile_states[tile_at + b * tile_columns] |= bit;
        } else {
            own_[static_cast<size_t>(b - own_lo)] = bit;
        }
    };
    const auto cell = [&](int b) {
        /* The walk stands at cell b now, and gap_low bounds the horizon in
         * the gap from b - 1 (from the horizon's start for the first cell,
         * whose gap is not held). */
        const Horizon::Look look = horizon_.advance(u[b - first]);
        const double gap_low = look.gap_low;
        if (b >= own_lo && b <= own_hi) {
            const ptrdiff_t index = start + b * b_step_;
            const bool hidden = decide(a, b, index, look);
            if (hidden && needed_) raise_needed(index, needed_height(a, b, index));
            mark(b, index, hidden ? reached_hidden : reached_visible);
        }
        if (b == first) return;
        /* The pieces in the gap between b - 1 and b: (a, b) towards (a, b-1)
         * across it, and (a, b-1) towards (a-1, b-1) within it, which holds
         * below the diagonal (for the axis point, (a, 0) towards (a, 1)),
         * each weighed against gap_low before it is made.  Only pieces
         * of the context (lo to hi) are blockers; which is made first does
         * not matter, the pool numbers them. */
        const int below = b - 1;
        const bool across_shows = b >= lo && b <= hi && may_show(cur_, b, cur_, below, gap_low);
        const bool within_shows = below >= lo && below <= hi && below < a &&
                                  (below > 0 ? may_show(cur_, below, prev_, below, gap_low)
                                             : may_show(cur_, 0, cur_, 1, gap_low));
        if (across_shows || within_shows)
            horizon_.add_gap(across_shows ? piece(cur_, b, cur_, below) : Horizon::no_piece,
                             !within_shows ? Horizon::no_piece
                             : below > 0   ? piece(cur_, below, prev_, below)
                                           : piece(cur_, 0, cur_, 1));
    };

    horizon_.rewind();
    cell(first);
    /* Most cells lie in long runs deep in the shadow of the horizon, which
     * hides every point of the run and every piece of its gaps: one look
     * ahead along the horizon settles such a run (see hidden_run()), and a
     * run it does not settle goes cell by cell. */
    const bool runs = !needed_;
    for (int b = first + 1; b <= last;) {
        const int end = runs ? std::min(last, b + hidden_run_cells - 1) : last;
        if (runs && end > b && hidden_run(b, end)) {
            for (int k = std::max(b, own_lo); k <= std::min(end, own_hi); ++k)
                mark(k, start + k * b_step_, reached_hidden);
        } else {
            for (int k = b; k <= end; ++k) cell(k);
        }
        b = end + 1;
    }
    if (!in_tile && own_lo <= own_hi)
        state_.add_run(start + own_lo * b_step_, b_step_, own_.data(), own_hi - own_lo + 1);
    /* The last point's piece towards (a-1, b) where no gap above it is
     * held, or where it leaves the gap (on the diagonal): unweighed. */
    if (hi >= 1 && (hi == last || hi >= a) && !prev_.null(hi))
        horizon_.add_gap(Horizon::no_piece, piece(cur_, hi, prev_, hi));

    /* Without nulls every blocker has a neighbour that is a number, except
     * the axis points of a region one cell high. */
    spikes_.clear();
    if (t_.has_nan || g_.ymax == 0)
        for (int b = lo; b <= hi; ++b)
            if (!covered(b) && !cur_.null(b)) {
                const Angles &blocker = exact(cur_, b);
                spikes_.push_back({blocker.orientation, blocker.inclination});
            }
    horizon_.add(spikes_);
}

/* Whether the column's cells `from` to `to` (`from` after its first) and
 * every piece of their gaps, from cell `from` - 1 on, lie surely under the
 * horizon; if so the walk moves past them.  Cell by cell, every advance over
 * them would reach only fragments the look ahead reaches, so each gap's
 * lowest and each point's greatest lower tangent would be at least its
 * least: every piece would fail may_show() and every point's quick verdict
 * would be hidden, as the steps of decide() before it would find too (the
 * pattern's, and a null on the ray).  A height that is not a number fails the
 * test, so neither a null point nor a null blocker, which reaches its
 * neighbour's level, is ever in a run; a blocker whose neighbour is null
 * makes no piece anyway.  Spikes only ever add near ties, after the verdict
 * of hidden.  The orientations of a column may fall by a rounding where its
 * series starts again, so the look ahead goes to the greatest of them, as
 * the advances, which never go back, would. */
bool SectorSweep::hidden_run(int from, int to) {
    const size_t k0 = static_cast<size_t>(from - cur_.first),
                 k1 = static_cast<size_t>(to - cur_.first);
    const double *u = cur_.orientation.data(), *dist = cur_.dist.data();
    const float *height = cur_.height.data();
    double x = u[k0];
    for (size_t k = k0 + 1; k <= k1; ++k) x = std::max(x, u[k]);
    const Horizon::Reach reach = horizon_.peek(x);
    const double low = reach.low;
    /* Tested whole, without a branch a cell: most runs pass. */
    bool under = true;
    for (size_t k = k0 - 1; k <= k1; ++k) under &= surely_under(height[k], dist[k], low);
    if (targets_)
        for (size_t k = k0; k <= k1; ++k) under &= surely_under(cur_.target[k], dist[k], low);
    if (under) horizon_.skip(reach);
    return under;
}

bool SectorSweep::decide(int a, int b, ptrdiff_t index, const Horizon::Look &look) {
    if (pattern_applies_ && t_.excluded[static_cast<size_t>(index)]) return true;
    const size_t k = static_cast<size_t>(b - cur_.first);
    /* The point is the target above the ground: its height, and with it
     * its angle, is the ground's when the target height is 0. */
    const double height = targets_ ? cur_.target[k] : cur_.height[k];
    /* A point that is not a number clears every comparison but the
     * exact-direction rule, which any nearer point on its ray meets. */
    if (std::isnan(height)) return std::gcd(a, b) > 1;
    /* A null nearer on the ray hides the point whatever the horizon says:
     * asked only where the horizon does not hide it already, since the
     * walk along the ray costs more than the rest of the verdict. */
    const Horizon::Verdict quick = Horizon::quick(look, height, cur_.dist[k]);
    if (quick == Horizon::Verdict::hidden) return true;
    if (null_behind(a, b)) return true;
    if (quick == Horizon::Verdict::visible) return false;
    Angles p = exact(cur_, b);
    /* As the geometry divides them for the target's tangent. */
    if (targets_) p.inclination = std::atan(height / cur_.dist[k]);
    switch (horizon_.query(p)) {
        case Horizon::Verdict::hidden: return true;
        case Horizon::Verdict::visible: return false;
        case Horizon::Verdict::near_tie: break;
    }
    return hidden_by_any(a, b, {rises_ ? p.orientation : -p.orientation, p.inclination});
}

/* The height above its ground that a target at hidden point (a, b) needs
 * to be seen: up to the horizon's threshold in its direction.  Targets
 * left out by the pattern, on no ground, or behind a null cell on their ray
 * are never seen (infinity).  The threshold is known to within rounding,
 * far below a millimetre. */
double SectorSweep::needed_height(int a, int b, ptrdiff_t index) {
    constexpr double never = std::numeric_limits<double>::infinity();
    if (pattern_applies_ && t_.excluded[static_cast<size_t>(index)]) return never;
    const size_t k = static_cast<size_t>(b - cur_.first);
    const double ground = cur_.height[k]; /* above the eye, the drop taken off */
    if (std::isnan(ground)) return never;
    if (null_behind(a, b)) return never;
    /* The column's orientations from the series are within 1e-13 of the
     * exact ones: the threshold there is the same to far below a
     * millimetre, without the arc tangents of the exact angles. */
    const double threshold = horizon_.level(cur_.orientation[k]);
    if (!(threshold > -never)) return 0.0; /* hidden only in a near tie */
    return std::max(0.0, std::tan(threshold) * cur_.dist[k] - ground);
}

/* A cell on a sector's bounding line is decided by two sectors: its
 * target must clear both.  Heights are not negative, and the bits of
 * such floats order as the floats do. */
void SectorSweep::raise_needed(ptrdiff_t index, double height) {
    const float h = static_cast<float>(height);
    uint32_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    uint32_t *cell = needed_ + index;
    uint32_t seen = __atomic_load_n(cell, __ATOMIC_RELAXED);
    while (seen < bits && !__atomic_compare_exchange_n(cell, &seen, bits, true, __ATOMIC_RELAXED,
                                                       __ATOMIC_RELAXED)) {
    }
}

/* Whether blocker b of this column has a neighbour that is a number, which
 * makes a piece of it (or would, were it not below the horizon). */
bool SectorSweep::covered(int b) const {
    auto number = [](const Column &c, int k) { return !c.null(k); };
    if (b == 0) return g_.ymax >= 1 && number(cur_, 1);
    return number(cur_, b - 1) || number(prev_, b);
}

/* The piece of blocker bb (in column bc) towards neighbour nb (in column
 * nc), whose neighbour is a number, made in the horizon's pool. */
Span SectorSweep::piece(Column &bc, int bb, Column &nc, int nb) {
    const Angles &blocker = exact(bc, bb), &neighbor = exact(nc, nb);
    Piece *p;
    const uint32_t k = horizon_.new_piece(p);
    return p->make(blocker, neighbor, bc.tangent[static_cast<size_t>(bb - bc.first)],
                   nc.tangent[static_cast<size_t>(nb - nc.first)], k);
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
 * cell to spare on each side; in P's own column those on the slope_1 side.
 * Orientations here are the geometry's own, not the sweep's rising ones. */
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

}  // namespace

void decide_sector(const Terrain &terrain, const SectorGeometry &sector, int wedge, int wedges,
                   StateGrid &state, uint32_t *needed, const std::atomic<bool> &stop) {
    /* The thread's own, freed when it ends. */
    thread_local SweepScratch scratch;
    SectorSweep(terrain, sector, wedge, wedges, state, needed, stop, scratch).run();
}

}  // namespace fast
