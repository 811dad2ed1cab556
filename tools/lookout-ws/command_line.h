// The command line of one lookout-ws subcommand: positional words, key=value
// options (some of them given any number of times), --flags (some taking a
// value), --quiet and --verbose, which every subcommand takes, and, for run,
// the words passed on to the module.  Every mistake is a one-line fatal
// error naming the subcommand.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lookout::ws {

// What a subcommand accepts.
struct CommandSyntax {
    const char *name;                             // "import"
    const char *help;                             // the whole --help text
    std::vector<std::string> words;               // names of the positional words
    std::vector<std::string> keys;                // key=value options
    std::vector<std::string> flags;               // --flag
    std::vector<std::string> value_flags;         // --flag VALUE or --flag=VALUE
    bool pass_rest;                               // unknown options and flags go to rest
    std::vector<std::string> repeated_keys = {};  // key=value options given any number of times
    size_t optional_words = 0;                    // how many of words may be left out, from the end
};

struct CommandLine {
    std::vector<std::string> words;
    std::map<std::string, std::string> keys;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;                 // of value_flags
    std::map<std::string, std::vector<std::string>> repeated;  // of repeated_keys, in order
    std::vector<std::string> rest;

    bool has(const std::string &key) const { return keys.count(key) != 0; }
    bool flag(const std::string &name) const { return flags.count(name) != 0; }
};

// Parses argv (the words after the subcommand's name).  --help anywhere
// before "--" prints the help text, with the flags every subcommand takes,
// and exits 0; after "--" every argument is a positional word, so that
// names starting with '-' can be given.  --quiet or --verbose sets the
// verbosity of the messages and the progress, as the host's parser does
// for a program; both are kept in flags and, when unknown words go to
// rest, in rest too.
CommandLine parse_command_line(const CommandSyntax &syntax, int argc, char **argv);

// A one-line fatal error about the command line of the subcommand.
[[noreturn]] void usage_error(const CommandSyntax &syntax, const std::string &reason);

// A translated message with its words filled in: every %s of fmt takes the
// next of words.
std::string message(const char *fmt, std::initializer_list<std::string> words);

// A strict decimal number: all of text, finite ("1.5x", "nan", "inf" are
// refused with a fatal error naming the option).
double parse_number(const CommandSyntax &syntax, const std::string &key, const std::string &text);

}  // namespace lookout::ws
