#include "pairs_table.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace many {

namespace {

/* What goes before a name that starts as a formula would: the apostrophe
 * that spreadsheets take for "this is text". */
constexpr char formula_prefix = '\'';

/* A text field: quoted, its quotes doubled, so that a reader takes it as
 * text whatever it holds; one that a spreadsheet would take for a formula
 * (it starts with =, +, -, @, a tab or a carriage return) gets the prefix
 * first, which shows it as text. */
std::string text_field(const std::string &text) {
    std::string quoted = "\"";
    if (!text.empty() && std::string("=+-@\t\r").find(text.front()) != std::string::npos)
        quoted += formula_prefix;
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

void write_pairs(std::ostream &out, const std::vector<PlacedObserver> &observers,
                 const Intervisibility &pairs) {
    write_pairs(out, observers, pairs, {});
}

void write_pairs(std::ostream &out, const std::vector<PlacedObserver> &observers,
                 const Intervisibility &pairs, const std::vector<PairClearance> &clearances) {
    const bool clearance = !clearances.empty();
    out << "observer_a,observer_b,a_sees_b,b_sees_a,distance"
        << (clearance ? ",least_clearance,fresnel_share\n" : "\n");
    const size_t n = observers.size();
    size_t pair = 0;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b, ++pair) {
            char distance[64];
            snprintf(distance, sizeof distance, "%.3f",
                     std::hypot(observers[b].x - observers[a].x, observers[b].y - observers[a].y));
            out << text_field(observers[a].name) << ',' << text_field(observers[b].name) << ','
                << int(pairs.sees[a * n + b]) << ',' << int(pairs.sees[b * n + a]) << ','
                << distance;
            if (clearance) {
                const PairClearance &c = clearances[pair];
                char fields[96] = ",,";
                if (c.known) snprintf(fields, sizeof fields, ",%.3f,%.4f", c.least, c.share);
                out << fields;
            }
            out << '\n';
        }
}

}  // namespace many
