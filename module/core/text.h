/*
 * The sight core's texts: every message it returns is translated (the
 * module's text domain) and formatted printf-style into a std::string, for
 * the front door to show its own way.
 */
#pragma once

#include <string>

#include <lookout/translate.h>

namespace core {
constexpr const char *text_domain = "quarnelmods";
}  // namespace core

/* A text to translate now, and one to translate where it is shown (the
 * tables' descriptions). */
#ifndef _
#define _(str) lookout::translate(core::text_domain, (str))
#endif
#define N_(str) (str)

std::string format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
