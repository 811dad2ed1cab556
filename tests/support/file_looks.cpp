/*
 * Turns a directory into a map from relative path to contents, so that two looks can be compared
 * as plain maps. The comparison yields the set of paths that differ, from which the allowed ones
 * are then taken to leave a text for a failure message. Separately, a command's captured error
 * output is split into lines and checked.
 */
#include "file_looks.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace lookout_test {

Files files_of(const std::string &dir, bool directories) {
    Files files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        /* Lexically: a link that loops must not be followed. */
        const std::string path = entry.path().lexically_relative(dir).string();
        // Links are tested first because is_directory() and is_regular_file() follow them: a link
        // to a file would otherwise be recorded by its target's bytes.
        if (entry.is_symlink())
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) {
            if (directories) files[path + "/"] = "";
        } else if (entry.is_regular_file())
            files[path] = bytes_of(entry.path().string());
        else if (!entry.is_directory())
            files[path] = "(special file)";
    }
    return files;
}

std::string bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::set<std::string> differences(const Files &before, const Files &after) {
    std::set<std::string> changed;
    for (const auto &[path, bytes] : before) {
        auto it = after.find(path);
        if (it == after.end() || it->second != bytes) changed.insert(path);
    }
    // Only new paths are left to find here. With a=1, b=2 before and b=3, c=4 after, the first
    // loop gives a and b, this one c.
    for (const auto &[path, bytes] : after)
        if (!before.count(path)) changed.insert(path);
    return changed;
}

std::string changes(const Files &before, const Files &after, const std::set<std::string> &allowed) {
    std::string text;
    for (const std::string &path : differences(before, after))
        if (!allowed.count(path)) text += " " + path;
    return text;
}

::testing::AssertionResult one_error_line(const std::string &err, const std::string &message) {
    std::istringstream in(err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int errors = 0;
    for (const std::string &line : lines) errors += line.find("ERROR") != std::string::npos;
    // Empty output has no errors counted, so the || stops before lines.back() is called on an
    // empty vector.
    if (errors != 1 || lines.back().rfind("ERROR: ", 0) != 0)
        return ::testing::AssertionFailure() << "not one ERROR line at the end:\n" << err;
    if (!std::regex_search(lines.back(), std::regex(message)))
        return ::testing::AssertionFailure()
               << "<" << lines.back() << "> does not match <" << message << ">";
    return ::testing::AssertionSuccess();
}

}  // namespace lookout_test
