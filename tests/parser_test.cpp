// The command line parser: good and bad command lines, --help, the standard
// options and the command line recreated for the history.  Every parse runs
// in a child process, as the parser's options are process-wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <lookout/gis.h>
#include <lookout/workspace.h>

#include "bare_workspace.h"
#include "forked.h"
#include "temp_dir.h"

namespace {

// Options like those of the line-of-sight module, plus an integer option
// with a negative range, a text option with a list of choices and a second
// flag.
struct Defined {
    // Pointers the G_define_* calls handed back. The parser writes into these same objects, so
    // answers are read through them after G_parser returns.
    std::vector<Option *> options;
    std::vector<Flag *> flags;
};

// Declares the whole interface in the process-wide parser state, so it has to run once per
// process, before G_parser. The standard options come with presets that are adjusted here. Usage
// text and the recreated command list the options in the order they are defined here.
Defined define_options() {
    G_gisinit("/usr/bin/lookout");
    GModule *module = G_define_module();
    // Each call adds one keyword; --help joins them as "raster, viewshed, line of sight".
    G_add_keyword("raster");
    G_add_keyword("viewshed");
    G_add_keyword("line of sight");
    module->description = "Line-of-sight raster analysis program.";

    Option *input = G_define_standard_option(G_OPT_R_ELEV);
    // The preset key is "elevation". Once changed, command lines, error messages and the dump all
    // use "input".
    input->key = "input";
    Option *output = G_define_standard_option(G_OPT_R_OUTPUT);
    Option *coords = G_define_standard_option(G_OPT_M_COORDS);
    // This preset is optional while the cover option's is required; both are turned round here, so
    // a line without coordinates is refused and one without patt_map passes.
    coords->required = YES;
    coords->description = "Coordinates of the viewing position";
    Option *patt = G_define_standard_option(G_OPT_R_COVER);
    patt->key = "patt_map";
    patt->required = NO;
    Option *obs = G_define_option();
    obs->key = "obs_elev";
    obs->type = TYPE_DOUBLE;
    // A preset answer is the default: it is dumped as "1.75|1.75" when the option is not given,
    // and --help shows it as "default: 1.75".
    obs->answer = "1.75";
    obs->description = "Viewing position height above the ground";
    Option *dist = G_define_option();
    dist->key = "max_dist";
    dist->type = TYPE_DOUBLE;
    dist->answer = "10000";
    // Both ends belong to the range: 0 and 5000000 are accepted, -1 and 5000000.5 are refused.
    dist->options = "0-5000000";
    dist->description = "Maximum distance from the viewing point (meters)";
    Option *steps = G_define_option();
    steps->key = "steps";
    steps->type = TYPE_INTEGER;
    // The range runs from -10 to -2: the hyphen after the first number separates, the other two
    // are signs. So -10 and -2 pass while -11 and -1 fail. With no default, the answer stays null
    // unless given.
    steps->options = "-10--2";
    Option *method = G_define_option();
    method->key = "method";
    // A comma-separated list of the only values accepted. No type is set for this option.
    method->options = "fast,reference";
    Flag *c = G_define_flag();
    c->key = 'c';
    c->description = "Consider earth curvature (current ellipsoid)";
    Flag *z = G_define_flag();
    z->key = 'z';
    z->description = "Another flag";
    return {{input, output, coords, patt, obs, dist, steps, method}, {c, z}};
}

// Parses args as the module would and prints what the module would see:
// one line per option ("key=answer|item|item" or "key=null"), one per flag
// ("-c=1"), then overwrite and the recreated command.
int parse(const std::vector<std::string> &args) {
    Defined d = define_options();
    // Holds the program name and the arguments for as long as argv points into them. It is filled
    // completely before any pointer is taken, because growing the vector could move the strings
    // and leave argv dangling.
    std::vector<std::string> storage{"/usr/bin/lookout"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    // Ends argv with a null pointer as main's argv does; the count passed to G_parser comes from
    // storage and leaves it out.
    argv.push_back(nullptr);
    // Returns before anything is dumped, so a refused command line leaves standard output empty
    // and gives the child exit status 1.
    if (G_parser(static_cast<int>(storage.size()), argv.data()) != 0) return 1;
    for (const Option *o : d.options) {
        printf("%s=", o->key);
        // An optional option that was not given and has no default has no answer, and printing a
        // null pointer with %s is undefined.
        if (!o->answer) {
            printf("null\n");
            continue;
        }
        printf("%s", o->answer);
        // The list of items ends with a null pointer. A single value is its own one item
        // ("dem|dem"), while coordinates split at the comma: "743895,4050225|743895|4050225".
        for (char **item = o->answers; *item; ++item) printf("|%s", *item);
        printf("\n");
    }
    for (const Flag *f : d.flags) printf("-%c=%d\n", f->key, f->answer);
    printf("overwrite=%d\n", G_get_overwrite());
    printf("command=%s\n", G_recreate_command());
    return 0;
}

// Options are defined inside the child, so each call starts from an empty parser and one test can
// try many command lines.
ChildResult run_parse(const std::vector<std::string> &args) {
    return run_in_child([&] { return parse(args); });
}

// The value of "key=..." in the dump, or "absent".
std::string answer(const ChildResult &r, const std::string &key) {
    // The newline put before both strings makes the key match only at the start of a line. It also
    // shifts positions by one, so the newline's index in the longer string is the key's own index
    // in r.out.
    size_t at = ("\n" + r.out).find("\n" + key + "=");
    if (at == std::string::npos) return "absent";
    // Steps over the key and its "=". For "output" in a dump starting "input=dem|dem", at is 14
    // and the value starts at 14 + 6 + 1 = 21.
    size_t start = at + key.size() + 1;
    return r.out.substr(start, r.out.find('\n', start) - start);
}

// Strips trailing newlines from a copy, then takes what follows the last one left, or the whole
// text if there is none. Text of nothing but newlines gives an empty string.
std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

class ParserTest : public ::testing::Test {
protected:
    // An existing map for output=taken to collide with. The cases of a test share this workspace;
    // parsing only checks the output name, so "view" can be used again and again.
    void SetUp() override { ws_.add_map("taken"); }
    BareWorkspace ws_;
};

// The shortest line the parser accepts: just the three required options.
const std::vector<std::string> kGood = {"input=dem", "output=view", "coordinates=743895,4050225"};

// Leaves out the kGood argument whose key is drop, then appends extra. Replacing an option needs
// the drop, since a key given twice is refused: good_plus({"coordinates=1"}, "coordinates") gives
// input=dem output=view coordinates=1. An empty drop keeps all three.
std::vector<std::string> good_plus(std::vector<std::string> extra, const std::string &drop = "") {
    std::vector<std::string> args;
    for (const auto &a : kGood)
        if (drop.empty() || a.rfind(drop + "=", 0) != 0) args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct BadCase {
    std::vector<std::string> args;
    // The expected last line of standard error, without its "ERROR: " prefix.
    std::string error;
};

TEST_F(ParserTest, RefusesBadCommandLinesWithUsageAndOneLineReason) {
    // Apart from the first, each case spoils an otherwise good line in one respect, so the reason
    // reported can only be that one. Limits are tried just outside: 252 characters for a name that
    // may have 251, -1 and -11 around the range -10 to -2.
    const std::vector<BadCase> cases = {
        {{}, "Required option <input> is missing"},
        {good_plus({}, "output"), "Required option <output> is missing"},
        {good_plus({}, "coordinates"), "Required option <coordinates> is missing"},
        {good_plus({"obs_elev=1.5x"}), "Option <obs_elev>: <1.5x> is not a number"},
        {good_plus({"obs_elev=nan"}), "Option <obs_elev>: <nan> is not a number"},
        {good_plus({"obs_elev=inf"}), "Option <obs_elev>: <inf> is not a number"},
        {good_plus({"obs_elev=0x10"}), "Option <obs_elev>: <0x10> is not a number"},
        {good_plus({"obs_elev= 1"}), "Option <obs_elev>: < 1> is not a number"},
        {good_plus({"obs_elev=1e999"}), "Option <obs_elev>: <1e999> is not a number"},
        {good_plus({"obs_elev="}), "Option <obs_elev> has no value"},
        {good_plus({"max_dist=-1"}), "Option <max_dist>: <-1> is outside the range 0-5000000"},
        {good_plus({"max_dist=5000000.5"}),
         "Option <max_dist>: <5000000.5> is outside the range 0-5000000"},
        {good_plus({"coordinates=1"}, "coordinates"),
         "Option <coordinates> needs exactly 2 values (east,north), not 1"},
        {good_plus({"coordinates=1,2,3"}, "coordinates"),
         "Option <coordinates> needs exactly 2 values (east,north), not 3"},
        {good_plus({"coordinates=1,"}, "coordinates"),
         "Option <coordinates> has an empty item in <1,>"},
        {good_plus({"coordinates=east,2"}, "coordinates"),
         "Option <coordinates>: <east> is not a number"},
        {good_plus({"steps=-1"}), "Option <steps>: <-1> is outside the range -10--2"},
        {good_plus({"steps=-11"}), "Option <steps>: <-11> is outside the range -10--2"},
        {good_plus({"steps=-2.5"}), "Option <steps>: <-2.5> is not an integer"},
        {good_plus({"steps=-99999999999"}), "Option <steps>: <-99999999999> is not an integer"},
        {good_plus({"method=slow"}), "Option <method>: <slow> is not one of fast,reference"},
        {good_plus({"colour=red"}), "Unknown option <colour>"},
        {good_plus({"-x"}), "Unknown flag -x"},
        {good_plus({"-cx"}), "Unknown flag -x"},
        {good_plus({"input=other"}), "Option <input> is given more than once"},
        {good_plus({"--bogus"}), "Unknown argument <--bogus>"},
        {good_plus({"dem"}),
         "Unrecognised argument <dem>: give options as key=value and flags as -x"},
        {good_plus({"--quiet", "--verbose"}), "--quiet and --verbose cannot be given together"},
        {good_plus({"output=view@base"}, "output"),
         "Option <output>: <view@base>: a new map is made in the current mapset; give its name "
         "without @mapset"},
        {good_plus({"output=.view"}, "output"),
         "Option <output>: <.view> is not a legal map name: it starts with '.'"},
        {good_plus({"output=../view"}, "output"),
         "Option <output>: <../view> is not a legal map name: it starts with '.'"},
        {good_plus({"output=a/b"}, "output"),
         "Option <output>: <a/b> is not a legal map name: it contains the character '/'; use "
         "only letters, digits, '_', '-' and '.'"},
        {good_plus({"output=taken"}, "output"),
         "Raster map <taken> already exists; give --overwrite to replace it"},
        {good_plus({"output=" + std::string(252, 'v')}, "output"),
         "Option <output>: <" + std::string(252, 'v') +
             "> is not a legal map name: it is longer than 251 characters"},
        {good_plus({"output=-view"}, "output"),
         "Option <output>: <-view> is not a legal map name: it starts with '-', which command "
         "lines read as a flag"},
    };
    for (const BadCase &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        // Puts the command line into any failure message, as the checks below are shared by all
        // cases.
        SCOPED_TRACE("lookout" + line);
        ChildResult r = run_parse(c.args);
        EXPECT_EQ(r.status, 1);
        // Searching backwards from position 0 can match only at the very start, so this asserts
        // that standard error begins with the usage.
        EXPECT_EQ(r.err.rfind("Usage:\n lookout ", 0), 0u) << r.err;
        EXPECT_EQ(last_line(r.err), "ERROR: " + c.error);
        EXPECT_EQ(r.out, "");
    }
}

struct GoodCase {
    std::vector<std::string> args;
    // Only the keys listed are compared, so a case names just the answers it is about.
    std::vector<std::pair<std::string, std::string>> answers;  // key, dumped answer
};

TEST_F(ParserTest, FillsAnswersOfGoodCommandLines) {
    // The accepted side of the limits: 0 and 5000000 for max_dist, -10 and -2 for steps. Numbers
    // may carry a plus sign, an exponent or no leading digit, and answers keep the text as typed.
    // Flags may be grouped in any order, as in -zc.
    const std::vector<GoodCase> cases = {
        {kGood,
         {{"input", "dem|dem"},
          {"output", "view|view"},
          {"coordinates", "743895,4050225|743895|4050225"},
          {"patt_map", "null"},
          {"obs_elev", "1.75|1.75"},
          {"max_dist", "10000|10000"},
          {"steps", "null"},
          {"-c", "0"},
          {"-z", "0"},
          {"overwrite", "0"}}},
        {good_plus({"-c", "obs_elev=+2", "max_dist=5000000", "steps=-10", "method=reference",
                    "coordinates=-1.5e3,.5"},
                   "coordinates"),
         {{"coordinates", "-1.5e3,.5|-1.5e3|.5"},
          {"obs_elev", "+2|+2"},
          {"max_dist", "5000000|5000000"},
          {"steps", "-10|-10"},
          {"method", "reference|reference"},
          {"-c", "1"},
          {"-z", "0"}}},
        {good_plus({"-zc", "max_dist=0", "steps=-2"}),
         {{"-c", "1"}, {"-z", "1"}, {"max_dist", "0|0"}}},
        // Input maps are the module's to look up; a new map may replace an
        // old one only with --overwrite.
        {{"input=nosuch@elsewhere", "output=taken", "coordinates=1,2", "patt_map=mask",
          "--overwrite"},
         {{"input", "nosuch@elsewhere|nosuch@elsewhere"},
          {"output", "taken|taken"},
          {"patt_map", "mask|mask"},
          {"overwrite", "1"}}},
    };
    for (const GoodCase &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        SCOPED_TRACE("lookout" + line);
        ChildResult r = run_parse(c.args);
        // Stops the test here, because without a dump every answer below would read "absent" and
        // hide the real error in r.err.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto &[key, expected] : c.answers) EXPECT_EQ(answer(r, key), expected) << key;
    }
}

TEST_F(ParserTest, RecreatesTheCommandLineQuotingWhatTheShellWouldSplit) {
    ChildResult r = run_parse(good_plus({"-c", "patt_map=my mask", "method=fast", "--overwrite"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Flags come first, then options in the order defined rather than the order typed, then
    // --overwrite. Defaults are written out (obs_elev=1.75), while steps, which has no answer, is
    // left out.
    EXPECT_EQ(answer(r, "command"),
              "lookout -c input=dem output=view coordinates=743895,4050225 "
              "patt_map='my mask' obs_elev=1.75 max_dist=10000 method=fast --overwrite");

    // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s': close, an
    // escaped quote, open again. The semicolon and dollar sign need the quotes too.
    r = run_parse(good_plus({"patt_map=it's;$x"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(answer(r, "command").find(" patt_map='it'\\''s;$x' "), std::string::npos)
        << answer(r, "command");
}

TEST(ParserHelp, PrintsDescriptionKeywordsUsageAndDetailsWithoutAWorkspace) {
    ChildResult r = run_in_child([] {
        unsetenv("LOOKOUT_WORKSPACE");
        // Help wins over everything wrong with this line: two required options are missing and
        // obs_elev is not a number, yet the status is 0 and standard error is empty.
        return parse({"input=dem", "obs_elev=bad", "--help"});
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string &help = r.out;
    // Fragments rather than the whole text, so the wording between them may change. The leading
    // spaces count: they check that option names are aligned to the right in their column.
    for (const char *part : {
             "Description:\n Line-of-sight raster analysis program.\n",
             "Keywords:\n raster, viewshed, line of sight\n",
             "Usage:\n lookout [-cz] input=name output=name coordinates=east,north "
             "[patt_map=name]\n"
             "         [obs_elev=value] [max_dist=value]",
             "  -c           Consider earth curvature (current ellipsoid)\n",
             "  --overwrite  ",
             "  --quiet      ",
             "        input  Name of the input elevation raster map\n",
             "  coordinates  Coordinates of the viewing position\n",
             "values: 2 (east,north)\n",
             "     max_dist  Maximum distance from the viewing point (meters)\n"
             "               range: 0-5000000\n"
             "               default: 10000\n",
             "               default: 1.75\n",
             "       method\n               one of: fast,reference\n",
         })
        EXPECT_NE(help.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << help;
}

TEST(ParserHelp, UsageLinesFitATerminal) {
    ChildResult r = run_in_child([] { return parse({"--help"}); });
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        // The length is taken without the newline, so a line may show at most 78 characters.
        EXPECT_LE(end - start, 78u) << r.out.substr(start, end - start);
        start = end + 1;
    }
}

TEST(StandardOptions, ArePresetByTheHost) {
    ChildResult r = run_in_child([] {
        for (int id : {G_OPT_R_ELEV, G_OPT_R_OUTPUT, G_OPT_M_COORDS, G_OPT_R_COVER}) {
            const Option *o = G_define_standard_option(id);
            // Null strings are printed as "-". For the description only its presence is shown, so
            // rewording it does not break the test.
            printf(
                "%s type=%d required=%d multiple=%d count=%d key_desc=%s prompt=%s described=%d\n",
                o->key, o->type, o->required, o->multiple, o->count,
                o->key_desc ? o->key_desc : "-", o->gisprompt ? o->gisprompt : "-",
                o->description && *o->description ? 1 : 0);
        }
        return 0;
    });
    EXPECT_EQ(r.out,
              "elevation type=3 required=1 multiple=0 count=0 key_desc=name prompt=old,cell,raster "
              "described=1\n"
              "output type=3 required=1 multiple=0 count=0 key_desc=name prompt=new,cell,raster "
              "described=1\n"
              "coordinates type=2 required=0 multiple=1 count=2 key_desc=east,north prompt=- "
              "described=1\n"
              "cover type=3 required=1 multiple=0 count=0 key_desc=name prompt=old,cell,raster "
              "described=1\n");
}

// A new map's whole file name is checked before any work: in a workspace
// deep in the directory tree, a name whose file's path would be too long is
// refused, while the longest legal name still fits where the path allows.
TEST(ParserWorkspace, TheNewMapsFileMustFitTheFileSystem) {
    TempDir root;
    // Grows by 201 characters at a time until it has at least 3700. Each directory name stays
    // short enough to be legal, so only the whole path is long.
    std::string deep = root.path();
    while (deep.size() < 3700) deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    ChildResult r = run_in_child([&] {
        lookout::create_workspace(deep + "/ws", "");
        // Set in the child only; the test process keeps its own environment for the second half.
        setenv("LOOKOUT_WORKSPACE", (deep + "/ws").c_str(), 1);
        // 251 characters is the longest legal name, so the name itself passes and only the length
        // of the path can cause the refusal.
        return parse(good_plus({"output=" + std::string(251, 'v')}, "output"));
    });
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is compared, as the length it reports depends on where the
    // temporary directory lies.
    EXPECT_NE(last_line(r.err).find("cannot name a map here: the path of its file would be"),
              std::string::npos)
        << last_line(r.err);

    // The same name again in an ordinary workspace, which shows that the refusal above came from
    // the depth of the directory.
    BareWorkspace ws;
    r = run_parse(good_plus({"output=" + std::string(251, 'v')}, "output"));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ParserWorkspace, CheckingANewMapNeedsAWorkspaceAndSaysHowToMakeOne) {
    ChildResult r = run_in_child([] {
        unsetenv("LOOKOUT_WORKSPACE");
        // A good line fails here because its output map has to be checked against a workspace;
        // --help, which checks no map, works without one.
        return parse(kGood);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("ERROR: LOOKOUT_WORKSPACE is not set. Make a workspace with "
                   "'lookout-ws init DIR --from FILE' and then 'export LOOKOUT_WORKSPACE=DIR'."),
        std::string::npos)
        << r.err;
}

}  // namespace
