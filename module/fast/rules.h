/*
 * The elimination rules as the fast engine evaluates them: whether a blocking
 * point B hides a point P that lies before it in its sector list.  The rules
 * read only P, B and the neighbour cell of B that lies on P's side, never the
 * state of the list, which is what lets the fast engine decide every point on
 * its own.  Same comparisons, same arithmetic, same order as the reference
 * elimination, so that ties and not-a-number inclinations come out the same.
 */
#pragma once

#include <cmath>

namespace fast {

struct Angles {
    double orientation;
    double inclination;
};

/* The rules that follow the choice of neighbour N: P, strictly between B and
 * N in direction, is hidden when N is higher or when it lies below the
 * straight line from B to N. */
inline bool hidden_below(const Angles &p, const Angles &b, const Angles &n) {
    if (!(std::fabs(b.orientation - p.orientation) < std::fabs(b.orientation - n.orientation)))
        return false;
    if (n.inclination > p.inclination) return true;
    const double interpolated_inclination =
        b.inclination + ((p.orientation - b.orientation) / (n.orientation - b.orientation)) *
                            (n.inclination - b.inclination);
    return interpolated_inclination > p.inclination;
}

/* The whole rule set with both neighbours at hand: neighbour 1 lies on the
 * side of larger orientation, neighbour 2 on the other.  A neighbour outside
 * the region is never the chosen one. */
inline bool hides(const Angles &p, const Angles &b, const Angles &n1, const Angles &n2) {
    if (p.inclination >= b.inclination) return false;
    if (p.orientation == b.orientation) return true;
    return hidden_below(p, b, p.orientation > b.orientation ? n1 : n2);
}

/* The rules for one of B's two sides only, the side of neighbour N: a P on
 * the other side is that side's business. */
inline bool hides_on_side(const Angles &p, const Angles &b, const Angles &n) {
    if (p.inclination >= b.inclination) return false;
    if (p.orientation == b.orientation) return true;
    if ((p.orientation > b.orientation) != (n.orientation > b.orientation)) return false;
    return hidden_below(p, b, n);
}

}  // namespace fast
