// What the programs under test print, as the tests read it.
#include "tool_output.h"

#include <sstream>

namespace lookout_test {

std::map<std::string, std::string> fields(const std::string &text) {
    std::map<std::string, std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits, so "time: 12:30" gives the value "12:30".
        size_t colon = line.find(':');
        if (line.empty() || line[0] == ' ' || colon == std::string::npos) continue;
        size_t value = line.find_first_not_of(' ', colon + 1);
        // emplace keeps the first value when a key repeats. A key with nothing but spaces after
        // its colon maps to an empty string.
        result.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    return result;
}

::testing::AssertionResult fails_in_one_line(const RunResult &result) {
    int lines = 0;
    // Counts newlines, so a message that lacks its final newline counts as no line and fails the
    // check.
    for (char c : result.err) lines += c == '\n';
    // rfind from position 0 can match only at the very start of the text.
    if (result.status == 1 && lines == 1 && result.err.rfind("ERROR: ", 0) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << result.status << ", stderr:\n"
                                         << result.err;
}

}  // namespace lookout_test
