/*
 * The horizon: merging a column's pieces into the upper envelope, and asking
 * it about a point.  Every list here is sorted by orientation, so both are a
 * single walk.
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

inline void emit(const Piece &piece, double lo, double hi, std::vector<Piece> &out) {
    if (!(hi > lo)) return;
    if (!out.empty() && out.back().hi == lo && out.back().same_as(piece)) {
        out.back().hi = hi;
        return;
    }
    out.push_back(piece);
    out.back().lo = lo;
    out.back().hi = hi;
}

}  // namespace

Piece Piece::make(const Angles &b, const Angles &n) {
    Piece p;
    p.b = b;
    p.n = n;
    p.lo = std::min(b.orientation, n.orientation);
    p.hi = std::max(b.orientation, n.orientation);
    p.slope = 0.0;
    if (std::isnan(b.inclination)) {
        p.kind = neighbor_level;
    } else if (n.inclination >= b.inclination) {
        p.kind = blocker_level;
    } else {
        p.kind = line;
        p.slope = (n.inclination - b.inclination) / (n.orientation - b.orientation);
    }
    return p;
}

void merge_envelopes(const std::vector<Piece> &first, const std::vector<Piece> &second,
                     std::vector<Piece> &out) {
    out.clear();
    size_t i = 0, j = 0;
    double x = -infinity;
    for (;;) {
        while (i < first.size() && first[i].hi <= x) ++i;
        while (j < second.size() && second[j].hi <= x) ++j;
        const bool more_first = i < first.size(), more_second = j < second.size();
        if (!more_first && !more_second) break;
        const bool in_first = more_first && first[i].lo <= x;
        const bool in_second = more_second && second[j].lo <= x;
        if (!in_first && !in_second) {
            /* A gap: jump to the next piece. */
            x = std::min(more_first ? first[i].lo : infinity,
                         more_second ? second[j].lo : infinity);
            continue;
        }
        const double next =
            std::min(more_first ? (in_first ? first[i].hi : first[i].lo) : infinity,
                     more_second ? (in_second ? second[j].hi : second[j].lo) : infinity);
        if (in_first && in_second) {
            const Piece &e = first[i], &f = second[j];
            const double d0 = e.value(x) - f.value(x);
            const double d1 = e.value(next) - f.value(next);
            if (d0 >= 0 && d1 >= 0) {
                emit(e, x, next, out);
            } else if (d0 <= 0 && d1 <= 0) {
                emit(f, x, next, out);
            } else {
                /* They cross once in between (both are straight there, up
                 * to the clamps, which only matter within rounding). */
                double cross = x + (next - x) * (d0 / (d0 - d1));
                cross = std::min(std::max(cross, x), next);
                emit(d0 > 0 ? e : f, x, cross, out);
                emit(d0 > 0 ? f : e, cross, next, out);
            }
        } else if (in_first) {
            /* Up to the next piece of the second list the first one stands
             * as it is: copy it whole (the merge's common case, since the
             * second list is a column's few pieces that clear the horizon). */
            const double until = more_second ? second[j].lo : infinity;
            emit(first[i], x, std::min(first[i].hi, until), out);
            size_t k = i + 1;
            while (k < first.size() && first[k].hi <= until) ++k;
            out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       first.begin() + static_cast<std::ptrdiff_t>(k));
            if (k == first.size() && !more_second) break;
            x = k > i + 1 ? first[k - 1].hi : std::min(first[i].hi, until);
            continue;
        } else {
            emit(in_first ? first[i] : second[j], x, next, out);
        }
        x = next;
    }
}

void Horizon::add(const std::vector<Piece> &first, const std::vector<Piece> &second,
                  const std::vector<Spike> &spikes) {
    merge_envelopes(first, second, column_);
    /* The older pieces go first: on a tie the nearer blocker stays. */
    merge_envelopes(pieces_, column_, merged_);
    pieces_.swap(merged_);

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
        while (k < pieces_.size() && pieces_[k].hi < s.orientation) ++k;
        double level = -infinity;
        for (size_t m = k; m < pieces_.size() && pieces_[m].lo <= s.orientation; ++m)
            level = std::max(level, pieces_[m].value(s.orientation));
        if (s.inclination > level) spikes_.push_back(s);
    }
}

double Horizon::lowest(double from, double to) {
    while (low_cursor_ < pieces_.size() && pieces_[low_cursor_].hi < from) ++low_cursor_;
    double low = infinity, reached = from;
    for (size_t k = low_cursor_; k < pieces_.size() && pieces_[k].lo < to; ++k) {
        const Piece &piece = pieces_[k];
        if (piece.lo > reached) return -infinity;
        /* Each piece is monotone, so its lowest is at an end.  Gaps come one
         * after the other, so where this one starts is often where the last
         * one ended, on the same piece. */
        const double start = std::max(piece.lo, from), end = std::min(piece.hi, to);
        const double at_start =
            k == low_memo_piece_ && start == low_memo_at_ ? low_memo_value_ : piece.value(start);
        const double at_end = piece.value(end);
        low_memo_piece_ = k, low_memo_at_ = end, low_memo_value_ = at_end;
        low = std::min(low, std::min(at_start, at_end));
        reached = std::max(reached, piece.hi);
    }
    return reached < to ? -infinity : low;
}

Horizon::Verdict Horizon::query(const Angles &p) {
    const double x = p.orientation;
    while (cursor_ < pieces_.size() && pieces_[cursor_].hi < x) ++cursor_;

    /* The highest threshold at x: the piece covering x, or the two that
     * meet there. */
    double level = -infinity;
    size_t end = cursor_;
    for (; end < pieces_.size() && pieces_[end].lo <= x; ++end)
        level = std::max(level, pieces_[end].value(x));
    while (spike_cursor_ < spikes_.size() && spikes_[spike_cursor_].orientation < x)
        ++spike_cursor_;
    const bool on_spike = spike_cursor_ < spikes_.size() && spikes_[spike_cursor_].orientation == x;
    if (on_spike) level = std::max(level, spikes_[spike_cursor_].inclination);

    if (p.inclination > level + tie_margin) return Verdict::visible;

    /* Below, or nearly: the exact rules of the covering pieces first, then
     * of their neighbours, whose ends are only known to within rounding. */
    if (on_spike && p.inclination < spikes_[spike_cursor_].inclination) return Verdict::hidden;
    for (size_t k = cursor_; k < end; ++k) {
        const Piece &piece = pieces_[k];
        if (hides_on_side(p, piece.b, piece.n)) return Verdict::hidden;
        /* Right behind N: N itself, nearer on P's ray and so in the list
         * after P, hides P when higher (the exact-direction rule). */
        if (x == piece.n.orientation && p.inclination < piece.n.inclination) return Verdict::hidden;
    }
    if (cursor_ > 0 && hides_on_side(p, pieces_[cursor_ - 1].b, pieces_[cursor_ - 1].n))
        return Verdict::hidden;
    if (end < pieces_.size() && hides_on_side(p, pieces_[end].b, pieces_[end].n))
        return Verdict::hidden;
    return Verdict::near_tie;
}

}  // namespace fast
