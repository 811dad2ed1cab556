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

// Bit sets, one bit a door, that a row carries in its doors field. An option marked one_view lacks
// the two "many" bits that all_doors has.
constexpr unsigned all_doors = door_lookout | door_many | door_python_view | door_python_many;
constexpr unsigned one_view = door_lookout | door_python_view;

// Seventeen significant digits are enough for a finite double to read back as the same value, so
// value_problem can test the text in place of the number. The cost is a longer text: 0.1 becomes
// 0.10000000000000001.
std::string number_text(double value) { return format_text("%.17g", value); }
// An interval not given becomes the empty text, which value_problem takes as nothing to test.
std::string pair_text(const Interval &i) {
    return i.given ? number_text(i.from) + "," + number_text(i.to) : std::string();
}

// Keeps empty items, so the count is one more than the number of commas: "350," gives "350" and
// "", and an empty text gives one empty item.
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        // On the last item end is npos; the count is then far too large and substr cuts it at the
        // end of the text.
        items.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

std::string out_of_range(const OptionInfo &o, const std::string &item) {
    return format_text(_("Option <%s>: <%s> is outside the range %s"), o.key, item.c_str(),
                       range_text(o).c_str());
}

// Both bounds are inside the range. NaN fails both comparisons, so a ranged option refuses it.
bool in_range(const OptionInfo &o, double v) { return !o.ranged || (v >= o.low && v <= o.high); }

/* The rows, made by kind; in() and checked() add a range and a check. */
struct Row : OptionInfo {
    // Only the first three members of OptionInfo are set by position, so their order there
    // matters; the others keep their defaults until a maker or a chained call fills them.
    Row(const char *key, const char *python, OptionType type, const char *description,
        unsigned doors)
        : OptionInfo{key, python, type} {
        this->description = description;
        this->doors = doors;
    }
    Row &in(double from, double to) {
        ranged = true;
        low = from;
        high = to;
        return *this;
    }
    // The function gets the first number and the whole text as given, and returns the empty text
    // when it has no objection.
    Row &checked(std::string (*why)(double, const std::string &)) {
        check = why;
        return *this;
    }
};

Row number(const char *key, double Options::*member, const char *answer, const char *description,
           unsigned doors) {
    Row row(key, key, OptionType::number, description, doors);
    row.number = member;
    row.answer = answer;
    return row;
}

// Flags are the rows whose key and Python keyword differ, as "c" and "curvature" do.
Row flag(const char *key, const char *python, bool Options::*member, const char *description,
         unsigned doors) {
    Row row(key, python, OptionType::flag, description, doors);
    row.flag = member;
    return row;
}

Row pair(const char *key, const char *key_desc, Interval Options::*member, const char *description,
         unsigned doors) {
    Row row(key, key, OptionType::pair, description, doors);
    row.key_desc = key_desc;
    row.pair = member;
    return row;
}

// The default is the first row of the mode table, so reordering that table changes it. The pointer
// in choices stays valid because mode_names keeps its string in a static.
Row mode_choice(const char *description, unsigned doors) {
    Row row("mode", "mode", OptionType::choice, description, doors);
    row.answer = mode_table().front().name;
    row.choices = mode_names().c_str();
    return row;
}

// Each Row is copied into the vector as a plain OptionInfo. Nothing is lost, since Row adds
// functions but no data; a field added to Row would be cut off here.
std::vector<OptionInfo> make_table() {
    return {
        number("obs_elev", &Options::obs_elev, "1.75",
               N_("Viewing position height above the ground"), all_doors)
            .checked(obs_elev_problem),
        number("max_dist", &Options::max_dist, "10000",
               N_("Maximum distance from the viewing point (meters)"), all_doors)
            .in(0, 5000000),
        flag("c", "curvature", &Options::curvature,
             N_("Consider earth curvature (current ellipsoid)"), all_doors),
        number("tgt_elev", &Options::tgt_elev, "0",
               N_("Height above the ground of the target seen at each cell"), all_doors)
            .in(-1000000, 1000000),
        number("refraction", &Options::refraction, "0",
               N_("Refraction coefficient, with -c: the share of the curvature drop that "
                  "refraction lifts (0.13 is usual for visible light)"),
               all_doors)
            .in(0, 1),
        number("min_dist", &Options::min_dist, "0",
               N_("Cells nearer than this to the viewing point are left null"), one_view)
            .in(0, 5000000),
        pair("azimuth", "from,to", &Options::azimuth,
             N_("Field of view: azimuths in degrees clockwise from grid north; from > to "
                "wraps through north"),
             one_view)
            .in(0, 360),
        pair("vertical", "low,high", &Options::vertical,
             N_("Viewing angles shown, in the result's degrees (90 is level)"), one_view)
            .in(0, 180),
        mode_choice(N_("What the result holds"), one_view),
        flag("e", "exact_eye", &Options::exact_eye,
             N_("Use the eye elevation exactly, not cut to a whole unit"), all_doors),
    };
}

}  // namespace

// Built at the first call and not changed afterwards, so the pointers the find functions return
// stay good.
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

// Fifteen digits keep large bounds out of exponent form: max_dist gives 0-5000000, where a plain
// %g would print 5e+06.
std::string range_text(const OptionInfo &o) {
    if (!o.ranged) return std::string();
    return format_text("%.15g-%.15g", o.low, o.high);
}

// Works in two passes: the first switch tests the text and fills numbers, the second stores them.
// A refused text therefore leaves options untouched. For azimuth, "350,10" becomes {350, 10} and
// is stored as given, from 350 to 10.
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
            // Must come before the loop, which writes one element of numbers per item and has room
            // for two.
            if (o.type == OptionType::pair && items.size() != 2)
                return format_text(_("Option <%s> needs exactly %d values (%s), not %zu"), o.key, 2,
                                   o.key_desc, items.size());
            for (size_t k = 0; k < items.size(); ++k) {
                if (items[k].empty())
                    return format_text(_("Option <%s> has an empty item in <%s>"), o.key,
                                       text.c_str());
                if (!lookout::parse_strict_double(items[k], numbers[k]))
                    return format_text(_("Option <%s>: <%s> is not a number"), o.key,
                                       items[k].c_str());
                // Each item is tested alone; the order of a pair is not, because an azimuth may
                // wrap through north.
                if (!in_range(o, numbers[k])) return out_of_range(o, items[k]);
            }
            if (o.check)
                if (std::string why = o.check(numbers[0], text); !why.empty()) return why;
            break;
        }
    }
    switch (o.type) {
        case OptionType::number: options.*o.number = numbers[0]; break;
        case OptionType::pair: options.*o.pair = {true, numbers[0], numbers[1]}; break;
        case OptionType::flag: options.*o.flag = numbers[0] != 0.0; break;
        // The first switch has already refused unknown names, so the lookup cannot be null here.
        // The mode row is the one choice in the table, which is why the field is named directly.
        case OptionType::choice: options.mode = find_mode(text)->mode; break;
    }
    return std::string();
}

// The reverse of set_option, giving text in the form that function reads, except that a pair not
// given yields the empty text.
std::string option_text(const Options &options, const OptionInfo &o) {
    switch (o.type) {
        case OptionType::number: return number_text(options.*o.number);
        case OptionType::pair: return pair_text(options.*o.pair);
        case OptionType::flag: return options.*o.flag ? "1" : "0";
        case OptionType::choice: return mode_info(options.mode).name;
    }
    return std::string();
}

// Tests values already held in options by printing them and applying the same parsing and range
// rules as set_option. It does not call the row's check function.
std::string value_problem(const Options &options, const OptionInfo &o) {
    if (o.type != OptionType::number && o.type != OptionType::pair) return std::string();
    const std::string held = option_text(options, o);
    if (held.empty()) return std::string(); /* a pair not given */
    for (const std::string &item :
         o.type == OptionType::pair ? split(held) : std::vector<std::string>{held}) {
        double v = 0.0;
        if (!lookout::parse_strict_double(item, v))
            return format_text(_("Option <%s>: <%s> is not a number"), o.key, item.c_str());
        if (!in_range(o, v)) return out_of_range(o, item);
    }
    return std::string();
}

}  // namespace core
