// Parsing of a subcommand's words, options and flags.
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lookout/gis.h>
#include <lookout/strict_number.h>

namespace lookout::ws {
namespace {

// The flags every subcommand takes, as every program of the host does.
constexpr const char *kQuiet = "quiet";
constexpr const char *kVerbose = "verbose";
const char kCommonHelp[] =
    "\n"
    "Every command also takes:\n"
    "  --quiet      print only warnings and errors, no messages or progress;\n"
    "               descriptions (info, list, region) still go to standard output\n"
    "  --verbose    print more messages\n"
    "  --help       print this help and exit\n";

// The host's verbosity levels (see G_verbose).
constexpr int kQuietLevel = 0;
constexpr int kVerboseLevel = 3;

bool contains(const std::vector<std::string> &list, const std::string &item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// "name=value" is an option only when name looks like one, so that a file
// called "./a=b.tif" stays a word.
bool is_option(const std::string &arg, std::string &key, std::string &value) {
    // Only the first '=' divides the argument, so "expr=a=b" gives key "expr" and value "a=b". An
    // argument that starts with '=' has no name and stays a word.
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i) {
        // std::islower and std::isdigit are undefined for negative values, which a plain char
        // holding a byte of a UTF-8 name can be.
        unsigned char c = static_cast<unsigned char>(arg[i]);
        if (!std::islower(c) && !std::isdigit(c) && c != '_') return false;
    }
    // key and value are written only when the answer is true. The value may be empty ("name="),
    // which the caller has to check.
    key = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

}  // namespace

void usage_error(const CommandSyntax &syntax, const std::string &reason) {
    // The reason goes in as an argument, not as part of the format, so a '%' the user typed is
    // printed as it stands.
    G_fatal_error(_("%s: %s (see 'lookout-ws %s --help')"), syntax.name, reason.c_str(),
                  syntax.name);
}

CommandLine parse_command_line(const CommandSyntax &syntax, int argc, char **argv) {
    // A pass of its own, before any check, so that help is printed even when the rest of the line
    // is wrong. It also finds a "--help" standing where a flag's value would be.
    for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(syntax.help, stdout);
            std::fputs(kCommonHelp, stdout);
            std::exit(0);
        }
    }

    CommandLine line;
    auto add_word = [&](const std::string &arg) {
        // Keeps line.words no longer than syntax.words, which the check for missing words after
        // the loop relies on.
        if (line.words.size() == syntax.words.size())
            usage_error(syntax, message(_("unexpected argument '%s'"), {arg}));
        line.words.push_back(arg);
    };
    bool words_only = false;  // after "--": a map or file named "-x" is a word
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        std::string key, value;
        if (words_only) {
            add_word(arg);
        } else if (arg == "--") {
            // Only the first "--" is dropped; a second one is a word like any other.
            words_only = true;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.erase(eq);
            }
            // "--quiet=1" does not match here and goes on to the tests below.
            if ((name == kQuiet || name == kVerbose) && eq == std::string::npos) {
                line.flags.insert(name);
                // The program a subcommand runs takes them too.
                if (syntax.pass_rest) line.rest.push_back(arg);
            } else if (contains(syntax.value_flags, name)) {
                if (eq == std::string::npos) {
                    if (i + 1 >= argc)
                        usage_error(syntax, message(_("--%s needs a value"), {name}));
                    // The next argument is the value whatever it looks like, even "--" or another
                    // flag; moving i keeps the loop from reading it again.
                    value = argv[++i];
                }
                if (value.empty()) usage_error(syntax, message(_("--%s needs a value"), {name}));
                // emplace leaves an existing entry alone and returns false, so a repeated flag is
                // an error rather than a silent change of value.
                if (!line.values.emplace(name, value).second)
                    usage_error(syntax, message(_("--%s given twice"), {name}));
            } else if (contains(syntax.flags, name) && eq == std::string::npos) {
                line.flags.insert(name);
            } else if (syntax.pass_rest) {
                // Passed on whole, with any "=value". A value given as a separate argument is not
                // tied to its flag: in "--foo bar", "bar" is judged by itself and becomes a
                // positional word.
                line.rest.push_back(arg);
            } else {
                usage_error(syntax, message(_("unknown flag '%s'"), {arg}));
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A negative number such as "-5" lands here too and needs "--" before it to be a word.
            // A lone "-" is too short for this branch and is a word.
            if (!syntax.pass_rest) usage_error(syntax, message(_("unknown flag '%s'"), {arg}));
            line.rest.push_back(arg);
        } else if (is_option(arg, key, value)) {
            // Tested before keys, so a name in both lists collects its values instead of being
            // refused the second time.
            if (contains(syntax.repeated_keys, key)) {
                if (value.empty())
                    usage_error(syntax, message(_("option '%s=' needs a value"), {key}));
                line.repeated[key].push_back(value);
            } else if (contains(syntax.keys, key)) {
                if (value.empty())
                    usage_error(syntax, message(_("option '%s=' needs a value"), {key}));
                if (!line.keys.emplace(key, value).second)
                    usage_error(syntax, message(_("option '%s=' given twice"), {key}));
            } else if (syntax.pass_rest) {
                line.rest.push_back(arg);
            } else {
                usage_error(syntax, message(_("unknown option '%s='"), {key}));
            }
        } else {
            add_word(arg);
        }
    }
    if (line.flag(kQuiet) && line.flag(kVerbose))
        usage_error(syntax, _("--quiet and --verbose cannot be given together"));
    // With three names of which one is optional, a single word given makes 1 + 1 < 3, and the
    // error names words[1], the first one left out. Adding instead of subtracting keeps the
    // unsigned sizes from wrapping below zero.
    if (line.words.size() + syntax.optional_words < syntax.words.size())
        usage_error(syntax, message(_("missing %s"), {syntax.words[line.words.size()]}));
    // Set only once the whole line has been accepted.
    if (line.flag(kQuiet)) G_set_verbose(kQuietLevel);
    if (line.flag(kVerbose)) G_set_verbose(kVerboseLevel);
    return line;
}

std::string message(const char *fmt, std::initializer_list<std::string> words) {
    std::string out;
    auto word = words.begin();
    for (const char *c = fmt; *c; ++c) {
        // Only "%s" is special: "%%" is copied as two characters, and a "%s" with no word left
        // stays in the text. Words put in are not scanned again, so a "%s" inside a user's
        // argument is harmless to the count. At a final '%', c[1] is the terminating zero.
        if (c[0] == '%' && c[1] == 's' && word != words.end()) {
            out += *word++;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

double parse_number(const CommandSyntax &syntax, const std::string &key, const std::string &text) {
    double value = 0.0;
    // usage_error does not return, so value is returned only after a successful parse. No range is
    // checked here; that is left to the caller.
    if (!parse_strict_double(text, value))
        usage_error(syntax, message(_("option '%s=' is not a number: '%s'"), {key, text}));
    return value;
}

}  // namespace lookout::ws
