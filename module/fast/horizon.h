/*
 * The horizon of one sector: the upper envelope, over orientation, of what
 * the points already swept can hide.
 *
 * A blocking point B hides a point P on one of its sides exactly when P's
 * direction lies between B's and that side's neighbour cell N and P is lower
 * than a threshold: B's inclination where N is not lower, else the straight
 * line from B to N (never above B, never below N).  Each such threshold is a
 * piece; the horizon keeps, for every orientation, the highest piece.  The
 * thresholds are evaluated with the rules' own arithmetic, but which piece is
 * highest near a crossing is only known to within rounding, so a query
 * answers "hidden" only when a piece's exact rules say so, and "visible" only
 * when P clears every nearby piece by a margin; anything else is a near tie
 * that the caller settles by evaluating the rules against every candidate
 * blocker.
 *
 * Orientations here run the way the sector's secondary count grows: the
 * sweep hands in the orientation or its negation.  The rules compare only
 * differences and sides of orientations, which negation leaves exact.
 *
 * Most points are far above or far below the horizon, and for them the
 * tangents of the inclinations, which cost no arc tangent, decide: each
 * piece keeps the tangents of the least and the most it reaches.
 *
 * The horizon is a row of fragments that tile all orientations: each the
 * stretch over which one piece is highest, or a hole where no piece is.
 * Fragments are small and name their piece in a pool, so that the walk
 * along them and the rebuilding of the row after each column stay cheap.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "rules.h"

namespace fast {

/* The next double below a finite v (what nextafter toward minus infinity
 * gives, without the library call on the merge's hot path). */
inline double just_below(double v) {
    if (v == 0.0) return -std::numeric_limits<double>::denorm_min();
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits += v > 0.0 ? -1 : 1;
    std::memcpy(&v, &bits, sizeof bits);
    return v;
}

/* The horizon keeps its tangents as floats, which only widens the margins
 * below: a guarded tangent (within plus or minus one and a little, or
 * infinite) moved out by 2^-24, more than half a float's last place there,
 * rounds to a float on its own side. */
inline float float_below(double v) { return static_cast<float>(v - 0x1p-24); }
inline float float_above(double v) { return static_cast<float>(v + 0x1p-24); }

/* The walk is handed orientations to within this much of the exact ones.
 * Two different rays of a sector lie much farther apart (at least
 * 1 / (5 a a') for columns a and a'; the sweep keeps to columns where that
 * is over twice the slack), so an orientation within the slack of a ray
 * lies on that ray: which pieces a point's direction lies within stays
 * exact. */
constexpr double orientation_slack = 1e-12;

/* Tangents are compared with a margin for the horizon's rounding: what the
 * comparisons must see is the arc tangents apart by more than the
 * thresholds' rounding error (far below 1e-11, the tie margin of the exact
 * verdicts).  Within plus or minus one (angles up to 45 degrees) the arc
 * tangent's slope is at least one half, so tangents apart by more than
 * 1e-10, plus a few units in the last place for the products below, are
 * enough.  The horizon keeps its tangents guarded: the lower ones less four
 * margins, the upper ones plus four, and steeper ones as infinities, for
 * which nothing is sure; a comparison then is one product and one test. */
constexpr double tangent_margin = 1e-10;
inline double guard_low(double t) {
    return t >= -1.0 && t <= 1.0 ? t - 4 * tangent_margin
                                 : -std::numeric_limits<double>::infinity();
}
inline double guard_high(double t) {
    return t >= -1.0 && t <= 1.0 ? t + 4 * tangent_margin : std::numeric_limits<double>::infinity();
}
/* Whether the tangent height / dist (dist > 0, the tangent within plus or
 * minus one) is surely below a tangent whose guard_low() is low, or above
 * one whose guard_high() is high. */
inline bool surely_under(double height, double dist, double low) {
    return height < low * dist && height >= -dist;
}
inline bool surely_over(double height, double dist, double high) {
    return height > high * dist && height <= dist;
}

/* A piece's directions and guarded tangents, as the merge takes it in; a
 * missing piece has the number Fragment::hole. */
struct Span {
    double lo, hi;
    float low, high;
    uint32_t piece;
};

/* One cache line: what value() reads, and the angles the exact rules
 * read. */
struct alignas(64) Piece {
    Angles b, n;
    /* value()'s terms: the line's slope per radian of orientation (0 for a
     * level), the piece's highest and lowest (for a level, both the
     * level), and its value right behind N. */
    double slope, top, bottom, behind_n;

    /* Makes piece number k from blocker b and neighbour n; b_tangent and
     * n_tangent are the tangents whose arc tangents are b's and n's
     * inclinations.  Returns the piece's span, with the guarded tangents of
     * its least and greatest inclination (those of B and N, as the piece's
     * kind says). */
    Span make(const Angles &b, const Angles &n, double b_tangent, double n_tangent, uint32_t k);

    /* The threshold at an orientation within the piece, to within
     * rounding: the merge only needs to know which piece is higher, and the
     * verdicts leave a margin for the difference.  Along the line from B,
     * held between its ends. */
    double value(double orientation) const {
        if (orientation == n.orientation) return behind_n;
        const double along = top + slope * (orientation - b.orientation);
        return std::min(std::max(along, bottom), top);
    }
};

/* The stretch from the previous fragment's hi (minus infinity for the
 * first) to hi, closed (where two fragments meet, both count), over which
 * piece `piece` of the pool is highest, with that piece's guarded tangents;
 * a hole has no piece and tangents of minus infinity.  Small, since every
 * column copies the horizon's row. */
struct Fragment {
    double hi;
    float low, high;
    uint32_t piece;
    static constexpr uint32_t hole = UINT32_MAX;
};

/* A row in a buffer that only grows: a push on the hot path is a store and
 * a count, the growing is out of line. */
template <class T>
class Row {
public:
    size_t size() const { return n_; }
    void clear() { n_ = 0; }
    /* Keeps the first n elements (n no more than size()). */
    void shrink_to(size_t n) { n_ = n; }
    T &operator[](size_t k) { return buf_[k]; }
    const T &operator[](size_t k) const { return buf_[k]; }
    T &back() { return buf_[n_ - 1]; }
    const T *begin() const { return buf_.data(); }
    const T *end() const { return buf_.data() + n_; }
    /* A new element at the end, for the caller to fill. */
    T &add() {
        if (n_ == buf_.size()) grow(n_ + 1);
        return buf_[n_++];
    }
    void push(const T &v) { add() = v; }
    void append(const T *from, const T *to) {
        const size_t count = static_cast<size_t>(to - from);
        if (n_ + count > buf_.size()) grow(n_ + count);
        std::copy(from, to, buf_.data() + n_);
        n_ += count;
    }
    void swap(Row &other) {
        buf_.swap(other.buf_);
        std::swap(n_, other.n_);
    }

private:
    __attribute__((noinline)) void grow(size_t at_least) {
        buf_.resize(std::max(at_least, 2 * buf_.size() + 64));
    }
    std::vector<T> buf_;
    size_t n_ = 0;
};
using FragmentRow = Row<Fragment>;

/* A point threshold at one exact orientation: a blocker whose sides hide
 * nothing (neighbours not numbers, or outside the region) still hides what
 * lies exactly behind it. */
struct Spike {
    double orientation;
    double inclination;
};

class Horizon {
public:
    enum class Verdict { hidden, visible, near_tie };

    Horizon() { clear(); }
    /* Back to a horizon with nothing in it, its buffers kept. */
    void clear();

    /* What a walk learns at one position: a guarded lower bound on the
     * tangent of the horizon between the last position and this one
     * (minus infinity where some of it is uncovered), and the greatest
     * guarded lower and upper tangents of the fragments that reach into
     * the position's slack. */
    struct Look {
        float gap_low, low, high;
        bool near_spike;
    };
    /* A walk along the horizon: rewind(), then advance() to a column's
     * cells in increasing orientation (each to within orientation_slack),
     * asking quick() and query() about the point where the walk stands. */
    void rewind() { at_ = 0, spike_at_ = 0; }
    /* Moves on to orientation x, slack included. */
    Look advance(double x) {
        const Fragment *f = fragments_.begin() + at_;
        /* The fragment the walk stood at reaches back to the last position. */
        float gap_low = f->low;
        /* The walk stands at the first fragment that reaches into x's
         * slack; the last fragment reaches to infinity, so no end tests. */
        const double from = x - orientation_slack, to = x + orientation_slack;
        while (f->hi < from) gap_low = std::min(gap_low, (++f)->low);
        at_ = static_cast<size_t>(f - fragments_.begin());
        /* Those that start within the slack above x count too (the exact x
         * may lie there), without moving the walk. */
        float low = f->low, high = f->high;
        while (f->hi < to) {
            ++f;
            gap_low = std::min(gap_low, f->low);
            low = std::max(low, f->low);
            high = std::max(high, f->high);
        }
        bool spike = false;
        if (!spikes_.empty()) {
            while (spike_at_ < spikes_.size() && spikes_[spike_at_].orientation < from) ++spike_at_;
            spike = near_spike(x);
        }
        return {gap_low, low, high, spike};
    }
    /* Where the walk would stand after advancing to every position up to
     * x (slack included), and the least guarded lower tangent of all the
     * fragments those advances would reach, without moving the walk:
     * below it every point and every piece of a run of cells that ends at
     * x is hidden.  skip() then moves the walk there as the advances
     * would have. */
    struct Reach {
        float low;
        size_t at, spike_at;
    };
    Reach peek(double x) const {
        const Fragment *f = fragments_.begin() + at_;
        float low = f->low;
        while (f->hi < x - orientation_slack) low = std::min(low, (++f)->low);
        const size_t at = static_cast<size_t>(f - fragments_.begin());
        while (f->hi < x + orientation_slack) low = std::min(low, (++f)->low);
        size_t spike_at = spike_at_;
        while (spike_at < spikes_.size() && spikes_[spike_at].orientation < x - orientation_slack)
            ++spike_at;
        return {low, at, spike_at};
    }
    void skip(const Reach &r) { at_ = r.at, spike_at_ = r.spike_at; }
    /* A first verdict on the point where the walk stands (look from
     * advance()), whose inclination has tangent height / dist, from the
     * pieces' tangents alone; near_tie where they do not settle it and
     * query() must.  Below a piece's least, within its directions, its
     * rules hide the point (they test N's height first, B's where N is
     * higher); right behind N they test nothing, but N itself, nearer on
     * the ray and at least that high, hides the point there.  A fragment
     * within the slack of the point is part of a piece whose ends are
     * rays, so the point's exact direction lies within that piece too.  The
     * products with dist grow with the tangents, so the greatest of the
     * fragments' tangents settles it for all of them.  A hole's upper
     * tangent is minus infinity: it never stands in the way.  Spikes stand
     * at single directions and are few: query() has them. */
    static Verdict quick(const Look &look, double height, double dist) {
        if (surely_under(height, dist, look.low)) return Verdict::hidden;
        if (look.near_spike || !surely_over(height, dist, look.high)) return Verdict::near_tie;
        return Verdict::visible;
    }
    /* The verdict on point p (its exact orientation) from the pieces' exact
     * rules, near_tie where only every candidate blocker can settle it. */
    Verdict query(const Angles &p) const;
    /* The highest threshold at orientation x where the walk stands, to
     * within rounding: the inclination a point there must reach to be
     * seen (minus infinity where nothing stands in the way). */
    double level(double x) const { return level_at(x).value; }

    /* The pieces of one column go in gap by gap, in increasing
     * orientation: of each gap between two of its cells, the piece from the
     * upper cell towards the lower, across the whole gap, and the piece
     * from the lower cell that starts there and stays within the gap;
     * either may be missing.  Then add() lays the column's envelope over
     * the horizon, with the column's spikes (sorted by orientation). */
    void add_gap(const Span &across, const Span &within);
    /* A new piece for add_gap(), for the caller to make(); its number. */
    uint32_t new_piece(Piece *&piece) {
        piece = &pool_.add();
        return static_cast<uint32_t>(pool_.size() - 1);
    }
    static constexpr Span no_piece = {0.0, 0.0, 0.0f, 0.0f, Fragment::hole};
    void add(const std::vector<Spike> &spikes);

private:
    /* The threshold at an orientation and where it was found. */
    struct Level {
        double value = -std::numeric_limits<double>::infinity();
        size_t at = 0, end = 0, spike_at = 0;
        bool spike = false;
    };
    Level level_at(double x) const;

    bool near_spike(double x) const {
        return spike_at_ < spikes_.size() &&
               spikes_[spike_at_].orientation <= x + orientation_slack;
    }
    /* Appends f's piece over [lo, hi] to a tiling under construction: a
     * hole first where it does not reach, and joined to the last fragment
     * where that is the same piece. */
    static void emit(const Fragment &f, double lo, double hi, FragmentRow &out) {
        if (!(hi > lo)) return;
        constexpr float none = -std::numeric_limits<float>::infinity();
        if (out.size() == 0) {
            if (lo > -std::numeric_limits<double>::infinity())
                out.push({lo, none, none, Fragment::hole});
        } else if (out.back().hi < lo) {
            out.push({lo, none, none, Fragment::hole});
        } else if (out.back().piece == f.piece) {
            out.back().hi = hi;
            return;
        }
        out.push({hi, f.low, f.high, f.piece});
    }
    void emit_higher(const Fragment &e, const Fragment &f, double x, double next,
                     FragmentRow &out) const;
    static void emit_values(const Fragment &e, const Fragment &f, double x, double next, double d0,
                            double d1, FragmentRow &out);
    void overlay();
    /* The pool is compacted once it holds this many pieces more than twice
     * the fragments.  Every sweeping thread keeps a pool of 64-byte pieces:
     * four times this slack grew each to half a megabyte, and compacting
     * four times as often costs next to nothing. */
    static constexpr size_t pool_slack = 1024;
    void compact_pool();

    FragmentRow fragments_; /* tiling all orientations */
    Row<Piece> pool_;
    std::vector<Spike> spikes_;
    FragmentRow column_, merged_; /* the column's envelope, and the next horizon */
    std::vector<Spike> spike_scratch_;
    std::vector<uint32_t> renumber_;
    size_t at_ = 0, spike_at_ = 0;
};

}  // namespace fast
