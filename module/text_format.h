/* printf-style formatting into a std::string, for messages the module
 * returns to its caller instead of printing them. */
#pragma once

#include <string>

std::string format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
