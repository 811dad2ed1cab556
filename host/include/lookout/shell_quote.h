/*
 * Command lines written down so that a POSIX shell reads them back as they
 * were given: the histories of maps record them.
 */
#pragma once

#include <string>

namespace lookout {

/* word as the shell reads it back: as it stands when it holds only
 * letters, digits and _@%+=:,./- (and is not empty), else in single
 * quotes. */
std::string shell_quote(const std::string &word);

}  // namespace lookout
