// Workspaces, mapsets and maps: making a workspace, the current one from the
// environment, map names, lookup along the search path, listing and
// removing, the region, projection codes, the ellipsoid and coordinates.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lookout/gis.h>
#include <lookout/workspace.h>

#include "bare_workspace.h"
#include "crs_wkt.h"
#include "forked.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Tests here build a throw-away workspace and call the lookout and G_ functions directly in the
// test process. Calls that are expected to end the process, or that change its umask or file size
// limit, run in a forked child through run_in_child, and the parent then checks the exit status
// and stderr. Which workspace and mapset are current travels in LOOKOUT_WORKSPACE and
// LOOKOUT_MAPSET, so a setenv redirects the calls after it, and one made in a child ends with that
// child. Races are made with plain fork, and their children report through exit codes.
mode_t mode_of(const std::string &path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps the set-ID and sticky bits, so a directory with a
    // stray special bit would not equal 0700.
    return st.st_mode & 07777;
}

TEST(CreateWorkspace, LaysOutTheBaseMapset) {
    BareWorkspace ws;
    EXPECT_TRUE(fs::is_regular_file(ws.dir() + "/crs.wkt"));
    EXPECT_TRUE(fs::is_directory(ws.mapset_dir() + "/maps"));
    EXPECT_EQ(mode_of(ws.mapset_dir() + "/.scratch"), 0700u);
    EXPECT_EQ(lookout::current_mapset(), "base");
    // BareWorkspace was given no CRS here, and an unreferenced workspace reads back as an empty
    // text rather than as an error.
    EXPECT_EQ(lookout::workspace_crs_wkt(), "");
    // A region exists from the start, one cell in size, so reading it works before anything has
    // called write_region.
    Cell_head region = lookout::read_region();
    EXPECT_EQ(region.rows, 1);
    EXPECT_EQ(region.cols, 1);
}

// Directories get the mode the umask gives; only the scratch directory is
// always private.
TEST(CreateWorkspace, HonoursTheUmaskButKeepsScratchPrivate) {
    TempDir root;
    // With 022, directories come out as 0755 and files as 0644; with 077, as 0700 and 0600.
    for (mode_t mask : {022, 077}) {
        // The mask is printed in decimal, so the two directories are ws18 and ws63.
        const std::string dir = root.file("ws" + std::to_string(mask));
        // The umask belongs to the whole process, so it is changed in a child, where it cannot
        // reach the files of later tests.
        ChildResult made = run_in_child([&] {
            umask(mask);
            lookout::create_workspace(dir, "");
            // create_mapset works in the current workspace, so the variable has to name the new
            // directory before the call.
            setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
            // Status 2 stands for a false return, which keeps it apart from the 1 of a fatal
            // error.
            return lookout::create_mapset("other") ? 0 : 2;
        });
        ASSERT_EQ(made.status, 0) << made.err;
        // The empty entry is the workspace directory itself.
        for (const char *sub : {"", "/base", "/base/maps", "/other", "/other/maps"})
            EXPECT_EQ(mode_of(dir + sub), 0777u & ~mask) << sub;
        // Files start from 0666, without execute bits, before the umask is taken off.
        EXPECT_EQ(mode_of(dir + "/crs.wkt"), 0666u & ~mask);
        EXPECT_EQ(mode_of(dir + "/other/region"), 0666u & ~mask);
        EXPECT_EQ(mode_of(dir + "/base/.scratch"), 0700u);
        EXPECT_EQ(mode_of(dir + "/other/.scratch"), 0700u);
    }
}

TEST(CreateWorkspace, TakesAnEmptyDirectoryAndRefusesAFullOne) {
    BareWorkspace holder;
    // A sibling of the workspace, since a directory inside it would add to what the second half of
    // the test finds there.
    std::string empty = holder.dir() + "/../empty";
    fs::create_directory(empty);
    ChildResult made = run_in_child([&] {
        lookout::create_workspace(empty, "");
        return 0;
    });
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(empty + "/crs.wkt"));

    // The holder's own directory already has crs.wkt and a base mapset in it, so the child must
    // end in the call and not reach its return.
    ChildResult refused = run_in_child([&] {
        lookout::create_workspace(holder.dir(), "");
        return 0;
    });
    EXPECT_EQ(refused.status, 1);
    // The text is compared whole, so a second line or a trailing hint would fail the test too.
    EXPECT_EQ(refused.err,
              "ERROR: " + holder.dir() + " exists and is not empty; choose a new directory\n");
}

// A region of cols columns whose file, bounds written with 17 digits, is
// longer than kRegionFileLimit; error messages are shorter.
Cell_head long_region(int cols) {
    // rows and cols stay zero: they are derived when the region is read back, and the tests tell
    // one region from another by cols.
    Cell_head region{};
    region.north = 4050225.123456789;
    // Three rows of 0.3, whatever the number of columns.
    region.south = region.north - 3 * 0.3;
    region.west = 743895.987654321;
    region.east = region.west + cols * 0.3;
    region.ns_res = region.ew_res = 0.3;
    return region;
}
constexpr long kRegionFileLimit = 150;

// Entries of a directory whose names start with prefix.
std::vector<std::string> entries_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        // rfind with position 0 can match at the very start only, which makes it a starts-with
        // test. The iterator leaves out the entries for the directory and its parent, so the
        // prefix "." finds just the hidden names.
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

// A mapset (and a workspace) is made whole or not at all, once however many programs make it
// at the same time, and what a killed one left is cleared away.
TEST(CreateMapset, WholeOrNotAtAll) {
    BareWorkspace ws;
    // A new mapset takes its region from the current one. A long region in base therefore makes
    // the child below run into the size limit, and its 7 columns are looked for again at the end.
    lookout::write_region(long_region(7));

    ChildResult full = run_in_child([] {
        limit_file_size(kRegionFileLimit);
        lookout::create_mapset("other");
        return 0;
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
    EXPECT_FALSE(fs::exists(ws.mapset_dir("other")));
    // Neither the mapset nor a hidden directory in which it was being prepared may remain.
    EXPECT_EQ(entries_starting(ws.dir(), ".").size(), 0u);
    const std::string new_ws = ws.dir() + "/../new";
    // The WKT of EPSG:32616 is far longer than 150 bytes, so it cannot be written out under the
    // limit.
    full = run_in_child([&] {
        limit_file_size(kRegionFileLimit);
        lookout::create_workspace(new_ws, lookout_test::crs_wkt("EPSG:32616"));
        return 0;
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_FALSE(fs::exists(new_ws)) << "a failed workspace is taken back";

    // A child that has ended and been reaped supplies a pid that no running process holds. Without
    // the waitpid it would linger as a zombie and still occupy that pid.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string stale = ws.dir() + "/.new-mapset." + std::to_string(gone) + ".1";
    // The leftover has a subdirectory, so clearing it away takes a recursive removal.
    fs::create_directories(stale + "/maps");

    std::vector<pid_t> makers;
    for (int i = 0; i < 4; i++) {
        pid_t pid = fork();
        // _exit keeps the forked copy from running the destructor of ws, which would act on the
        // workspace its siblings still use. Status 0 is for the maker, 2 for one that found the
        // mapset there already.
        if (pid == 0) _exit(lookout::create_mapset("other") ? 0 : 2);
        makers.push_back(pid);
    }
    int made = 0;
    for (pid_t pid : makers) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        // Losing the race is an ordinary false return; a status of 1 would mean that a loser met a
        // fatal error.
        EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2) << WEXITSTATUS(status);
        made += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(entries_starting(ws.dir(), ".").size(), 0u);
    setenv("LOOKOUT_MAPSET", "other", 1);
    // Seven columns show that the mapset was filled from base's region and not from a default one.
    EXPECT_EQ(lookout::read_region().cols, 7);
    // Once the mapset exists, making it again returns false and does not end the process.
    EXPECT_FALSE(lookout::create_mapset("other"));
}

TEST(CurrentWorkspace, MissingOrUnsetIsFatalAndSaysHowToMakeOne) {
    // The common end of the four messages, kept apart so that each case lists just its reason.
    const std::string how =
        ". Make a workspace with 'lookout-ws init DIR --from FILE' and then "
        "'export LOOKOUT_WORKSPACE=DIR'.\n";
    // The cases go from no value, through a path that does not exist and a directory without
    // crs.wkt, to a path that is a regular file. The last two rely on /tmp and /etc/hostname being
    // there.
    struct Case {
        const char *value;  // null: unset
        std::string reason;
    } cases[] = {
        {nullptr, "LOOKOUT_WORKSPACE is not set"},
        {"/nonexistent/ws", "The workspace /nonexistent/ws (LOOKOUT_WORKSPACE) does not exist"},
        {"/tmp", "/tmp (LOOKOUT_WORKSPACE) is not a workspace: it has no crs.wkt"},
        {"/etc/hostname",
         "The workspace /etc/hostname (LOOKOUT_WORKSPACE) is a file, not a workspace directory"},
    };
    for (const Case &c : cases) {
        ChildResult r = run_in_child([&] {
            if (c.value)
                setenv("LOOKOUT_WORKSPACE", c.value, 1);
            else
                unsetenv("LOOKOUT_WORKSPACE");
            G_gisinit("lookout");  // start-up itself needs no workspace
            // The first call that needs a workspace, and so the one that must end the child with
            // status 1.
            G_mapset();
            return 0;
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: " + c.reason + how);
    }
}

TEST(CurrentWorkspace, MapsetComesFromTheEnvironmentAndMustExist) {
    BareWorkspace ws;
    // Adding a map to field makes that mapset as well, which is why G_mapset accepts it below.
    ws.add_map("x", "field");
    setenv("LOOKOUT_MAPSET", "field", 1);
    EXPECT_STREQ(G_mapset(), "field");
    EXPECT_EQ(lookout::current_mapset_dir(), ws.dir() + "/field");
    // The current mapset comes first and base after it, so a map in field hides one of the same
    // name in base.
    EXPECT_EQ(lookout::search_path(), (std::vector<std::string>{"field", "base"}));

    // The child inherits "field" and overrides it for itself; the parent's setting stays as it
    // was.
    ChildResult r = run_in_child([] {
        setenv("LOOKOUT_MAPSET", "nosuch", 1);
        G_mapset();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Mapset <nosuch> (LOOKOUT_MAPSET) does not exist"),
              std::string::npos)
        << r.err;
}

TEST(MapNames, LegalAndIllegal) {
    // The longest name whose file, with .tif, fits the 255 bytes of a file name.
    const std::string longest(251, 'a');
    for (const std::string &name :
         {std::string("dem"), std::string("a.b-c_1"), std::string("9"), longest})
        EXPECT_EQ(lookout::map_name_problem(name), "") << name;
    // The name of 252 characters makes a file name of 256 bytes with .tif, one too many. Printable
    // characters are quoted as they are, while a space or a byte outside ASCII is given in hex:
    // the accented letter in UTF-8 is two bytes, and the first, 0xc3, is the one reported.
    struct Case {
        std::string name, problem;
    } cases[] = {
        {"", "it is empty"},
        {".dem", "it starts with '.'"},
        {"..", "it starts with '.'"},
        {longest + "a", "it is longer than 251 characters"},
        {"-x", "it starts with '-', which command lines read as a flag"},
        {"a/b", "it contains the character '/'; use only letters, digits, '_', '-' and '.'"},
        {"a b", "it contains the byte 0x20; use only letters, digits, '_', '-' and '.'"},
        {"dem@base", "it contains the character '@'; use only letters, digits, '_', '-' and '.'"},
        {"d\xc3\xa9m", "it contains the byte 0xc3; use only letters, digits, '_', '-' and '.'"},
    };
    for (const Case &c : cases) EXPECT_EQ(lookout::map_name_problem(c.name), c.problem) << c.name;
}

TEST(MapNames, PathsStayInTheirMapsetAndIllegalOnesAreFatal) {
    BareWorkspace ws;
    EXPECT_EQ(lookout::map_path("dem"), ws.mapset_dir() + "/maps/dem.tif");
    EXPECT_EQ(lookout::map_path("dem@base"), ws.mapset_dir() + "/maps/dem.tif");
    // The bad part is in the map name, in the mapset, in a second '@', or in a mapset left empty
    // after the '@'.
    for (const char *name : {"../../etc/passwd", "dem@../x", "a@b@c", "dem@"}) {
        // The child prints the path it got, so that a name accepted by mistake shows up in the
        // failure message.
        ChildResult r = run_in_child([&] {
            printf("%s", lookout::map_path(name).c_str());
            return 0;
        });
        EXPECT_EQ(r.status, 1) << name << " gave " << r.out;
        EXPECT_EQ(r.err.rfind("ERROR: Illegal ", 0), 0u) << r.err;
    }
}

// Three mapsets: base holds dem and both, field holds both and own, and other holds alone. The
// double entry shows which mapset wins, and alone lies outside the search path of field.
class MapLookup : public ::testing::Test {
protected:
    void SetUp() override {
        ws_.add_map("dem");
        ws_.add_map("both");
        ws_.add_map("both", "field");
        ws_.add_map("own", "field");
        ws_.add_map("alone", "other");
    }
    BareWorkspace ws_;
};

TEST_F(MapLookup, FollowsTheSearchPathOrTheNamedMapset) {
    setenv("LOOKOUT_MAPSET", "field", 1);
    // A null or empty mapset means the search path, here field and then base. A mapset given in
    // the name or as the argument is searched by itself, so alone@other is found although it is
    // off the path. When the two disagree, as for dem@base in field, nothing is found, and illegal
    // names count as not found instead of ending the process.
    struct Case {
        const char *name, *mapset, *found;  // found null: not found
    } cases[] = {
        {"dem", "", "base"},
        {"both", "", "field"},
        {"own", nullptr, "field"},
        {"both@base", "", "base"},
        {"own@base", "", nullptr},
        {"dem", "field", nullptr},
        {"dem", "base", "base"},
        {"dem@base", "field", nullptr},
        {"alone", "", nullptr},
        {"alone@other", "", "other"},
        {"nosuch", "", nullptr},
        {"dem@nosuch", "", nullptr},
        {"../base/maps/dem", "", nullptr},
        {"dem@", "", nullptr},
        {"@base", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + (c.mapset ? c.mapset : "(null)"));
        const char *found = G_find_raster2(c.name, c.mapset);
        // The two functions must give the same answer in each case.
        const char *found1 = G_find_raster(c.name, c.mapset);
        if (c.found) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, c.found);
            EXPECT_STREQ(found1, c.found);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(found1, nullptr);
        }
    }
    // With the variable gone base is current again in the same process, so the lookup is not tied
    // to the mapset of the earlier calls.
    unsetenv("LOOKOUT_MAPSET");
    EXPECT_EQ(G_find_raster2("own", ""), nullptr);  // field is not on base's path
}

TEST_F(MapLookup, ListsTheSearchPathAndRemovesOnlyFromTheCurrentMapset) {
    setenv("LOOKOUT_MAPSET", "field", 1);
    std::vector<std::string> listed;
    for (const auto &m : lookout::list_maps()) listed.push_back(m.name + "@" + m.mapset);
    // Mapsets come in search path order with names sorted inside each. both appears twice, as
    // hidden maps are listed too, and alone is absent.
    EXPECT_EQ(listed,
              (std::vector<std::string>{"both@field", "own@field", "both@base", "dem@base"}));

    EXPECT_TRUE(lookout::remove_map("own"));
    EXPECT_FALSE(fs::exists(ws_.mapset_dir("field") + "/maps/own.tif"));
    // Removing a map that is not there returns false, unlike the fatal error for a map of another
    // mapset below.
    EXPECT_FALSE(lookout::remove_map("own"));
    // A qualified name is accepted when it names the current mapset, and base's map of the same
    // name stays.
    EXPECT_TRUE(lookout::remove_map("both@field"));
    EXPECT_TRUE(fs::exists(ws_.mapset_dir() + "/maps/both.tif"));

    // dem is on the search path but belongs to base, so the call ends the process and has to run
    // in a child.
    ChildResult r = run_in_child([] { return lookout::remove_map("dem@base") ? 0 : 2; });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("only maps of the current mapset can be removed"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(ws_.mapset_dir() + "/maps/dem.tif"));
}

TEST(Region, RoundTripsExactlyAndDerivesRowsAndColumns) {
    BareWorkspace ws(lookout_test::crs_wkt("EPSG:32616"));
    // Only bounds and resolutions are filled in; rows, cols, proj and zone stay zero, so their
    // values below must come from read_region.
    Cell_head w{};
    w.north = 4066335.123456789;
    w.south = w.north - 363 * 90.0;
    w.west = 727785.987654321;
    w.east = w.west + 345 * 90.0;
    w.ns_res = 90.0;
    w.ew_res = 90.0;
    lookout::write_region(w);
    Cell_head back = lookout::read_region();
    // The doubles are compared exactly: a file written with too few digits would shift the grid by
    // a fraction of a cell.
    EXPECT_EQ(back.north, w.north);
    EXPECT_EQ(back.south, w.south);
    EXPECT_EQ(back.east, w.east);
    EXPECT_EQ(back.west, w.west);
    EXPECT_EQ(back.rows, 363);
    EXPECT_EQ(back.cols, 345);
    // Projection and zone follow from the workspace's CRS, EPSG:32616, which is UTM zone 16 north.
    EXPECT_EQ(back.proj, PROJECTION_UTM);
    EXPECT_EQ(back.zone, 16);
}

// A process works in one region: the one it read first, or set itself,
// whatever other processes write meanwhile.
TEST(Region, OneProcessWorksInOneRegion) {
    BareWorkspace ws;
    const Cell_head small = long_region(10), large = long_region(2000);
    lookout::write_region(small);
    // The region a process has taken up is state of that process, so the check needs one that has
    // not read a region before. The codes 2, 3 and 4 tell which step failed.
    ChildResult r = run_in_child([&] {
        Cell_head seen{};
        // This first read settles the region for the rest of the process.
        G_get_window(&seen);
        // Another process sets the region.
        if (run_in_child([&] {
                lookout::write_region(large);
                return 0;
            }).status != 0)
            return 2;
        Cell_head again{};
        G_get_window(&again);
        // G_get_window still gives the 10 columns seen first, while read_region goes to the file
        // and finds the 2000 just written.
        if (again.cols != seen.cols || lookout::read_region().cols != 2000) return 3;
        // A region set by the process itself does take effect, so the next G_get_window has to
        // return 2000.
        lookout::write_region(large);
        G_get_window(&again);
        return seen.cols == 10 && again.cols == 2000 ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// The region file is replaced whole: concurrent writers and readers never
// meet half a region, a link planted where it is written is not followed,
// and a full disk leaves the region as it was and nothing beside it.
TEST(Region, ReplacedWholeNeverThroughALink) {
    BareWorkspace ws;
    const std::string region = ws.mapset_dir() + "/region";
    const Cell_head small = long_region(10), large = long_region(2000);

    const std::string victim = ws.dir() + "/../victim";
    std::ofstream(victim) << "precious\n";
    // One link lies beside the region at a name that a writer might use for its new file; the next
    // one takes the place of the region itself. A write through either would change the victim.
    fs::create_symlink(victim, region + ".new");
    lookout::write_region(small);
    fs::remove(region);
    fs::create_symlink(victim, region);
    lookout::write_region(small);
    std::ifstream in(victim);
    // The extra parentheses keep the compiler from taking this for the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious\n");
    // symlink_status does not follow links, so this holds only if the link was replaced by a file
    // of its own.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(region)));
    // The planted link has to go, because the listing at the end expects exactly three names in
    // the mapset.
    fs::remove(region + ".new");

    std::vector<pid_t> children;
    // Jobs 0 and 1 keep writing the small and the large region while job 2 reads; a width other
    // than 10 or 2000 would be a mixture of the two.
    for (int job = 0; job < 3; job++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < 300; i++) {
                if (job == 2) {
                    Cell_head back = lookout::read_region();
                    if (back.cols != 10 && back.cols != 2000) _exit(3);
                } else {
                    lookout::write_region(job == 0 ? small : large);
                }
            }
            // Without _exit the child would leave the loop and go on with the rest of the test.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "job " << pid;
    }
    // Either writer may have been the last, so the test takes note of the width it finds.
    const int cols = lookout::read_region().cols;
    EXPECT_TRUE(cols == 10 || cols == 2000) << cols;

    ChildResult full = run_in_child([&] {
        limit_file_size(kRegionFileLimit);
        // The region written is the one that is not in the file, so that a write that got through
        // would show in cols.
        lookout::write_region(cols == 10 ? large : small);
        return 0;
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err.rfind("ERROR: Cannot write " + region + ": File too large", 0), 0u)
        << full.err;
    EXPECT_EQ(lookout::read_region().cols, cols);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(ws.mapset_dir()))
        left.push_back(entry.path().filename());
    // The iterator gives entries in no fixed order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".scratch", "maps", "region"}));
    EXPECT_TRUE(fs::is_empty(ws.mapset_dir() + "/.scratch"));
}

TEST(Region, AdjustChecksBoundsAndResolutions) {
    // The arguments run north, south, east, west, then the two resolutions, so region(10, 0, 0,
    // 10, ...) has its west beyond its east.
    auto region = [](double n, double s, double e, double w, double nsres, double ewres, int proj) {
        Cell_head c{};
        c.north = n, c.south = s, c.east = e, c.west = w, c.ns_res = nsres, c.ew_res = ewres;
        c.proj = proj;
        return c;
    };
    // A NaN fails both "greater" and "not greater" tests in its own way, so it needs the check for
    // finite numbers. In the last case 1e300 / 1e-300 overflows a double to infinity, which must
    // be caught before it becomes an integer row count.
    struct Case {
        Cell_head region;
        const char *problem;
    } cases[] = {
        {region(10, 10, 10, 0, 1, 1, PROJECTION_XY), "north must be greater than south"},
        {region(10, 0, 0, 10, 1, 1, PROJECTION_XY), "east must be greater than west"},
        {region(10, 0, 10, 0, 0, 1, PROJECTION_XY), "the north-south resolution must be positive"},
        {region(10, 0, 10, 0, 1, -1, PROJECTION_XY), "the east-west resolution must be positive"},
        {region(NAN, 0, 10, 0, 1, 1, PROJECTION_XY),
         "the bounds and resolutions must be finite numbers"},
        {region(91, 0, 10, 0, 1, 1, PROJECTION_LL),
         "north and south must lie between -90 and 90 degrees"},
        {region(1e300, 0, 10, 0, 1e-300, 1, PROJECTION_XY), "the region has too many rows"},
    };
    for (Case &c : cases) {
        const char *problem = G_adjust_Cell_head(&c.region);
        ASSERT_NE(problem, nullptr) << c.problem;
        EXPECT_STREQ(problem, c.problem);
    }
    // 100 wide at 30: three whole columns of 33.33.
    Cell_head c = region(50, 0, 100, 0, 10, 30, PROJECTION_XY);
    // Null means accepted, and the region is changed in place: 50 / 10 gives 5 rows, and 100 / 30
    // = 3.33 is rounded to 3 columns.
    EXPECT_EQ(G_adjust_Cell_head(&c), nullptr);
    EXPECT_EQ(c.rows, 5);
    EXPECT_EQ(c.cols, 3);
    EXPECT_DOUBLE_EQ(c.ew_res, 100.0 / 3);
}

TEST(Region, NoRegionIsFatalWithAHint) {
    BareWorkspace ws;
    // BareWorkspace comes with a region, so the unset state has to be made by deleting the file.
    fs::remove(ws.mapset_dir() + "/region");
    ChildResult r = run_in_child([] {
        Cell_head w;
        G_get_window(&w);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: The current region is not set", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("lookout-ws region"), std::string::npos) << r.err;
}

TEST(Projection, CodesZonesAndEllipsoids) {
    // The zone carries no sign for the hemisphere: EPSG:32733 lies in the south and still gives
    // 33. EPSG:3857 and EPSG:27700 are projected but not UTM, so they have zone 0 and still have
    // an ellipsoid.
    struct Case {
        std::string crs;  // empty: unreferenced
        int code, zone;
        double a, e2;
    } cases[] = {
        {"", PROJECTION_XY, 0, 0.0, 0.0},
        {"EPSG:32616", PROJECTION_UTM, 16, 6378137.0, 0.00669437999014},
        {"EPSG:32733", PROJECTION_UTM, 33, 6378137.0, 0.00669437999014},
        {"EPSG:4326", PROJECTION_LL, 0, 6378137.0, 0.00669437999014},
        {"EPSG:3857", PROJECTION_OTHER, 0, 6378137.0, 0.00669437999014},
        {"EPSG:27700", PROJECTION_OTHER, 0, 6377563.396, 0.00667053999999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.crs.empty() ? "unreferenced" : c.crs);
        BareWorkspace ws(c.crs.empty() ? "" : lookout_test::crs_wkt(c.crs));
        EXPECT_EQ(G_projection(), c.code);
        EXPECT_EQ(G_zone(), c.zone);
        // The starting values of -1 show that the outputs are written even for an unreferenced
        // workspace, where both must become 0 and the return value is 0.
        double a = -1.0, e2 = -1.0;
        EXPECT_EQ(G_get_ellipsoid_parameters(&a, &e2), c.crs.empty() ? 0 : 1);
        EXPECT_NEAR(a, c.a, 1e-6);
        // The expected figures are rounded, hence a tolerance and not equality.
        EXPECT_NEAR(e2, c.e2, 1e-12);
    }
}

// The host reads the WKT2 it writes itself and leaves other texts to PROJ:
// both must give what GDAL's spatial reference says of the same system, to
// the last bit.
TEST(Projection, FactsAgreeWithGdalInEitherWktVersion) {
    // The last two tmerc entries differ in lon_0 alone: 9 is the central meridian of UTM zone 32
    // (6 * 32 - 183), while 10 is that of no zone.
    const char *definitions[] = {
        "EPSG:4326",
        "EPSG:4269",
        "EPSG:4035",
        "EPSG:32601",
        "EPSG:32660",
        "EPSG:32716",
        "EPSG:26916",
        "EPSG:25832",
        "EPSG:3857",
        "EPSG:27700",
        "EPSG:2056",
        "EPSG:3035",
        "EPSG:32632+5773",
        "+proj=utm +zone=33 +south +ellps=intl +towgs84=1,2,3 +units=m",
        "+proj=utm +zone=33 +units=ft",
        "+proj=longlat +R=6371000",
        "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80",
        "+proj=tmerc +lat_0=0 +lon_0=10 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80",
        "LOCAL_CS[\"site grid\",UNIT[\"metre\",1]]"};
    for (const char *definition : definitions) {
        OGRSpatialReference srs;
        ASSERT_EQ(srs.SetFromUserInput(definition), OGRERR_NONE) << definition;
        int north = 0;
        const int zone = srs.GetUTMZone(&north);
        // The order matters: local and geographic systems are settled first, and a zone of 0 from
        // GetUTMZone then means projected but not UTM.
        const int code = srs.IsLocal()        ? PROJECTION_XY
                         : srs.IsGeographic() ? PROJECTION_LL
                         : zone != 0          ? PROJECTION_UTM
                                              : PROJECTION_OTHER;
        for (const char *format : {"FORMAT=WKT1", "FORMAT=WKT2"}) {
            SCOPED_TRACE(std::string(definition) + " " + format);
            char *wkt = nullptr;
            const char *const options[] = {format, nullptr};
            ASSERT_EQ(srs.exportToWkt(&wkt, options), OGRERR_NONE);
            BareWorkspace ws(wkt);
            // exportToWkt hands its buffer to the caller, who has to free it with CPLFree.
            CPLFree(wkt);
            EXPECT_EQ(G_projection(), code);
            EXPECT_EQ(G_zone(), zone);
            double a = -1.0, e2 = -1.0;
            const bool earth = code != PROJECTION_XY;
            EXPECT_EQ(G_get_ellipsoid_parameters(&a, &e2), earth ? 1 : 0);
            if (!earth) continue;
            // Exact equality is meant here, unlike the tolerance in the test above.
            EXPECT_EQ(a, srs.GetSemiMajor());
            EXPECT_EQ(e2, srs.GetSquaredEccentricity());
        }
    }
}

TEST(Coordinates, ProjectedAreStrictDecimals) {
    // nan, -inf, 0x10 and a leading blank are forms that strtod takes, so they guard against
    // relying on it alone. An exponent without digits and a decimal comma are refused as well.
    struct Case {
        const char *text;
        int ok;
        double value;
    } cases[] = {
        {"743895", 1, 743895.0},
        {"-12.5e2", 1, -1250.0},
        {"+.5", 1, 0.5},
        {"7.", 1, 7.0},
        {"1.5x", 0, 0},
        {"", 0, 0},
        {"nan", 0, 0},
        {"-inf", 0, 0},
        {" 1", 0, 0},
        {"1 ", 0, 0},
        {"0x10", 0, 0},
        {"1e", 0, 0},
        {"12:30:00E", 0, 0},
        {"1,5", 0, 0},
        {".", 0, 0},
        {"--1", 0, 0},
    };
    for (const Case &c : cases) {
        // A refused text must leave the output untouched, which -99 makes visible.
        double e = -99.0, n = -99.0;
        EXPECT_EQ(G_scan_easting(c.text, &e, PROJECTION_UTM), c.ok) << c.text;
        EXPECT_EQ(G_scan_northing(c.text, &n, PROJECTION_OTHER), c.ok) << c.text;
        EXPECT_EQ(e, c.ok ? c.value : -99.0) << c.text;
        EXPECT_EQ(n, c.ok ? c.value : -99.0) << c.text;
    }
}

TEST(Coordinates, LatitudeLongitudeTakeDegreesMinutesSeconds) {
    // 45:15:36S is 45 + 15/60 + 36/3600 = 45.26, negative for the south. Minutes and seconds have
    // to stay below 60, a value with colons needs its hemisphere letter, and the letter must suit
    // the axis. A minus sign together with a letter is refused.
    struct Case {
        const char *text;
        bool easting;  // else northing
        int ok;
        double value;
    } cases[] = {
        {"12:30:00W", true, 1, -12.5},
        {"12:30E", true, 1, 12.5},
        {"12.25w", true, 1, -12.25},
        {"-12.25", true, 1, -12.25},
        {"45:15:36S", false, 1, -45.26},
        {"0:0:0.5N", false, 1, 0.5 / 3600},
        {"12:30:00", true, 0, 0},
        {"12:30:00N", true, 0, 0},
        {"12:60:00E", true, 0, 0},
        {"12:30:60E", true, 0, 0},
        {"181:00:00E", true, 0, 0},
        {"91N", false, 0, 0},
        {"-12:30:00W", true, 0, 0},
        {"12:-30:00E", true, 0, 0},
        {"-91", false, 0, 0},
        {"12::00E", true, 0, 0},
        {"W", true, 0, 0},
        {"12:30:00EW", true, 0, 0},
    };
    for (const Case &c : cases) {
        double v = -99.0;
        int ok = c.easting ? G_scan_easting(c.text, &v, PROJECTION_LL)
                           : G_scan_northing(c.text, &v, PROJECTION_LL);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok)
            EXPECT_NEAR(v, c.value, 1e-12) << c.text;
        else
            EXPECT_EQ(v, -99.0) << c.text;
    }
}

}  // namespace
