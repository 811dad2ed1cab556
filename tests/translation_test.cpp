// Translated messages: with LANGUAGE=de the programs speak German, from the
// catalogues built beside them (the module's and tools' texts in one
// domain, the host's own in another), and English without it.  LANGUAGE
// over a C.UTF-8 locale needs no German locale installed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "paths.h"
#include "temp_dir.h"
#include "test_workspace.h"

using namespace lookout_test;

namespace {

struct Case {
    const char *what;
    bool module;  // lookout, else lookout-ws
    std::vector<std::string> args;
    const char *english, *german;
};

TEST(Translation, GermanWithLanguageDeEnglishWithout) {
    TestWorkspace ws(crs_wkt("EPSG:32616"));
    const TestGrid grid = {5, 5, 4100000, 500000, 10, 10};
    ws.add_fcell_map("dem", grid, std::vector<float>(25, 100.0f), true);
    TempDir tmp;

    const Case cases[] = {
        {"the module's own text, after the host's error prefix",
         true,
         {"input=dem", "output=view", "coordinates=1,2"},
         "ERROR: Specified observer coordinate is outside current region bounds. The observer is "
         "at 1.000,2.000",
         "FEHLER: Die angegebene Beobachterkoordinate liegt außerhalb der aktuellen Region. Der "
         "Beobachter steht bei 1.000,2.000"},
        {"the host's parser",
         true,
         {"input=dem", "output=view"},
         "ERROR: Required option <coordinates> is missing\n",
         "FEHLER: Die Pflichtoption <coordinates> fehlt\n"},
        {"the workspace tool",
         false,
         {"render", "dem", tmp.file("dem.png"), "observer=1,2"},
         "ERROR: The observer 1,2 is outside map <dem>",
         "FEHLER: Der Beobachter 1,2 liegt außerhalb der Karte <dem>"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const char *program = k.module ? lookout_bin() : lookout_ws_bin();
        RunResult english = run_program(program, k.args, {{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}});
        RunResult german =
            run_program(program, k.args, {{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(english.status, 1);
        EXPECT_EQ(german.status, 1);
        EXPECT_NE(english.err.find(k.english), std::string::npos) << english.err;
        EXPECT_NE(german.err.find(k.german), std::string::npos) << german.err;
    }

    // The usage the parser prints is German too.
    RunResult help =
        run_program(lookout_bin(), {"--help"}, {{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Aufruf:"), std::string::npos) << help.out;
}

}  // namespace
