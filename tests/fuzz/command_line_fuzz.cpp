// The command-line parser on any arguments (one a line), with options like
// the lookout module's and a few more kinds.  Whatever it accepts must keep
// the parser's promises: every required option answered, numbers whole
// finite decimals within their range, values from their list.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gis/parser_state.h"
#include "lookout/gis.h"
#include "lookout/strict_number.h"

namespace {

// Filled by define_options and read by check_answers once G_parser has accepted the arguments; the
// answers are reached through these pointers, not copied here.
struct Options {
    Option *input, *output, *coordinates, *pattern, *height, *distance, *counts, *mode;
    Flag *curvature;
};

Options define_options() {
    Options o{};
    G_define_module()->description = "Fuzzed";
    o.input = G_define_standard_option(G_OPT_R_ELEV);
    o.input->key = "input";
    o.output = G_define_standard_option(G_OPT_R_OUTPUT);
    o.coordinates = G_define_standard_option(G_OPT_M_COORDS);
    o.coordinates->required = YES;
    o.pattern = G_define_standard_option(G_OPT_R_COVER);
    o.pattern->key = "patt_map";
    o.pattern->required = NO;
    o.height = G_define_option();
    o.height->key = "obs_elev";
    o.height->type = TYPE_DOUBLE;
    // A preset answer, so check_answers can read height without a null test; distance and mode
    // have one too.
    o.height->answer = "1.75";
    o.distance = G_define_option();
    o.distance->key = "max_dist";
    o.distance->type = TYPE_DOUBLE;
    o.distance->answer = "10000";
    o.distance->options = "0-5000000";
    o.counts = G_define_option();
    o.counts->key = "counts";
    o.counts->type = TYPE_INTEGER;
    o.counts->multiple = YES;
    // A range with negative ends: the first hyphen is a sign, the second separates, the third is a
    // sign again, giving -10 to -2.
    o.counts->options = "-10--2";
    o.mode = G_define_option();
    o.mode->key = "mode";
    o.mode->options = "angle,binary,height";
    o.mode->answer = "angle";
    o.curvature = G_define_flag();
    o.curvature->key = 'c';
    return o;
}

// Aborts through require unless the whole text parses to a finite value, so callers may use the
// result unchecked.
double number(const char *text) {
    double v = 0.0;
    lookout_fuzz::require(lookout::parse_strict_double(text, v) && std::isfinite(v),
                          "a number option's answer is a finite number");
    return v;
}

void check_answers(const Options &o) {
    using lookout_fuzz::require;
    require(o.input->answer && o.output->answer, "required options are answered");
    // The order matters: each item is tested before the next is read, and a null must follow the
    // second.
    require(o.coordinates->answers && o.coordinates->answers[0] && o.coordinates->answers[1] &&
                !o.coordinates->answers[2],
            "the coordinates are two items");
    number(o.coordinates->answers[0]);
    number(o.coordinates->answers[1]);
    number(o.height->answer);
    double d = number(o.distance->answer);
    require(d >= 0.0 && d <= 5000000.0, "max_dist lies within its range");
    // counts is neither required nor preset, so a null answer is legitimate and there is no list
    // to walk.
    if (o.counts->answer)
        for (char **item = o.counts->answers; *item; ++item) {
            int n = 0;
            require(lookout::parse_strict_int(*item, n) && n >= -10 && n <= -2,
                    "every count is an integer within its range");
        }
    const std::string mode = o.mode->answer;
    require(mode == "angle" || mode == "binary" || mode == "height", "mode is one of its list");
    require(o.curvature->answer == 0 || o.curvature->answer == 1, "a flag is 0 or 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Made on the first input only, and before any option is defined, since workspace() also calls
    // G_gisinit.
    static const bool ready = (lookout_fuzz::workspace(), true);
    (void)ready;
    std::vector<std::string> args{"lookout"};
    std::string arg;
    // Runs one step past the data to push the last argument; testing i == size first keeps
    // data[size] unread. The bytes "a\nb" give the arguments a and b, and empty input gives one
    // empty argument.
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == '\0') {
            // --help prints the help and ends the process, as it should.
            if (arg == "--help") return 0;
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    std::vector<char *> argv;
    // Pointers are taken only once args is complete, since a later push_back could move the
    // strings. The closing null is not counted in the size given to G_parser.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // One process runs many inputs, so each starts from a fresh parser state, replaced before the
    // options are defined.
    lookout::parser_state() = lookout::ParserState();
    const Options options = define_options();
    lookout_fuzz::refused_or_done([&] {
        // Only accepted arguments are checked, but the command is rebuilt after a nonzero return
        // as well; a fatal error skips whatever is left.
        if (G_parser(static_cast<int>(args.size()), argv.data()) == 0) check_answers(options);
        G_recreate_command();
    });
    return 0;
}
