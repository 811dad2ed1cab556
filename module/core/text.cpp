/*
 * Formats printf-style text in two passes, the first only measuring, so no length limit is built
 * in.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>

std::string format_text(const char *fmt, ...) {
    va_list ap, copy;
    va_start(ap, fmt);
    // Measuring uses up a va_list, so it gets the copy.
    va_copy(copy, ap);
    const int length = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, fmt, ap);
    va_end(ap);
    return text;
}
