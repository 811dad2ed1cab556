// Round numbers for scales: tick steps of legends and lengths of scale bars.
#pragma once

#include <string>

namespace lookout::ws {

// The largest of 1, 2 and 5 times a power of ten that is not above x (x > 0).
double nice_floor(double x);

// A step of 1, 2 or 5 times a power of ten near span / count.
double nice_step(double span, int count);

// value in at most six significant digits, without trailing zeros.
std::string plain_number(double value);

// value with as many decimals as step needs.
std::string step_text(double value, double step);

}  // namespace lookout::ws
