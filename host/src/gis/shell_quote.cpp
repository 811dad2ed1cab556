/* Words of a command line quoted for the shell where they must be. */
#include "lookout/shell_quote.h"

#include <cctype>
#include <cstring>

namespace lookout {

namespace {

bool shell_safe(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!isalnum(c) && !strchr("_@%+=:,./-", c)) return false;
    return true;
}

}  // namespace

std::string shell_quote(const std::string &word) {
    if (shell_safe(word)) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace lookout
