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

#include <cstdint>
#include <vector>

#include "fast_rules.h"

namespace fast {

struct Piece {
    enum Kind : uint8_t {
        line,          /* N lower than B: the line from B to N, clamped */
        blocker_level, /* N not lower than B: B's inclination */
        neighbor_level /* B not a number: N's inclination */
    };
    double lo, hi; /* the orientations covered, closed (a little generous) */
    Angles b, n;
    uint64_t id; /* the blocker and side it comes from */
    Kind kind;

    double value(double orientation) const;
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

    /* Queries must come in increasing orientation between two calls of
     * rewind(). */
    void rewind() { cursor_ = 0, spike_cursor_ = 0; }
    Verdict query(const Angles &p);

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
    size_t cursor_ = 0, spike_cursor_ = 0;
};

/* The upper envelope of two sorted, overlap-free piece lists; on a tie the
 * first list's piece is kept. */
void merge_envelopes(const std::vector<Piece> &first, const std::vector<Piece> &second,
                     std::vector<Piece> &out);

}  // namespace fast
