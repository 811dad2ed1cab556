// Scratch files: unique, exclusive, private, and removed by a fatal error
// (an uncaught exception among them), by SIGINT, SIGTERM and SIGHUP, and
// (when a process was killed outright) by the next program that starts in
// the mapset.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <lookout/gis.h>
#include <lookout/workspace.h>

#include "bare_workspace.h"
#include "forked.h"

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none. So the
// tests below check the count, or use at(), before they trust an index.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// GoogleTest builds a new fixture for each test, so no test sees scratch files that another one
// left in its workspace.
class Scratch : public ::testing::Test {
protected:
    // Only forms the path. A test that puts files there itself has to create the directory first.
    std::string scratch_dir() const { return ws_.mapset_dir() + "/.scratch"; }
    BareWorkspace ws_;
};

TEST_F(Scratch, NamesAreUniqueFilesInThePrivateDirectoryOfTheMapset) {
    // A map renamed out of scratch must get a file's usual mode, not 0600.
    const mode_t previous_umask = umask(027);
    std::string a = G_tempfile();
    std::string b = G_tempfile();
    std::string c = lookout::new_scratch_file(".tif");
    EXPECT_NE(a, b);
    EXPECT_EQ(c.substr(c.size() - 4), ".tif");
    for (const std::string &path : {a, b, c}) {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(scratch_dir()));
        struct stat st;
        // lstat does not follow links, so a symbolic link to a regular file would fail the S_ISREG
        // check.
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        lookout::forget_scratch_file(path);
        fs::remove(path);
    }
    umask(previous_umask);
    struct stat dir;
    ASSERT_EQ(stat(scratch_dir().c_str(), &dir), 0);
    // Owner only, which is narrower than the 0750 that the umask of 027 would leave of 0777.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(Scratch, NeverWritesThroughAPlantedLink) {
    std::string target = ws_.dir() + "/../target";
    ChildResult r = run_in_child([&] {
        // Links at every name this process is about to try.
        for (int n = 1; n <= 100; ++n)
            symlink(
                target.c_str(),
                (scratch_dir() + "/" + std::to_string(getpid()) + "." + std::to_string(n)).c_str());
        printf("%s", G_tempfile());
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(target));
    // symlink_status looks at the name itself, so a planted link returned as the scratch file
    // fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.out))) << r.out;
}

TEST_F(Scratch, FatalErrorRunsHandlersLastFirstThenRemovesScratch) {
    ChildResult r = run_in_child([]() -> int {
        // Handlers take a void *, which a string literal does not convert to, hence writable
        // arrays. Being static, they stay valid for as long as a handler can run.
        static char first[] = "first", second[] = "second";
        auto say = [](void *what) { fprintf(stderr, "%s\n", static_cast<const char *>(what)); };
        G_add_error_handler(say, first);
        G_add_error_handler(say, second);
        std::string kept = lookout::new_scratch_file(".tif");
        printf("%s\n%s\n", G_tempfile(), G_tempfile());
        printf("%s\n", lookout::new_scratch_file(".tif").c_str());
        // As a map renamed into place: no longer scratch.
        lookout::forget_scratch_file(kept);
        // Printed last, so the parent finds it at index 3, after the three files that must be
        // gone.
        printf("%s\n", kept.c_str());
        G_fatal_error("broken after %d files", 3);
    });
    EXPECT_EQ(r.status, 1);
    // The order is part of the check: the message comes first, then the handlers in reverse order
    // of registration.
    EXPECT_EQ(r.err, "ERROR: broken after 3 files\nsecond\nfirst\n");
    std::vector<std::string> paths = lines_of(r.out);
    ASSERT_EQ(paths.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(paths[i])) << paths[i];
    EXPECT_TRUE(fs::exists(paths[3]));
}

TEST_F(Scratch, SignalsRemoveScratchAndEndTheProcessAsUsual) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ChildResult r = run_in_child([sig] {
            printf("%s\n%s\n", G_tempfile(), lookout::new_scratch_file(".tif").c_str());
            // Death by a signal does not flush stdio, so without this the parent would get no
            // paths to check.
            fflush(stdout);
            kill(getpid(), sig);
            return 0;  // not reached
        });
        // The process has to die of the signal itself. Cleaning up and then exiting with a code
        // such as 130 would hide from a shell or parent what ended it.
        EXPECT_EQ(r.signal, sig);
        std::vector<std::string> paths = lines_of(r.out);
        ASSERT_EQ(paths.size(), 2u);
        for (const std::string &path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    }
}

// An exception that nobody catches, on the main thread or another, ends the
// process as a fatal error does: one ERROR line, exit 1, no scratch left.
TEST_F(Scratch, UncaughtExceptionsEndAsFatalErrors) {
    struct Case {
        void (*fail)();
        const char *message;
    };
    // The last two cases share a message because neither offers a text: 42 is no std::exception,
    // and destroying a thread that was never joined calls std::terminate with no exception at all.
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "ERROR: Out of memory\n"},
        {[] {
             std::thread([] {
                 throw std::system_error(EAGAIN, std::generic_category(), "no thread");
             }).join();
         },
         "ERROR: The system refused a resource: no thread: Resource temporarily unavailable\n"},
        {[] { throw std::runtime_error("broken"); }, "ERROR: Cannot go on: broken\n"},
        {[] { throw 42; },
         "ERROR: Cannot go on: internal error (the program was ended without a "
         "reason)\n"},
        {[] { std::thread([] {}); },
         "ERROR: Cannot go on: internal error (the program was ended "
         "without a reason)\n"},
    };
    for (const Case &c : cases) {
        // The inner lambda is noexcept, so an exception leaving it calls std::terminate instead of
        // unwinding into a catch of the test framework.
        ChildResult r = run_in_child([&] {
            G_gisinit("lookout");
            printf("%s\n", G_tempfile());
            fflush(stdout);
            // As in main: no handler above (GoogleTest's would catch it).
            [&]() noexcept { c.fail(); }();
            return 0;
        });
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(lines_of(r.out).at(0))) << c.message;
    }
}

TEST_F(Scratch, AForkedChildLeavesItsParentsScratchAlone) {
    // Made before the fork, so the child inherits the parent's memory, with whatever it records
    // about this file, and still must not remove it.
    std::string mine = G_tempfile();
    ChildResult r = run_in_child([]() -> int { G_fatal_error("child fails"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(mine));
    lookout::forget_scratch_file(mine);
    fs::remove(mine);
}

TEST_F(Scratch, StartUpRemovesScratchOfDeadProcessesOnly) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    // Until it is reaped, an ended child still holds its process number. After this the number
    // belongs to no process.
    waitpid(dead, nullptr, 0);
    fs::create_directories(scratch_dir());
    // The three forms to be swept: number and counter, the same with an extension, and the bare
    // number.
    const std::string of_dead[] = {std::to_string(dead) + ".1", std::to_string(dead) + ".7.tif",
                                   std::to_string(dead)};
    // The first belongs to this process, which is alive while the child sweeps. The others do not
    // start with a whole process number: "12x" has digits but is not one.
    const std::string kept[] = {std::to_string(getpid()) + ".1", "notes.txt", "12x.1"};
    for (const auto &name : of_dead) std::ofstream(scratch_dir() + "/" + name);
    for (const auto &name : kept) std::ofstream(scratch_dir() + "/" + name);

    ChildResult r = run_in_child([] {
        G_gisinit("lookout");
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &name : of_dead) EXPECT_FALSE(fs::exists(scratch_dir() + "/" + name)) << name;
    for (const auto &name : kept) EXPECT_TRUE(fs::exists(scratch_dir() + "/" + name)) << name;
}

TEST(ScratchWithoutWorkspace, StartUpIsNotFatalButTheFirstScratchFileIs) {
    ChildResult r = run_in_child([] {
        // Done in the child, so the environment of the later tests is untouched.
        unsetenv("LOOKOUT_WORKSPACE");
        G_gisinit("lookout");
        fprintf(stderr, "started\n");
        G_tempfile();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix. "started" in front proves that G_gisinit returned
    // and that the error came from G_tempfile.
    EXPECT_EQ(r.err.rfind("started\nERROR: LOOKOUT_WORKSPACE is not set.", 0), 0u) << r.err;
}

}  // namespace
