// printf-style formatting into a std::string, for messages and labels whose
// whole sentence is one translatable text.
#pragma once

#include <string>

namespace lookout::ws {

std::string text_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lookout::ws
