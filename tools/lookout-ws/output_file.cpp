// Where an output file goes, checked before the work that makes it.
#include "output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <lookout/gis.h>

#include "command_line.h"

namespace fs = std::filesystem;

namespace lookout::ws {

std::string output_file_problem(const std::string &path) {
    std::error_code ec;
    // Exports follow a link at path: the file it names is the one replaced.
    fs::path target = fs::canonical(path, ec);
    if (ec) target = fs::absolute(path, ec);
    if (fs::is_directory(target, ec))
        return message(_("'%s' is a directory; give a file name"), {path});
    const fs::path dir = target.parent_path();
    if (!fs::exists(dir, ec))
        return message(_("the directory %s of '%s' does not exist"), {dir.string(), path});
    if (!fs::is_directory(dir, ec))
        return message(_("%s, where '%s' would go, is not a directory"), {dir.string(), path});
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return message(_("cannot write '%s' in %s: %s"),
                       {path, dir.string(), std::strerror(errno)});
    return std::string();
}

}  // namespace lookout::ws
