/*
 * Programs that load GDAL on demand: calls through the trampolines arrive
 * with every argument, the first ones (which load the library) included, on
 * any thread; and lookout and lookout-many start without GDAL.  Each test
 * runs in a process of its own, so each makes the first calls of its
 * process.
 */
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(GdalOnDemand, FirstCallsArriveWithTheirArguments) {
    /* Variadic, with integers, a string and doubles (in vector registers,
     * counted in %al): the loading between stub and library keeps them all. */
    EXPECT_STREQ(CPLSPrintf("%d|%s|%.3f|%.1f|%ld", 42, "text", 2.5, -1.0, 1L << 40),
                 "42|text|2.500|-1.0|1099511627776");
    CPLSetConfigOption("LOOKOUT_ON_DEMAND_PROBE", "set");
    EXPECT_STREQ(CPLGetConfigOption("LOOKOUT_ON_DEMAND_PROBE", "unset"), "set");
    EXPECT_STREQ(CPLGetConfigOption("LOOKOUT_ON_DEMAND_ABSENT", "fallback"), "fallback");
}

TEST(GdalOnDemand, FirstCallsOnManyThreadsAtOnceAllArrive) {
    std::vector<std::string> got(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back(
            [&got, i] { got[i] = CPLSPrintf("%zu:%.1f", i, static_cast<double>(i) + 0.5); });
    for (std::thread &t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::to_string(i) + ":" + std::to_string(i) + ".5");
}

TEST(GdalOnDemand, ProgramsStartWithoutGdal) {
    for (const char *program : {LOOKOUT_BIN, LOOKOUT_MANY_BIN}) {
        SCOPED_TRACE(program);
        const std::string command = std::string(LOOKOUT_OBJDUMP) + " -p " + program;
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::string needed;
        char line[512];
        while (fgets(line, sizeof line, pipe.get()))
            if (std::string(line).find("NEEDED") != std::string::npos) needed += line;
        EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
        EXPECT_EQ(needed.find("libgdal"), std::string::npos) << needed;
        EXPECT_EQ(needed.find("libproj"), std::string::npos) << needed;
    }
}

}  // namespace
