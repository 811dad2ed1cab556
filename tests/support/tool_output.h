// What the programs under test print, as the tests read it: "key: value"
// descriptions, and failures as users must see them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_workspace.h"

namespace lookout_test {

// "key: value" lines of a description; indented lines are left out.
std::map<std::string, std::string> fields(const std::string &text);

// A failure as users must see it: exit status 1 and one ERROR line.
::testing::AssertionResult fails_in_one_line(const RunResult &result);

}  // namespace lookout_test
