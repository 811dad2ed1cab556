/*
 * Numbers typed by users: the whole text must be a finite decimal number
 * (optional sign, digits with an optional point, optional exponent), read the
 * same whatever the locale.  "1.5x", "nan", "inf", "0x10", " 1" and "" are not
 * numbers.
 */
#pragma once

#include <string_view>

namespace lookout {

bool parse_strict_double(std::string_view text, double &value);
bool parse_strict_int(std::string_view text, int &value);

}  // namespace lookout
