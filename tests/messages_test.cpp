// Messages, progress and memory: what --quiet and --verbose keep, debug
// levels, progress lines in a log and on a terminal, and running out of
// memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <lookout/gis.h>

#include "forked.h"

namespace {

// Starts up, parses only the given common flags, then says one of each.
int say_everything(std::vector<std::string> flags) {
    G_gisinit("lookout");
    flags.insert(flags.begin(), "lookout");
    std::vector<char *> argv;
    for (auto &f : flags) argv.push_back(f.data());
    if (G_parser(static_cast<int>(argv.size()), argv.data()) != 0) return 1;
    G_message("plain %d", 1);
    G_verbose_message("verbose");
    G_warning("careful");
    G_debug(1, "debug one");
    G_debug(3, "radius: %f", 6370997.0);
    G_debug(4, "debug four");
    // The first call shows where progress starts (25%), then each step of 50.
    for (int sector = 1; sector <= 4; ++sector) G_percent(sector, 4, 50);
    return 0;
}

TEST(Messages, VerbosityDecidesWhatIsShown) {
    struct Case {
        std::vector<std::string> flags;
        std::string err;
    } cases[] = {
        {{}, "plain 1\nWARNING: careful\n25%\n50%\n100%\n"},
        {{"--verbose"}, "plain 1\nverbose\nWARNING: careful\n25%\n50%\n100%\n"},
        {{"--quiet"}, "WARNING: careful\n"},
    };
    for (const Case &c : cases) {
        ChildResult r = run_in_child([&] {
            unsetenv("LOOKOUT_DEBUG");
            return say_everything(c.flags);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err) << (c.flags.empty() ? "default" : c.flags[0]);
    }
}

TEST(Messages, DebugLinesUpToTheLevelOfLookoutDebug) {
    ChildResult r = run_in_child([] {
        setenv("LOOKOUT_DEBUG", "3", 1);
        return say_everything({"--quiet"});
    });
    EXPECT_EQ(r.err, "WARNING: careful\nD1/3: debug one\nD3/3: radius: 6370997.000000\n");
}

TEST(Progress, OneLinePerStepPassedInALog) {
    ChildResult r = run_in_child([] {
        // As the sweep reports its sixteen sectors, and a second report after it.
        for (int sector = 1; sector <= 16; ++sector) G_percent(sector, 16, 5);
        for (int row = 0; row <= 1000; ++row) G_percent(row, 1000, 25);
        return 0;
    });
    EXPECT_EQ(r.err,
              "6%\n12%\n18%\n25%\n31%\n37%\n43%\n50%\n56%\n62%\n68%\n75%\n81%\n87%\n93%\n100%\n"
              "0%\n25%\n50%\n75%\n100%\n");
}

TEST(Progress, RewritesOneLineOnATerminal) {
    ChildResult r = run_in_child([] {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return 2;
        dup2(slave, STDERR_FILENO);
        for (int i = 0; i <= 4; ++i) G_percent(i, 4, 25);
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buf[256];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            fwrite(buf, 1, static_cast<size_t>(n), stdout);
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    // The terminal turns the closing newline into \r\n.
    EXPECT_EQ(r.out, "\r   0%\r  25%\r  50%\r  75%\r 100%\r\n");
}

TEST(Memory, RunningOutIsFatalAndNamesTheCaller) {
    ChildResult r = run_in_child([]() -> int {
        G_malloc(SIZE_MAX / 2);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: Out of memory: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("messages_test.cpp:"), std::string::npos) << r.err;
}

}  // namespace
