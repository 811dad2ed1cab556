// What a directory holds, looked at before and after a command, and how a
// refused command must end: the hostile tests' checks that nothing but what
// may change did.
#pragma once

#include <cctype>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lookout_test {

// Every file below dir, by its path from there, with its bytes (a link:
// where it points; a device, FIFO or socket: that it is one; with
// directories, a directory as "path/", so that one that goes is seen).
using Files = std::map<std::string, std::string>;
Files files_of(const std::string &dir, bool directories = false);

std::string bytes_of(const std::string &path);

// The paths that appeared, went or changed between two looks.
std::set<std::string> differences(const Files &before, const Files &after);
// The same less the allowed ones, as text (" a b"; "" when none).
std::string changes(const Files &before, const Files &after,
                    const std::set<std::string> &allowed = {});

// A table test's name from its row's number and what it is (the row's
// `what`).
template <class R>
std::string row_name(const ::testing::TestParamInfo<R> &info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
}

// A failure as users must see it: one ERROR line, the last, matching the
// regular expression message.
::testing::AssertionResult one_error_line(const std::string &err, const std::string &message);

}  // namespace lookout_test
