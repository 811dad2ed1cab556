/* The line of sight's options, one row each (option_table.h). */
#include "option_table.h"

#include <cmath>
#include <limits>

#include <lookout/strict_number.h>

#include "mode_table.h"
#include "plan.h"
#include "text.h"

namespace core {

namespace {

constexpr unsigned all_doors = door_lookout | door_many | door_python_view | door_python_many;
constexpr unsigned one_view = door_lookout | door_python_view;

std::string number_text(double value) { return format_text("%.17g", value); }
std::string pair_text(const Interval &i) {
    return i.given ? number_text(i.from) + "," + number_text(i.to) : std::string();
}

std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        items.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

std::string out_of_range(const OptionInfo &o, const std::string &item) {
    return format_text(_("Option <%s>: <%s> is outside the range %s"), o.key, item.c_str(),
                       range_text(o).c_str());
}

bool in_range(const OptionInfo &o, double v) { return !o.ranged || (v >= o.low && v <= o.high); }

std::vector<OptionInfo> make_table() {
    return {
        {"obs_elev", "obs_elev", OptionType::number, nullptr, false, 0, 0, "1.75", nullptr,
         N_("Viewing position height above the ground"), all_doors,
         [](Options &o, const double *v, const std::string &) { o.obs_elev = v[0]; },
         [](const Options &o) { return number_text(o.obs_elev); }, obs_elev_problem},
        {"max_dist", "max_dist", OptionType::number, nullptr, true, 0, 5000000, "10000", nullptr,
         N_("Maximum distance from the viewing point (meters)"), all_doors,
         [](Options &o, const double *v, const std::string &) { o.max_dist = v[0]; },
         [](const Options &o) { return number_text(o.max_dist); }, nullptr},
        {"c", "curvature", OptionType::flag, nullptr, false, 0, 0, nullptr, nullptr,
         N_("Consider earth curvature (current ellipsoid)"), all_doors,
         [](Options &o, const double *v, const std::string &) { o.curvature = v[0] != 0.0; },
         [](const Options &o) { return std::string(o.curvature ? "1" : "0"); }, nullptr},
        {"tgt_elev", "tgt_elev", OptionType::number, nullptr, true, -1000000, 1000000, "0",
         nullptr, N_("Height above the ground of the target seen at each cell"), all_doors,
         [](Options &o, const double *v, const std::string &) { o.tgt_elev = v[0]; },
         [](const Options &o) { return number_text(o.tgt_elev); }, nullptr},
        {"refraction", "refraction", OptionType::number, nullptr, true, 0, 1, "0", nullptr,
         N_("Refraction coefficient, with -c: the share of the curvature drop that refraction "
            "lifts (0.13 is usual for visible light)"),
         all_doors,
         [](Options &o, const double *v, const std::string &) { o.refraction = v[0]; },
         [](const Options &o) { return number_text(o.refraction); }, nullptr},
        {"min_dist", "min_dist", OptionType::number, nullptr, true, 0, 5000000, "0", nullptr,
         N_("Cells nearer than this to the viewing point are left null"), one_view,
         [](Options &o, const double *v, const std::string &) { o.min_dist = v[0]; },
         [](const Options &o) { return number_text(o.min_dist); }, nullptr},
        {"azimuth", "azimuth", OptionType::pair, "from,to", true, 0, 360, nullptr, nullptr,
         N_("Field of view: azimuths in degrees clockwise from grid north; from > to wraps "
            "through north"),
         one_view,
         [](Options &o, const double *v, const std::string &) { o.azimuth = {true, v[0], v[1]}; },
         [](const Options &o) { return pair_text(o.azimuth); }, nullptr},
        {"vertical", "vertical", OptionType::pair, "low,high", true, 0, 180, nullptr, nullptr,
         N_("Viewing angles shown, in the result's degrees (90 is level)"), one_view,
         [](Options &o, const double *v, const std::string &) { o.vertical = {true, v[0], v[1]}; },
         [](const Options &o) { return pair_text(o.vertical); }, nullptr},
        {"mode", "mode", OptionType::choice, nullptr, false, 0, 0, "angle", mode_names().c_str(),
         N_("What the result holds"), one_view,
         [](Options &o, const double *, const std::string &word) { o.mode = find_mode(word)->mode; },
         [](const Options &o) { return std::string(mode_info(o.mode).name); }, nullptr},
        {"e", "exact_eye", OptionType::flag, nullptr, false, 0, 0, nullptr, nullptr,
         N_("Use the eye elevation exactly, not cut to a whole unit"), all_doors,
         [](Options &o, const double *v, const std::string &) { o.exact_eye = v[0] != 0.0; },
         [](const Options &o) { return std::string(o.exact_eye ? "1" : "0"); }, nullptr},
    };
}

}  // namespace

const std::vector<OptionInfo> &option_table() {
    static const std::vector<OptionInfo> table = make_table();
    return table;
}

const OptionInfo *find_option(const std::string &key) {
    for (const OptionInfo &o : option_table())
        if (key == o.key) return &o;
    return nullptr;
}

const OptionInfo *find_python_option(const std::string &keyword) {
    for (const OptionInfo &o : option_table())
        if (keyword == o.python) return &o;
    return nullptr;
}

std::string range_text(const OptionInfo &o) {
    if (!o.ranged) return std::string();
    return format_text("%.15g-%.15g", o.low, o.high);
}

std::string set_option(Options &options, const OptionInfo &o, const std::string &text) {
    double numbers[2] = {0.0, 0.0};
    switch (o.type) {
        case OptionType::flag:
            if (text != "0" && text != "1")
                return format_text(_("Option <%s>: <%s> is neither 1 nor 0"), o.python,
                                   text.c_str());
            numbers[0] = text == "1" ? 1.0 : 0.0;
            break;
        case OptionType::choice:
            if (!find_mode(text))
                return format_text(_("Option <%s>: <%s> is not one of %s"), o.key, text.c_str(),
                                   o.choices);
            break;
        case OptionType::number:
        case OptionType::pair: {
            const std::vector<std::string> items =
                o.type == OptionType::pair ? split(text) : std::vector<std::string>{text};
            if (o.type == OptionType::pair && items.size() != 2)
                return format_text(_("Option <%s> needs exactly %d values (%s), not %zu"), o.key,
                                   2, o.key_desc, items.size());
            for (size_t k = 0; k < items.size(); ++k) {
                if (items[k].empty())
                    return format_text(_("Option <%s> has an empty item in <%s>"), o.key,
                                       text.c_str());
                if (!lookout::parse_strict_double(items[k], numbers[k]))
                    return format_text(_("Option <%s>: <%s> is not a number"), o.key,
                                       items[k].c_str());
                if (!in_range(o, numbers[k])) return out_of_range(o, items[k]);
            }
            if (o.check)
                if (std::string why = o.check(numbers[0], text); !why.empty()) return why;
            break;
        }
    }
    o.set(options, numbers, text);
    return std::string();
}

std::string value_problem(const Options &options, const OptionInfo &o) {
    if (o.type != OptionType::number && o.type != OptionType::pair) return std::string();
    const std::string held = o.get(options);
    if (held.empty()) return std::string(); /* a pair not given */
    for (const std::string &item : o.type == OptionType::pair ? split(held)
                                                              : std::vector<std::string>{held}) {
        double v = 0.0;
        if (!lookout::parse_strict_double(item, v))
            return format_text(_("Option <%s>: <%s> is not a number"), o.key, item.c_str());
        if (!in_range(o, v)) return out_of_range(o, item);
    }
    return std::string();
}

}  // namespace core
