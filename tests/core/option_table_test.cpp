// The option table as the front doors use it: an option's text turned into
// its value, or refused in the parser's words; the value the options hold
// read back as text and checked against the option's range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "option_table.h"

namespace {

// Option values are passed through the table as text and as held numbers, and the answers compared
// word for word. option() finds a row by its key and throws for an unknown one, so a mistyped key
// in a test is reported by name instead of being dereferenced as null. The row then goes to
// set_option(), which changes an Options, or to option_text() and value_problem(), which read one.
// Both set_option() and value_problem() return a message, and an empty string means that all is
// well.
const core::OptionInfo &option(const char *key) {
    const core::OptionInfo *info = core::find_option(key);
    if (!info) throw std::logic_error(std::string("no option ") + key);
    return *info;
}

TEST(SetOption, RefusesWhatIsNotAValueInTheParsersWords) {
    struct Case {
        const char *key, *text, *message;
    };
    // The whole text has to be a number, so 1.5x is refused for its tail. For a pair, the message
    // quotes only the item at fault: 10,400 complains of 400. Messages use the long name, so key c
    // is reported as curvature and e as exact_eye.
    const Case cases[] = {
        {"obs_elev", "abc", "Option <obs_elev>: <abc> is not a number"},
        {"obs_elev", "1.5x", "Option <obs_elev>: <1.5x> is not a number"},
        {"obs_elev", "nan", "Option <obs_elev>: <nan> is not a number"},
        {"obs_elev", "", "Option <obs_elev> has an empty item in <>"},
        {"obs_elev", "3e9",
         "obs_elev=3e9 is beyond the +/-2147483647 that the line of sight can work with"},
        {"max_dist", "-1", "Option <max_dist>: <-1> is outside the range 0-5000000"},
        {"max_dist", "5000000.5", "Option <max_dist>: <5000000.5> is outside the range 0-5000000"},
        {"tgt_elev", "2e6", "Option <tgt_elev>: <2e6> is outside the range -1000000-1000000"},
        {"refraction", "1.5", "Option <refraction>: <1.5> is outside the range 0-1"},
        {"azimuth", "10", "Option <azimuth> needs exactly 2 values (from,to), not 1"},
        {"azimuth", "1,2,3", "Option <azimuth> needs exactly 2 values (from,to), not 3"},
        {"azimuth", "10,", "Option <azimuth> has an empty item in <10,>"},
        {"azimuth", "10,400", "Option <azimuth>: <400> is outside the range 0-360"},
        {"vertical", "x,90", "Option <vertical>: <x> is not a number"},
        {"c", "2", "Option <curvature>: <2> is neither 1 nor 0"},
        {"e", "yes", "Option <exact_eye>: <yes> is neither 1 nor 0"},
        {"mode", "shade", "Option <mode>: <shade> is not one of angle,binary,height,dem"},
        {"mode", "", "Option <mode>: <> is not one of angle,binary,height,dem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "=" << c.text);
        // Each case starts from the defaults, which the comparison at the end of the loop relies
        // on.
        core::Options options;
        EXPECT_EQ(core::set_option(options, option(c.key), c.text), c.message);
        // A refused text leaves the options as they were.
        const core::Options defaults;
        // For 10,400 the first item is good and the second is not; the text must still be that of
        // an untouched pair, so the first may not be stored before both have passed.
        EXPECT_EQ(core::option_text(options, option(c.key)),
                  core::option_text(defaults, option(c.key)));
    }
}

TEST(SetOption, SetsTheMemberOfTheOption) {
    // One object takes all the settings, so the checks below also show that a later option does
    // not disturb an earlier one.
    core::Options o;
    EXPECT_EQ(core::set_option(o, option("obs_elev"), "-12.5"), "");
    // A leading plus and an exponent are accepted; the value is 5000.
    EXPECT_EQ(core::set_option(o, option("max_dist"), "+5e3"), "");
    // The lowest value allowed: the limits belong to the range.
    EXPECT_EQ(core::set_option(o, option("tgt_elev"), "-1000000"), "");
    EXPECT_EQ(core::set_option(o, option("c"), "1"), "");
    EXPECT_EQ(core::set_option(o, option("refraction"), "0.13"), "");
    EXPECT_EQ(core::set_option(o, option("min_dist"), "0"), "");
    // The first angle may be greater than the second, and the two are kept in the order given.
    EXPECT_EQ(core::set_option(o, option("azimuth"), "300,45"), "");
    // The order of the viewing angles is the plan's to check.
    EXPECT_EQ(core::set_option(o, option("vertical"), "95,85"), "");
    EXPECT_EQ(core::set_option(o, option("mode"), "dem"), "");
    EXPECT_EQ(core::set_option(o, option("e"), "1"), "");
    EXPECT_EQ(o.obs_elev, -12.5);
    EXPECT_EQ(o.max_dist, 5000.0);
    EXPECT_EQ(o.tgt_elev, -1000000.0);
    EXPECT_TRUE(o.curvature);
    EXPECT_EQ(o.refraction, 0.13);
    EXPECT_TRUE(o.azimuth.given);
    EXPECT_EQ(o.azimuth.from, 300.0);
    EXPECT_EQ(o.azimuth.to, 45.0);
    EXPECT_TRUE(o.vertical.given);
    EXPECT_EQ(o.vertical.from, 95.0);
    EXPECT_EQ(o.vertical.to, 85.0);
    EXPECT_EQ(o.mode, core::Mode::dem);
    EXPECT_TRUE(o.exact_eye);
    // Starting from true shows that the text 0 clears the flag, which a default of false could
    // not.
    EXPECT_EQ(core::set_option(o, option("c"), "0"), "");
    EXPECT_FALSE(o.curvature);
}

// Every row reads back what it was given: the text of the value the options
// hold, set again, holds the same value (the defaults, and values of every
// kind beside them).
TEST(OptionText, EveryRowReadsBackWhatItHolds) {
    core::Options other;
    other.obs_elev = 0.1;
    other.max_dist = 1234.5678;
    other.curvature = true;
    other.tgt_elev = -3.25;
    // A third has no finite decimal form, so its text is where lost digits would show: set again,
    // it must produce the same text.
    other.refraction = 1.0 / 3.0;
    other.min_dist = 7.0;
    // The members are given, from and to, in that order.
    other.azimuth = {true, 359.5, 0.25};
    other.vertical = {true, 0.0, 180.0};
    other.mode = core::Mode::binary;
    other.exact_eye = true;
    // The defaults are checked as well as the changed values, so each default must itself lie
    // within its option's range.
    for (const core::Options &held : {core::Options(), other})
        for (const core::OptionInfo &o : core::option_table()) {
            SCOPED_TRACE(o.key);
            const std::string text = core::option_text(held, o);
            EXPECT_EQ(core::value_problem(held, o), "");
            // A pair that was not given reads as empty text, which holds no two values to set
            // again.
            if (o.type == core::OptionType::pair && text.empty()) continue;  // not given
            core::Options again;
            EXPECT_EQ(core::set_option(again, o, text), "") << text;
            EXPECT_EQ(core::option_text(again, o), text);
        }
    EXPECT_EQ(core::option_text(core::Options(), option("azimuth")), "");
    EXPECT_EQ(core::option_text(other, option("c")), "1");
    EXPECT_EQ(core::option_text(other, option("mode")), "binary");
}

TEST(ValueProblem, ValuesOutsideTheRangeOrNoNumbers) {
    struct Case {
        const char *key;
        // Writes the member directly, because set_option() would refuse these values and they
        // would never reach value_problem(). The lambdas capture nothing, so they convert to a
        // plain function pointer.
        void (*hold)(core::Options &);
        const char *message;
    };
    // Infinity is refused as not being a number, ahead of the range check that it would also fail.
    const Case cases[] = {
        {"max_dist", [](core::Options &o) { o.max_dist = -5.0; },
         "Option <max_dist>: <-5> is outside the range 0-5000000"},
        {"max_dist", [](core::Options &o) { o.max_dist = std::numeric_limits<double>::infinity(); },
         "Option <max_dist>: <inf> is not a number"},
        {"obs_elev", [](core::Options &o) { o.obs_elev = std::nan(""); },
         "Option <obs_elev>: <nan> is not a number"},
        {"azimuth",
         [](core::Options &o) {
             // Only the second angle is out of range, and the message names that one alone.
             o.azimuth = {true, 10.0, 400.0};
         },
         "Option <azimuth>: <400> is outside the range 0-360"},
        {"vertical",
         [](core::Options &o) {
             o.vertical = {true, -1.0, 90.0};
         },
         "Option <vertical>: <-1> is outside the range 0-180"},
        // A pair not given has no value to check, whatever its numbers.
        {"azimuth",
         [](core::Options &o) {
             o.azimuth = {false, -7.0, 900.0};
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        core::Options options;
        c.hold(options);
        EXPECT_EQ(core::value_problem(options, option(c.key)), c.message);
    }
}

TEST(OptionTable, KeysAndPythonKeywordsFindTheirRows) {
    // Both lookups return pointers, so equality means the very same row of the table and not just
    // a similar one.
    EXPECT_EQ(core::find_option("c"), core::find_python_option("curvature"));
    EXPECT_EQ(core::find_option("e"), core::find_python_option("exact_eye"));
    EXPECT_EQ(core::find_option("max_dist"), core::find_python_option("max_dist"));
    // The two sets of names are kept apart: the long name is not a key, and the short key is not a
    // Python keyword.
    EXPECT_EQ(core::find_option("curvature"), nullptr);
    EXPECT_EQ(core::find_python_option("c"), nullptr);
    EXPECT_EQ(core::range_text(option("tgt_elev")), "-1000000-1000000");
    // No range in the table means empty text, yet set_option() still refuses 3e9 for this option
    // through a limit with its own message.
    EXPECT_EQ(core::range_text(option("obs_elev")), "");
}

}  // namespace
