// Numbers printed so that reading them back gives the same value.
#pragma once

#include <string>

namespace lookout::ws {

// The shortest of %.15g, %.16g, %.17g that reads back as value.
std::string number_text(double value);

// The same for a value held as a 32-bit float: at most 9 digits.
std::string float_text(float value);

}  // namespace lookout::ws
