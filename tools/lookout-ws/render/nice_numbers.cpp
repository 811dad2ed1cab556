// Round numbers for scales.
#include "render/nice_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lookout::ws {

// Scales x to a mantissa from 1 up to 10 and cuts it down: 340 gives 3.4 times 100, hence 200.
double nice_floor(double x) {
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double m = x / power;
    return (m >= 5 ? 5 : m >= 2 ? 2 : 1) * power;
}

// Rounds to a near step, so it may exceed span / count: 90 over 6 is 15, a mantissa of 1.5, hence
// 20.
double nice_step(double span, int count) {
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * power;
}

std::string plain_number(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

std::string step_text(double value, double step) {
    // A step of 0.05 gives 1.3, hence 2 decimals; the 1e-9 keeps 0.1 from gaining a second through
    // rounding error.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // No "-0" beside "0".
    if (std::string(buf).find_first_not_of("-0.") == std::string::npos)
        std::snprintf(buf, sizeof buf, "%.*f", decimals, 0.0);
    return buf;
}

}  // namespace lookout::ws
