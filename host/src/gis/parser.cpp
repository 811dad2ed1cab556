/*
 * The command line: key=value options, -x flags (also combined, -ab) and the
 * host's --overwrite, --quiet, --verbose and --help.  Every check a module
 * relies on happens here, so a module sees only well-formed answers: required
 * options present, numbers that are whole finite decimals, values within
 * their allowed range or list, the exact number of items, and a legal,
 * free name for a new map.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gis/host_messages.h"
#include "gis/parser_state.h"
#include "lookout/shell_quote.h"
#include "lookout/strict_number.h"
#include "lookout/workspace.h"

namespace lookout {

// Programs declare their options and flags in one process-wide record, and G_parser then matches
// the words of argv against it, so declarations must come first. The parse collects the given
// values, checks each value or default item by item, and looks at the names of new maps last. A
// mistake on the command line travels back as a message string, empty when all is well; the first
// one ends the parse and is printed with the usage text. Answers are pointers into strings held by
// the same record, which is built on first use.
ParserState &parser_state() {
    static ParserState state;
    return state;
}

bool names_map(const Option &opt) { return opt.gisprompt && strstr(opt.gisprompt, "raster"); }

// The prompt must both mention "raster" and begin with "new,": "new,cell,raster" passes, while
// "old,cell,raster" satisfies names_map alone. An option without a prompt is neither.
bool names_new_map(const Option &opt) {
    return names_map(opt) && strncmp(opt.gisprompt, "new,", 4) == 0;
}

namespace {

// Empty pieces are kept, so "a,,b" gives three items and "" gives one empty item; check_item
// relies on this to refuse stray commas.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(sep, start);
        items.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

/* "lo-hi", either bound possibly negative: "-10--5", "0-5000000". */
bool parse_range(const std::string &range, double &lo, double &hi) {
    // Starting at 1 leaves a leading minus to the first number. A minus after "e" belongs to an
    // exponent and one after another minus is the sign of hi, so "-10--5" splits at index 3 into
    // -10 and -5.
    for (size_t i = 1; i < range.size(); ++i) {
        if (range[i] != '-' || range[i - 1] == 'e' || range[i - 1] == 'E' || range[i - 1] == '-')
            continue;
        // Both halves must be whole numbers, otherwise the search moves on to the next minus. The
        // bounds mean something only when the result is true, since lo may be set by a split that
        // then fails.
        if (parse_strict_double(range.substr(0, i), lo) &&
            parse_strict_double(range.substr(i + 1), hi))
            return true;
    }
    return false;
}

std::string check_item(const Option &opt, const std::string &value, const std::string &item) {
    if (item.empty())
        return format(host_text("Option <%s> has an empty item in <%s>"), opt.key, value.c_str());
    if (opt.type == TYPE_INTEGER || opt.type == TYPE_DOUBLE) {
        double v = 0.0;
        // An int fits a double exactly, so one range test below serves both number types.
        if (opt.type == TYPE_INTEGER) {
            int n = 0;
            if (!parse_strict_int(item, n))
                return format(host_text("Option <%s>: <%s> is not an integer"), opt.key,
                              item.c_str());
            v = n;
        } else if (!parse_strict_double(item, v)) {
            return format(host_text("Option <%s>: <%s> is not a number"), opt.key, item.c_str());
        }
        if (opt.options) {
            double lo = 0.0, hi = 0.0;
            // A malformed range is a mistake in the program's declaration and not in the user's
            // input, so it stops the run instead of returning a message.
            if (!parse_range(opt.options, lo, hi))
                G_fatal_error(host_text("Option <%s>: allowed values <%s> are not a range lo-hi"),
                              opt.key, opt.options);
            // Both bounds are allowed values: "0-5" accepts 0 and 5.
            if (v < lo || v > hi)
                return format(host_text("Option <%s>: <%s> is outside the range %s"), opt.key,
                              item.c_str(), opt.options);
        }
    } else if (opt.options) {
        bool allowed = false;
        for (const std::string &choice : split(opt.options, ','))
            allowed = allowed || choice == item;
        if (!allowed)
            return format(host_text("Option <%s>: <%s> is not one of %s"), opt.key, item.c_str(),
                          opt.options);
    }
    return std::string();
}

std::string check_value(const Option &opt, const std::string &value,
                        std::vector<std::string> &items) {
    // Without multiple, a comma is ordinary text and the value stays one item.
    items = opt.multiple ? split(value, ',') : std::vector<std::string>{value};
    if (opt.count > 0 && static_cast<int>(items.size()) != opt.count) {
        if (opt.key_desc)
            return format(host_text("Option <%s> needs exactly %d values (%s), not %zu"), opt.key,
                          opt.count, opt.key_desc, items.size());
        return format(host_text("Option <%s> needs exactly %d values, not %zu"), opt.key, opt.count,
                      items.size());
    }
    for (const std::string &item : items) {
        std::string problem = check_item(opt, value, item);
        if (!problem.empty()) return problem;
    }
    return std::string();
}

/* Needs the workspace: whether the name's file fits and is free in the
 * current mapset. */
std::string check_new_map(const Option &opt, const std::string &name, bool overwrite) {
    // Tested first so that a qualified name gets this advice and not a general complaint about its
    // characters.
    if (name.find('@') != std::string::npos)
        return format(host_text("Option <%s>: <%s>: a new map is made in the current mapset; "
                                "give its name without @mapset"),
                      opt.key, name.c_str());
    std::string problem = map_name_problem(name);
    if (!problem.empty())
        return format(host_text("Option <%s>: <%s> is not a legal map name: %s"), opt.key,
                      name.c_str(), problem.c_str());
    problem = map_file_problem(name);
    if (!problem.empty())
        return format(host_text("Option <%s>: <%s> cannot name a map here: %s"), opt.key,
                      name.c_str(), problem.c_str());
    // Only the current mapset is searched, so a map of the same name in another mapset does not
    // block the new one.
    if (!overwrite && !find_map(name, current_mapset()).empty())
        return format(host_text("Raster map <%s> already exists; give --overwrite to replace it"),
                      name.c_str());
    return std::string();
}

// Runs after the answers are stored. Defaults count as answers by then, so they are written out
// too, and the command does not depend on them staying the same. Values are quoted for the shell.
std::string recreate(const ParserState &st, bool quiet, bool verbose) {
    std::string command = G_program_name();
    for (const Flag &f : st.flags)
        if (f.answer) command += std::string(" -") + f.key;
    for (const OptionSlot &slot : st.options)
        if (slot.opt.answer)
            command += " " + std::string(slot.opt.key) + "=" + shell_quote(slot.answer);
    if (st.overwrite) command += " --overwrite";
    if (verbose) command += " --verbose";
    if (quiet) command += " --quiet";
    return command;
}

/* The reason the command line is refused, or empty when it is good. */
std::string parse(ParserState &st, int argc, char **argv) {
    // Indexed like st.options. The optional tells "key=" (given but empty, refused below) from a
    // key that was not given at all, which may fall back to its default.
    std::vector<std::optional<std::string>> given(st.options.size());
    bool quiet = false, verbose = false, overwrite = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (arg == "--overwrite") {
            overwrite = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg.rfind("--", 0) == 0) {
            return format(host_text("Unknown argument <%s>"), arg.c_str());
        } else if (arg.size() > 1 && arg[0] == '-' && eq == std::string::npos) {
            // Each letter is a flag of its own: -ab sets a and b. A word containing "=" never gets
            // here, and a lone "-" is refused as unrecognised.
            for (size_t k = 1; k < arg.size(); ++k) {
                Flag *flag = nullptr;
                for (Flag &f : st.flags)
                    if (f.key == arg[k]) flag = &f;
                if (!flag) return format(host_text("Unknown flag -%c"), arg[k]);
                flag->answer = 1;
            }
        } else if (eq != std::string::npos && eq > 0) {
            std::string key = arg.substr(0, eq);
            size_t index = 0;
            while (index < st.options.size() && key != st.options[index].opt.key) ++index;
            if (index == st.options.size())
                return format(host_text("Unknown option <%s>"), key.c_str());
            if (given[index])
                return format(host_text("Option <%s> is given more than once"), key.c_str());
            // Only the first "=" separates, so "expr=a=b" gives the key expr the value "a=b".
            given[index] = arg.substr(eq + 1);
        } else {
            return format(host_text("Unrecognised argument <%s>: give options as key=value and "
                                    "flags as -x"),
                          arg.c_str());
        }
    }
    if (quiet && verbose) return host_text("--quiet and --verbose cannot be given together");

    for (size_t index = 0; index < st.options.size(); ++index) {
        OptionSlot &slot = st.options[index];
        Option &opt = slot.opt;
        std::string value;
        if (given[index]) {
            value = *given[index];
            if (value.empty()) return format(host_text("Option <%s> has no value"), opt.key);
        } else if (opt.answer) {
            // A default goes through the same checks as a typed value.
            value = opt.answer; /* the default */
        } else if (opt.required) {
            return format(host_text("Required option <%s> is missing"), opt.key);
        } else {
            opt.answer = nullptr;
            opt.answers = nullptr;
            continue;
        }
        std::string problem = check_value(opt, value, slot.items);
        if (!problem.empty()) return problem;
        slot.answer = value;
        // The pointers are taken after the strings have reached their final place in the slot;
        // changing slot.answer or slot.items later would leave them dangling.
        opt.answer = slot.answer.c_str();
        slot.item_ptrs.clear();
        for (std::string &item : slot.items) slot.item_ptrs.push_back(item.data());
        // The null entry marks the end of answers, so a module can walk the items without a count.
        slot.item_ptrs.push_back(nullptr);
        opt.answers = slot.item_ptrs.data();
    }

    // A separate pass, so that mistakes in any option's value are reported before the workspace is
    // consulted.
    for (OptionSlot &slot : st.options) {
        if (!names_new_map(slot.opt) || !slot.opt.answer) continue;
        for (const std::string &name : slot.items) {
            std::string problem = check_new_map(slot.opt, name, overwrite);
            if (!problem.empty()) return problem;
        }
    }

    // Must precede recreate, which reads overwrite from the state but takes quiet and verbose as
    // arguments. A refused command line leaves this, the verbosity and the command untouched.
    st.overwrite = overwrite;
    set_verbosity(quiet ? kQuiet : verbose ? kVerbose : kStandard);
    st.command = recreate(st, quiet, verbose);
    return std::string();
}

}  // namespace

}  // namespace lookout

using lookout::parser_state;

struct GModule *G_define_module(void) {
    return &parser_state().module;
}

void G_add_keyword(const char *keyword) { parser_state().keywords.emplace_back(keyword); }

// The caller fills in the returned record, which stays at its address while further options are
// added.
struct Option *G_define_option(void) {
    lookout::OptionSlot &slot = parser_state().options.emplace_back();
    slot.opt.type = TYPE_STRING;
    slot.opt.required = NO;
    slot.opt.multiple = NO;
    return &slot.opt;
}

struct Flag *G_define_flag(void) {
    return &parser_state().flags.emplace_back();
}

int G_parser(int argc, char **argv) {
    auto &st = parser_state();
    // Looked for before parsing, so help appears even when required options are missing or other
    // words are wrong.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            lookout::print_help(stdout);
            fflush(stdout);
            exit(0);
        }
    }
    std::string problem = lookout::parse(st, argc, argv);
    /* A tool that runs this program checks its words first, in this
     * program's own terms, before it prepares the run. */
    if (const char *check = getenv("LOOKOUT_CHECK_WORDS_TO")) {
        FILE *out = fopen(check, "w");
        const bool written = out && fputs(problem.c_str(), out) >= 0;
        // Buffered text may fail to reach the disk only on closing, so that result counts as well.
        if (out && fclose(out) != 0) exit(2);
        exit(!written ? 2 : problem.empty() ? 0 : 1);
    }
    if (problem.empty()) return 0;
    lookout::print_usage(stderr);
    fprintf(stderr, "%s%s\n", lookout::host_text("ERROR: "), problem.c_str());
    return 1;
}

// Before a successful parse this is just the program's name. The pointer leads into the shared
// state, and a later successful parse rewrites that string.
const char *G_recreate_command(void) {
    auto &st = parser_state();
    if (st.command.empty()) st.command = G_program_name();
    return st.command.c_str();
}

int G_get_overwrite(void) { return parser_state().overwrite ? 1 : 0; }
