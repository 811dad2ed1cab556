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
 */
#pragma once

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

struct Piece {
    enum Kind : uint8_t {
        line,          /* N lower than B: the line from B to N, clamped */
        blocker_level, /* N not lower than B: B's inclination */
        neighbor_level /* B not a number: N's inclination */
    };
    double lo, hi; /* the orientations covered, closed (a little generous) */
    Angles b, n;
    double slope; /* of the line, per radian of orientation; 0 for a level */
    Kind kind;

    static Piece make(const Angles &b, const Angles &n);
    /* Whether two pieces are the same threshold (then their fragments can
     * join up again). */
    bool same_as(const Piece &o) const {
        return b.orientation == o.b.orientation && n.orientation == o.n.orientation &&
               b.inclination == o.b.inclination && n.inclination == o.n.inclination &&
               kind == o.kind;
    }

    /* The threshold at an orientation within [lo, hi], to within rounding:
     * the merge only needs to know which piece is higher, and the verdicts
     * leave a margin for the difference. */
    double value(double orientation) const {
        /* N's own direction is not B's to cover: a point there lies right
         * behind N, which decides it.  Just below N's level there, the
         * piece loses every tie with N's own piece. */
        if (orientation == n.orientation)
            return just_below(kind == blocker_level ? b.inclination : n.inclination);
        switch (kind) {
            case blocker_level: return b.inclination;
            case neighbor_level: return n.inclination;
            case line: break;
        }
        const double along = b.inclination + slope * (orientation - b.orientation);
        return along > b.inclination   ? b.inclination
               : along < n.inclination ? n.inclination
                                       : along;
    }
};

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

    /* Queries, and calls of lowest(), must each come in increasing
     * orientation between two calls of rewind(). */
    void rewind() { cursor_ = 0, spike_cursor_ = 0, low_cursor_ = 0, low_memo_piece_ = SIZE_MAX; }
    Verdict query(const Angles &p);
    /* The lowest the horizon gets between two orientations (to within
     * rounding), minus infinity where something in between is uncovered: a
     * new piece that never rises above it can be left out. */
    double lowest(double from, double to);

    /* Adds the pieces of one column: two lists, each sorted by orientation
     * and free of overlaps (neighbours may share an end point), and the
     * column's spikes, sorted by orientation. */
    void add(const std::vector<Piece> &first, const std::vector<Piece> &second,
             const std::vector<Spike> &spikes);

    size_t size() const { return pieces_.size(); }

private:
    std::vector<Piece> pieces_;
    std::vector<Spike> spikes_;
    std::vector<Piece> column_, merged_; /* scratch, kept to reuse their memory */
    std::vector<Spike> spike_scratch_;
    size_t cursor_ = 0, spike_cursor_ = 0, low_cursor_ = 0;
    /* The last value lowest() took, of which piece and where. */
    size_t low_memo_piece_ = SIZE_MAX;
    double low_memo_at_ = 0.0, low_memo_value_ = 0.0;
};

/* The upper envelope of two sorted, overlap-free piece lists; on a tie the
 * first list's piece is kept. */
void merge_envelopes(const std::vector<Piece> &first, const std::vector<Piece> &second,
                     std::vector<Piece> &out);

}  // namespace fast
