// Files a command is about to write, checked before it does any work: the
// directory they go to must exist and take new files.
#pragma once

#include <string>

namespace lookout::ws {

// Why no file can be written at path, or empty: its directory (that of the
// file a link at path names) must be a directory this process may write in,
// and path no directory itself.
std::string output_file_problem(const std::string &path);

}  // namespace lookout::ws
