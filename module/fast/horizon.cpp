/*
 * The horizon: asking it about a point, and merging a column's pieces into
 * the upper envelope.  Every list here is sorted by orientation, so both are
 * a single walk.
 */
#include "horizon.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fast {
namespace {

/* Inclinations lie within plus or minus pi/2 and every threshold is a few
 * operations away from them, so its rounding error is far below this; a point
 * nearer than this to the horizon is a near tie. */
constexpr double tie_margin = 1e-11;

constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr Fragment fragment_of(const Span &s) { return {s.hi, s.low, s.high, s.piece}; }

}  // namespace

Span Piece::make(const Angles &b, const Angles &n, double b_tangent, double n_tangent, uint32_t k) {
    Piece &p = *this;
    p.b = b;
    p.n = n;
    p.slope = 0.0;
    double low_tangent, high_tangent;
    bool blocker_level = false;
    if (std::isnan(b.inclination)) {
        /* B not a number: N's inclination. */
        p.top = p.bottom = n.inclination;
        low_tangent = high_tangent = n_tangent;
    } else if (n.inclination >= b.inclination) {
        /* N not lower than B: B's inclination. */
        blocker_level = true;
        p.top = p.bottom = b.inclination;
        low_tangent = high_tangent = b_tangent;
    } else {
        /* N lower than B: the line from B to N, clamped. */
        p.slope = (n.inclination - b.inclination) / (n.orientation - b.orientation);
        p.top = b.inclination;
        p.bottom = n.inclination;
        low_tangent = n_tangent;
        high_tangent = b_tangent;
    }
    /* N's own direction is not B's to cover: a point there lies right
     * behind N, which decides it.  Just below N's level there, the piece
     * loses every tie with N's own piece. */
    p.behind_n = just_below(blocker_level ? b.inclination : n.inclination);
    return {std::min(b.orientation, n.orientation), std::max(b.orientation, n.orientation),
            float_below(guard_low(low_tangent)), float_above(guard_high(high_tangent)), k};
}

void Horizon::clear() {
    constexpr float none = -std::numeric_limits<float>::infinity();
    fragments_.clear();
    fragments_.push({infinity, none, none, Fragment::hole});
    pool_.clear();
    spikes_.clear();
    column_.clear();
    at_ = spike_at_ = 0;
}

Horizon::Level Horizon::level_at(double x) const {
    /* The fragments that cover x, from the first within its slack. */
    Level l;
    l.at = at_;
    while (fragments_[l.at].hi < x) ++l.at;
    l.end = l.at;
    while (fragments_[l.end].hi == x) ++l.end;

    /* The highest threshold at x. */
    for (size_t k = l.at; k <= l.end; ++k)
        if (fragments_[k].piece != Fragment::hole)
            l.value = std::max(l.value, pool_[fragments_[k].piece].value(x));
    l.spike_at = spike_at_;
    while (l.spike_at < spikes_.size() && spikes_[l.spike_at].orientation < x) ++l.spike_at;
    l.spike = l.spike_at < spikes_.size() && spikes_[l.spike_at].orientation == x;
    if (l.spike) l.value = std::max(l.value, spikes_[l.spike_at].inclination);
    return l;
}

Horizon::Verdict Horizon::query(const Angles &p) const {
    const double x = p.orientation;
    const Level l = level_at(x);
    const size_t at = l.at, end = l.end, spike_at = l.spike_at;
    const bool spike = l.spike;
    const double level = l.value;

    if (p.inclination > level + tie_margin) return Verdict::visible;

    /* Below, or nearly: the exact rules of the covering pieces first, then
     * of their neighbours, whose ends are only known to within rounding. */
    if (spike && p.inclination < spikes_[spike_at].inclination) return Verdict::hidden;
    for (size_t k = at; k <= end; ++k) {
        if (fragments_[k].piece == Fragment::hole) continue;
        const Piece &piece = pool_[fragments_[k].piece];
        if (hides_on_side(p, piece.b, piece.n)) return Verdict::hidden;
        /* Right behind N: N itself, nearer on P's ray and so in the list
         * after P, hides P when higher (the exact-direction rule). */
        if (x == piece.n.orientation && p.inclination < piece.n.inclination) return Verdict::hidden;
    }
    for (size_t k : {at - 1, end + 1}) {
        if (k >= fragments_.size() || fragments_[k].piece == Fragment::hole) continue;
        const Piece &piece = pool_[fragments_[k].piece];
        if (hides_on_side(p, piece.b, piece.n)) return Verdict::hidden;
    }
    return Verdict::near_tie;
}

void Horizon::add_gap(const Span &across, const Span &within) {
    if (within.piece == Fragment::hole)
        return emit(fragment_of(across), across.lo, across.hi, column_);
    if (across.piece == Fragment::hole)
        return emit(fragment_of(within), within.lo, within.hi, column_);
    /* Both start at the gap's lower cell: where both lie, the higher, and
     * the piece across the gap on its own above that (the first kept on a
     * tie, as in every merge here). */
    const double both = std::min(across.hi, within.hi);
    emit_higher(fragment_of(across), fragment_of(within), within.lo, both, column_);
    emit(across.hi > both ? fragment_of(across) : fragment_of(within), both,
         std::max(across.hi, within.hi), column_);
}

/* The higher of e's and f's pieces over [x, next], where both lie; on a tie
 * e's. */
void Horizon::emit_higher(const Fragment &e, const Fragment &f, double x, double next,
                          FragmentRow &out) const {
    /* Tangents apart by more than the rounding settle it without values. */
    if (f.high < e.low) return emit(e, x, next, out);
    if (e.high < f.low) return emit(f, x, next, out);
    const Piece &pe = pool_[e.piece], &pf = pool_[f.piece];
    emit_values(e, f, x, next, pe.value(x) - pf.value(x), pe.value(next) - pf.value(next), out);
}

/* The higher of e's and f's pieces over [x, next], from the differences of
 * their values at the ends, d0 and d1. */
void Horizon::emit_values(const Fragment &e, const Fragment &f, double x, double next, double d0,
                          double d1, FragmentRow &out) {
    if (d0 >= 0 && d1 >= 0) {
        emit(e, x, next, out);
    } else if (d0 <= 0 && d1 <= 0) {
        emit(f, x, next, out);
    } else {
        /* They cross once in between (both are straight there, up to the
         * clamps, which only matter within rounding). */
        double cross = x + (next - x) * (d0 / (d0 - d1));
        cross = std::min(std::max(cross, x), next);
        emit(d0 > 0 ? e : f, x, cross, out);
        emit(d0 > 0 ? f : e, cross, next, out);
    }
}

/* The horizon with a column's envelope laid over it, into out.  Between the
 * column's pieces the horizon is copied as it stands, whole fragments at a
 * time; the column's pieces are merged with the fragments they overlap, the
 * horizon's winning ties (the nearer blocker stays). */
void Horizon::overlay() {
    const FragmentRow &h = fragments_, &column = column_;
    FragmentRow &out = merged_;
    out.clear();
    /* h[i] holds x, where the output so far ends; the last fragment of h
     * reaches to infinity, so the walks need no end tests. */
    size_t i = 0;
    double x = -infinity, c_lo = -infinity;
    for (const Fragment &c : column) {
        const double lo = c_lo;
        c_lo = c.hi;
        if (c.piece == Fragment::hole) continue;
        if (h[i].hi <= lo) {
            emit(h[i], x, h[i].hi, out);
            size_t k = ++i;
            while (h[k].hi <= lo) ++k;
            out.append(h.begin() + i, h.begin() + k);
            i = k;
            x = h[i - 1].hi;
        }
        emit(h[i], x, lo, out);
        x = std::max(x, lo);
        /* As emit_higher() would, with the column piece's value where one
         * stretch ends kept for the next, which starts there. */
        const Piece &pc = pool_[c.piece];
        double c_at_x = 0.0;
        bool have_c_at_x = false;
        while (x < c.hi) {
            const Fragment &e = h[i];
            const double next = std::min(e.hi, c.hi);
            bool values = false;
            if (e.piece == Fragment::hole || e.high < c.low) {
                emit(c, x, next, out);
            } else if (c.high < e.low) {
                emit(e, x, next, out);
            } else {
                const Piece &pe = pool_[e.piece];
                const double c_at_next = pc.value(next);
                const double d0 = pe.value(x) - (have_c_at_x ? c_at_x : pc.value(x));
                const double d1 = pe.value(next) - c_at_next;
                emit_values(e, c, x, next, d0, d1, out);
                c_at_x = c_at_next;
                values = true;
            }
            have_c_at_x = values;
            x = next;
            if (e.hi <= x) ++i;
        }
    }
    emit(h[i], x, h[i].hi, out);
    out.append(h.begin() + i + 1, h.end());
}

void Horizon::add(const std::vector<Spike> &spikes) {
    if (column_.size() > 0) {
        overlay();
        fragments_.swap(merged_);
        column_.clear();
        if (pool_.size() > 2 * fragments_.size() + pool_slack) compact_pool();
    }

    if (spikes.empty() && spikes_.empty()) return;
    spike_scratch_.clear();
    std::merge(spikes_.begin(), spikes_.end(), spikes.begin(), spikes.end(),
               std::back_inserter(spike_scratch_),
               [](const Spike &a, const Spike &b) { return a.orientation < b.orientation; });
    /* Keep a spike only where it stands above everything else there. */
    spikes_.clear();
    size_t k = 0;
    for (const Spike &s : spike_scratch_) {
        if (!spikes_.empty() && spikes_.back().orientation == s.orientation) {
            spikes_.back().inclination = std::max(spikes_.back().inclination, s.inclination);
            continue;
        }
        while (fragments_[k].hi < s.orientation) ++k;
        double level = -infinity;
        for (size_t m = k;
             m < fragments_.size() && (m == k || fragments_[m - 1].hi <= s.orientation); ++m)
            if (fragments_[m].piece != Fragment::hole)
                level = std::max(level, pool_[fragments_[m].piece].value(s.orientation));
        if (s.inclination > level) spikes_.push_back(s);
    }
}

/* Pieces the envelope no longer shows are dropped from the pool, now and
 * then, so that it stays about as large as the horizon: those it shows move
 * down in the pool, in their order, which only ever moves a piece to a
 * place already read. */
void Horizon::compact_pool() {
    constexpr uint32_t shown = 0;
    renumber_.assign(pool_.size(), Fragment::hole);
    for (size_t k = 0; k < fragments_.size(); ++k)
        if (fragments_[k].piece != Fragment::hole) renumber_[fragments_[k].piece] = shown;
    uint32_t kept = 0;
    for (size_t k = 0; k < pool_.size(); ++k) {
        if (renumber_[k] == Fragment::hole) continue;
        renumber_[k] = kept;
        if (kept != k) pool_[kept] = pool_[k];
        ++kept;
    }
    pool_.shrink_to(kept);
    for (size_t k = 0; k < fragments_.size(); ++k) {
        Fragment &f = fragments_[k];
        if (f.piece != Fragment::hole) f.piece = renumber_[f.piece];
    }
}

}  // namespace fast
