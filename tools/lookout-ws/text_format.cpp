// printf-style formatting into a std::string.
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace lookout::ws {

std::string text_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Measuring uses up a va_list, so it takes the copy and ap stays for writing.
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // One more for the terminator; a zero or negative n yields an empty string.
    std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    return std::string(buf.data());
}

}  // namespace lookout::ws
