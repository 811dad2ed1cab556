/*
 * Writes each unordered pair of observers as one CSV line, taking both directions of sight from
 * the matrix run_observers fills, which must come from the same list in the same order.
 */
#include "pairs_table.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace many {

namespace {

/* A CSV field: quoted, its quotes doubled, when it holds a separator, a
 * quote or a line break. */
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // The name Hill "A" becomes "Hill ""A""" in the file.
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

void write_pairs(std::ostream &out, const std::vector<PlacedObserver> &observers,
                 const Intervisibility &pairs) {
    out << "observer_a,observer_b,a_sees_b,b_sees_a,distance\n";
    const size_t n = observers.size();
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            char distance[64];
            snprintf(distance, sizeof distance, "%.3f",
                     std::hypot(observers[b].x - observers[a].x, observers[b].y - observers[a].y));
            out << csv_field(observers[a].name) << ',' << csv_field(observers[b].name) << ','
                << int(pairs.sees[a * n + b]) << ',' << int(pairs.sees[b * n + a]) << ','
                << distance << '\n';
        }
}

}  // namespace many
