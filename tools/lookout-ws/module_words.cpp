// The module's words of `lookout-ws run`, read in the order of lookout's
// parser: every word first (an unknown or repeated one refused where it
// stands), then the options in lookout's order, coordinates= before the
// table's.  --quiet and --verbose are run's own too: its parser has set
// them, and refused them together.
#include "module_words.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine_choice.h"
#include "observer_plan.h"
#include "option_table.h"
#include "text_format.h"

namespace lookout::ws {
namespace {

constexpr const char *kCoordinates = "coordinates";
constexpr char kLonLat = 'l';

// The table's row of a flag or an option lookout takes, or null.
const core::OptionInfo *lookout_row(const std::string &key, bool flag) {
    const core::OptionInfo *info = core::find_option(key);
    if (!info || !(info->doors & core::door_lookout)) return nullptr;
    return (info->type == core::OptionType::flag) == flag ? info : nullptr;
}

// A given option's value; an empty one is refused.
const std::string *value_of(const CommandSyntax &syntax,
                            const std::map<std::string, std::string> &given,
                            const std::string &key) {
    const auto value = given.find(key);
    if (value == given.end()) return nullptr;
    if (value->second.empty()) usage_error(syntax, message(_("Option <%s> has no value"), {key}));
    return &value->second;
}

// coordinates= as lookout's parser checks it: two items, neither empty;
// whether they are a position is for the workspace to tell.
void read_coordinates(const CommandSyntax &syntax, const std::string &text, ModuleWords &read) {
    const size_t items = 1 + std::count(text.begin(), text.end(), ',');
    if (items != 2)
        usage_error(syntax, text_format(_("Option <%s> needs exactly %d values (%s), not %zu"),
                                        kCoordinates, 2, "east,north", items));
    const size_t comma = text.find(',');
    read.easting = text.substr(0, comma);
    read.northing = text.substr(comma + 1);
    if (read.easting.empty() || read.northing.empty())
        usage_error(syntax, text_format(_("Option <%s> has an empty item in <%s>"), kCoordinates,
                                        text.c_str()));
    read.coordinates = text;
}

}  // namespace

ModuleWords read_module_words(const CommandSyntax &syntax, const std::vector<std::string> &words,
                              bool pattern) {
    ModuleWords read;
    std::map<std::string, std::string> given;
    std::set<char> flags;
    for (const std::string &word : words) {
        const size_t eq = word.find('=');
        if (word == "--overwrite" || word == "--quiet" || word == "--verbose") {
            continue;  // run's own; the result's map is new in a new workspace
        } else if (word.rfind("--", 0) == 0) {
            usage_error(syntax, message(_("Unknown argument <%s>"), {word}));
        } else if (word.size() > 1 && word[0] == '-' && eq == std::string::npos) {
            for (char key : word.substr(1)) {
                if (key != kLonLat && !lookout_row(std::string(1, key), true))
                    usage_error(syntax, text_format(_("Unknown flag -%c"), key));
                flags.insert(key);
            }
        } else {
            // run passes on no other word: the rest are key=value.
            const std::string key = word.substr(0, eq);
            if (key != kCoordinates && !lookout_row(key, false))
                usage_error(syntax, message(_("Unknown option <%s>"), {key}));
            if (!given.emplace(key, word.substr(eq + 1)).second)
                usage_error(syntax, message(_("Option <%s> is given more than once"), {key}));
        }
    }
    const std::string *coordinates = value_of(syntax, given, kCoordinates);
    if (!coordinates)
        usage_error(syntax, message(_("Required option <%s> is missing"), {kCoordinates}));
    read_coordinates(syntax, *coordinates, read);
    read.lonlat = flags.count(kLonLat) != 0;
    for (const core::OptionInfo &info : core::option_table()) {
        const bool flag = info.type == core::OptionType::flag;
        const std::string *value = flag ? nullptr : value_of(syntax, given, info.key);
        if (flag ? !flags.count(info.key[0]) : !value) continue;
        if (std::string why = core::set_option(read.options, info, flag ? "1" : *value);
            !why.empty())
            usage_error(syntax, why);
    }
    read.options.engine = choose_engine().reference ? core::Engine::reference : core::Engine::fast;
    read.options.pattern = pattern;
    return read;
}

core::Plan check_module_run(const ModuleWords &words, const Cell_head &grid, bool says_observer) {
    double east = 0.0, north = 0.0;
    /* Where a longitude and latitude land is said once, by the run that
     * does the work. */
    const int level = G_verbose();
    if (!says_observer) G_set_verbose(std::min(level, 2));
    read_observer(words.easting.c_str(), words.northing.c_str(), words.coordinates.c_str(),
                  words.lonlat, east, north);
    G_set_verbose(level);
    const core::Expected<core::Plan> plan = plan_over(grid, east, north, words.options);
    if (!plan) G_fatal_error("%s", plan.problem().message.c_str());
    return *plan;
}

}  // namespace lookout::ws
