// Round-trip number printing for region and map descriptions.
#include "number_text.h"

#include <cstdio>
#include <cstdlib>

namespace lookout::ws {

// Tries rising precisions until the printed text parses back to the same value, so 0.1 prints as
// "0.1". NaN equals nothing, itself included, and so falls through to the last precision.
std::string number_text(double value) {
    char buf[32];
    for (int precision = 15; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value) return buf;
    }
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

std::string float_text(float value) {
    char buf[32];
    for (int precision = 6; precision < 9; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(value));
        // Compares as float: 0.1f passes at 6 digits, though its double value differs from 0.1.
        if (std::strtof(buf, nullptr) == value) return buf;
    }
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(value));
    return buf;
}

}  // namespace lookout::ws
