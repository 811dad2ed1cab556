/*
 * The intervisibility table of many observers as CSV: for every pair, each
 * one's name, whether each sees the other, and their distance.  The names
 * are quoted text, and those a spreadsheet would run as a formula carry a
 * prefix that keeps them text.
 */
#pragma once

#include <ostream>
#include <vector>

#include "many_run.h"
#include "observers.h"

namespace many {

/* Header line "observer_a,observer_b,a_sees_b,b_sees_a,distance", then one
 * line per pair (a before b in the observers' order): the two names as
 * quoted text, 1 or 0 for each way, and the distance between the two
 * points in map units. */
void write_pairs(std::ostream &out, const std::vector<PlacedObserver> &observers,
                 const Intervisibility &pairs);

/* A pair's clearance: the least clearance of the profile from a's eye to
 * b's (b's obs_elev above its ground as the target) and its share of the
 * first Fresnel zone's radius; none when the two share a cell or are
 * neighbours. */
struct PairClearance {
    bool known = false;
    double least = 0.0, share = 0.0;
};

/* The table as write_pairs writes it, with two more columns,
 * least_clearance and fresnel_share (empty where a clearance is not
 * known); clearances holds the pairs in the table's order. */
void write_pairs(std::ostream &out, const std::vector<PlacedObserver> &observers,
                 const Intervisibility &pairs, const std::vector<PairClearance> &clearances);

}  // namespace many
