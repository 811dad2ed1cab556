/*
 * Texts handed out through the C interface as const char * that must stay
 * valid for the rest of the process (mapset names, paths, the program name).
 */
#pragma once

#include <string>

namespace lookout {

/* A copy of text that lives until the process ends; equal texts share one. */
const char *intern(const std::string &text);

}  // namespace lookout
