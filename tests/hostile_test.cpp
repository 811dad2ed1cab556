// Hostile use, case by case.  Every row is a real command (or a pair of
// them at once) against a real workspace, and every row is checked the same
// way: its exit status and message, no death by a signal it was not sent,
// no scratch file left behind, and no file of the workspace that appeared
// or changed unless the row allows it (maps whole if they did).  The rows:
// mistakes and exhausted resources; files written outside the workspace
// (devices, links onto inputs and maps, full disks, writers at once,
// interrupted writers); kills (SIGINT, SIGTERM, SIGHUP, SIGKILL) at several
// moments of runs that take about a second; pairs of commands.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lookout/workspace.h>

#include "file_looks.h"
#include "forked.h"
#include "fractal_terrain.h"
#include "paths.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::ProgramRun;
using lookout_test::RunResult;
using lookout_test::StartedProgram;

using lookout_test::bytes_of;
using lookout_test::changes;
using lookout_test::differences;
using lookout_test::Files;
using lookout_test::files_of;
using lookout_test::one_error_line;
using lookout_test::row_name;

namespace {

// The bundled DEM is the region of mapset base, with its summit for the
// observer.  The big grid, 401 x 401 fractal cells, is the region of
// mapset big: the reference engine takes about a second on it.
constexpr char kObserver[] = "coordinates=743895,4050225";
constexpr int kBigCells = 401;
constexpr char kBigObserver[] = "coordinates=702005,4097995";
constexpr char kBigMapset[] = "big";

// A command: "lookout", "lookout-many" or "lookout-ws" and its arguments,
// where "TMP/" stands for the test's own directory and "WS/" for the
// workspace's, its environment
// beyond the test's workspace (an empty value unsets), and its limits.
struct Command {
    std::vector<std::string> line;
    std::map<std::string, std::string> env = {};
    long file_size_limit = -1;
    long stack_size_limit = -1;
};

std::string joined(const std::set<std::string> &paths) {
    std::string text;
    for (const std::string &path : paths) text += " " + path;
    return text.empty() ? " (none)" : text;
}

// Whether pid has ended, without collecting it.
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// pid's children, their children and so on.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> all;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (long child; in >> child;) {
        all.push_back(static_cast<pid_t>(child));
        for (pid_t grandchild : descendants(static_cast<pid_t>(child))) all.push_back(grandchild);
    }
    return all;
}

bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Whether, within ten seconds, no process holds the lock of any directory
// in dir (each is taken and let go again).
bool locks_released(const std::string &dir) {
    for (int i = 0; i < 1000; ++i) {
        bool held = false;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue; /* removed meanwhile */
            held = held || flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
        }
        if (!held) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Hostile : public ::testing::Test {
public:
    Hostile() : ws_(lookout_test::crs_wkt("EPSG:32616")) {
        run_tmp_ = tmp_.file("runtmp");
        fs::create_directory(run_tmp_);
        ws_.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "dem", true);
        // The big grid in a mapset of its own, with its grid for region; as
        // a file too, for lookout-ws run.
        lookout_test::TestGrid grid{kBigCells, kBigCells, 4100000.0, 700000.0, 10.0, 10.0};
        setenv("LOOKOUT_MAPSET", kBigMapset, 1);
        lookout::create_mapset(kBigMapset);
        ws_.add_fcell_map("big", grid, lookout::fractal_terrain(kBigCells, kBigCells, 5, 0.5, 600),
                          true);
        fs::copy_file(lookout::map_path("big"), big_file());
        unsetenv("LOOKOUT_MAPSET");
        // Earlier results, for runs that replace them.
        EXPECT_EQ(run({{"lookout", "input=dem", "output=earlier", kObserver}}).status, 0);
        EXPECT_EQ(run({{"lookout", "input=big", "output=earlier", kBigObserver},
                       {{"LOOKOUT_MAPSET", kBigMapset}}})
                      .status,
                  0);
    }

    ProgramRun program_run(const Command &command) const {
        ProgramRun p;
        const std::string &program = command.line.at(0);
        p.program = program == "lookout"        ? lookout_bin()
                    : program == "lookout-many" ? lookout_many_bin()
                                                : lookout_ws_bin();
        for (auto arg = command.line.begin() + 1; arg != command.line.end(); ++arg)
            p.args.push_back(std::regex_replace(
                std::regex_replace(*arg, std::regex("^(.*=)?TMP/"), "$1" + tmp_.path() + "/"),
                std::regex("^(.*=)?WS/"), "$1" + ws_.dir() + "/"));
        p.env = {{"LOOKOUT_WORKSPACE", ws_.dir()}, {"LOOKOUT_MAPSET", ""}, {"TMPDIR", run_tmp_}};
        for (const auto &[key, value] : command.env) p.env[key] = value;
        p.file_size_limit = command.file_size_limit;
        p.stack_size_limit = command.stack_size_limit;
        return p;
    }

    RunResult run(const Command &command) const {
        return StartedProgram(program_run(command)).wait();
    }

    Files workspace_files() const { return files_of(ws_.dir()); }

    // What a command may have changed in the workspace: only the files
    // allowed, each map among them whole, and no scratch file.
    void expect_only(const Files &before, const std::set<std::string> &allowed) const {
        std::set<std::string> changed = differences(before, workspace_files());
        std::set<std::string> unexpected;
        for (const std::string &path : changed)
            if (!allowed.count(path)) unexpected.insert(path);
        EXPECT_TRUE(unexpected.empty()) << "appeared, went or changed:" << joined(unexpected);
        for (const std::string &path : changed) {
            fs::path file(path);
            if (file.extension() != ".tif" || !fs::exists(ws_.dir() + "/" + path)) continue;
            const std::string map = file.stem().string() + "@" + file.begin()->string();
            EXPECT_NO_THROW(ws_.read_map(map)) << map << " is not whole";
        }
    }

    std::string big_file() const { return tmp_.file("big.tif"); }

    // Observers on the bundled DEM for lookout-many, in TMP/points.csv.
    void write_points() const {
        std::ofstream(tmp_.file("points.csv")) << "x,y,name\n743895,4050225,summit\n"
                                                  "744895,4051225,slope\n";
    }

    // A raster file of 10^6 x 10^6 cells that takes a few bytes: strips of
    // 10^5 rows, none written.
    void write_huge_file() const {
        GDALAllRegister();
        const char *options[] = {"SPARSE_OK=YES", "BIGTIFF=YES", "BLOCKYSIZE=100000", nullptr};
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            tmp_.file("huge.tif").c_str(), 1000000, 1000000, 1, GDT_Float32,
            const_cast<char **>(options)));
        ASSERT_TRUE(ds);
        double transform[6] = {700000.0, 1.0, 0.0, 4100000.0, 0.0, -1.0};
        ds->SetGeoTransform(transform);
        ds->SetProjection(lookout_test::crs_wkt("EPSG:32616").c_str());
    }

    TempDir tmp_;
    std::string run_tmp_;
    lookout_test::TestWorkspace ws_;
};

// ---- Mistakes and exhausted resources: one command each.

struct Row {
    const char *what;
    Command command;
    int status;
    const char *message;              // searched in the ERROR line, or in stderr
    std::set<std::string> changes{};  // workspace files that may appear or change
    std::function<void(const Hostile &)> before{};
    std::set<std::string> outside{};  // files of the test's own directory that may
};

const std::string kDem = "input=dem", kView = "output=view";
constexpr long kNoThread = 1L << 40;  // a stack no thread can have

void make_fifo(const Hostile &h) { ASSERT_EQ(mkfifo(h.tmp_.file("fifo").c_str(), 0666), 0); }

// A character device like /dev/null where the system lets the test make
// one (as root), else a FIFO: neither may ever become a file.  (A writer
// that opened a FIFO would wait for a reader for good.)
void make_device(const Hostile &h) {
    const std::string path = h.tmp_.file("device");
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    }
}

// An earlier result beside the test, for outputs that must not replace it.
void write_earlier_out(const Hostile &h) { std::ofstream(h.tmp_.file("out.tif")) << "earlier\n"; }

// The pairs options of lookout-many on the bundled DEM.
Command many_pairs(const std::string &pairs) {
    return {{"lookout-many", kDem, "points=TMP/points.csv", "output=seen", "pairs=" + pairs,
             "--overwrite"}};
}

const Row kRows[] = {
    {"no thread to be had for the fast engine",
     {{"lookout", kDem, kView, kObserver}, {}, -1, kNoThread},
     1,
     "Cannot start .*threads"},
    {"no thread to be had for the reference engine, which needs none",
     {{"lookout", kDem, kView, kObserver}, {{"LOOKOUT_ENGINE", "reference"}}, -1, kNoThread},
     0,
     "",
     {"base/maps/view.tif"}},
    {"no thread to be had for an import, which can do without",
     {{"lookout-ws", "import", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
       "name=copy"},
      {},
      -1,
      kNoThread},
     0,
     "",
     {"base/maps/copy.tif"}},
    {"scratch stores larger than any disk",
     {{"lookout", kDem, kView, kObserver}, {{"LOOKOUT_ENGINE", "reference"}}},
     1,
     "Segment store: a store of 1000000 x 1000000 values of 4 bytes needs 3.6 TiB of disk, but "
     "only .* is free in ",
     {},
     [](const Hostile &h) {
         ASSERT_EQ(h.run({{"lookout-ws", "region", "n=4100000", "s=3100000", "e=1730890",
                           "w=730890", "res=1"}})
                       .status,
                   0);
     }},
    {"a full disk while the result replaces a map",
     {{"lookout", kDem, "output=earlier", kObserver, "--overwrite"}, {}, 12000},
     1,
     "raster map <earlier>: File too large$"},
    {"a full disk while the scratch stores fill",
     {{"lookout", kDem, "output=earlier", kObserver, "--overwrite"},
      {{"LOOKOUT_ENGINE", "reference"}},
      100000},
     1,
     "Segment store: cannot .*: File too large"},
    {"a full disk while a map is imported over another",
     {{"lookout-ws", "import", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
       "name=earlier", "--overwrite"},
      {},
      20000},
     1,
     "raster map <earlier>: File too large$"},
    {"an eye elevation the engine cannot hold",
     {{"lookout", kDem, kView, kObserver, "obs_elev=3e9"}},
     1,
     "obs_elev=3e9 is beyond"},
    {"an engine that does not exist",
     {{"lookout", kDem, kView, kObserver}, {{"LOOKOUT_ENGINE", "bogus"}}},
     1,
     "LOOKOUT_ENGINE must be"},
    {"a workspace that is a file",
     {{"lookout-ws", "list"},
      {{"LOOKOUT_WORKSPACE", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"}}},
     1,
     "is a file, not a workspace directory"},
    {"a new map named like a flag",
     {{"lookout", kDem, "output=-x", kObserver}},
     1,
     "<-x> is not a legal map name: it starts with '-'"},
    {"a new map's name too long for a file",
     {{"lookout", kDem, "output=" + std::string(252, 'a'), kObserver}},
     1,
     "is not a legal map name: it is longer than 251 characters"},
    {"a map named like a flag, removed after --",
     {{"lookout-ws", "remove", "--", "-x"}},
     0,
     "",
     {"base/maps/-x.tif"},
     [](const Hostile &h) {
         fs::copy_file(lookout::map_path("earlier"), h.ws_.dir() + "/base/maps/-x.tif");
     }},
    {"a run onto its own input",
     {{"lookout-ws", "run", "INPUT", "INPUT", kBigObserver}},
     1,
     "is the input file"},
    {"an export onto a full disk",
     {{"lookout-ws", "export", "dem", "OUT"}, {}, 4000},
     1,
     "Cannot export raster map <dem> to <.*/out.tif>: File too large$"},
    {"a damaged map",
     {{"lookout", "input=damaged", kView, kObserver}},
     1,
     "file .*/base/maps/damaged.tif is damaged or truncated",
     {},
     [](const Hostile &h) {
         std::ifstream in(lookout::map_path("dem"), std::ios::binary);
         std::string head(3000, '\0');
         in.read(head.data(), static_cast<std::streamsize>(head.size()));
         std::ofstream(h.ws_.dir() + "/base/maps/damaged.tif", std::ios::binary) << head;
     }},
    {"an import larger than the disk",
     {{"lookout-ws", "import", "HUGE"}},
     1,
     "has 1000000 x 1000000 cells, which as a map may take up to 3.6 TiB; only .* free"},
    {"an export onto a FIFO",
     {{"lookout-ws", "export", "dem", "TMP/fifo"}},
     1,
     "'.*/fifo' is not a regular file \\(a device, a FIFO or a socket\\), which is never "
     "replaced",
     {},
     make_fifo},
    {"a run's result onto a device",
     {{"lookout-ws", "run", "INPUT", "TMP/device", kBigObserver}},
     1,
     "run: '.*/device' is not a regular file",
     {},
     make_device},
    {"a run's picture onto a device",
     {{"lookout-ws", "run", "INPUT", "OUT", kBigObserver, "render=TMP/device.png"}},
     1,
     "run: '.*/device.png' is not a regular file",
     {},
     [](const Hostile &h) {
         fs::path device = h.tmp_.file("device.png");
         make_device(h);
         fs::rename(h.tmp_.file("device"), device);
     }},
    {"a pairs table onto a device",
     many_pairs("TMP/device"),
     1,
     "'.*/device' is not a regular file",
     {},
     [](const Hostile &h) {
         h.write_points();
         make_device(h);
     }},
    {"an export through a link onto another map",
     {{"lookout-ws", "export", "dem", "TMP/link.tif"}},
     1,
     "'.*/link.tif' is inside the mapset .*/base of a workspace, where only maps go",
     {},
     [](const Hostile &h) {
         fs::create_symlink(lookout::map_path("earlier"), h.tmp_.file("link.tif"));
     }},
    {"an export onto a map's own file",
     {{"lookout-ws", "export", "dem", "WS/big/maps/earlier.tif"}},
     1,
     "is inside the mapset .*/big of a workspace"},
    {"an export onto the workspace's coordinate system",
     {{"lookout-ws", "export", "dem", "WS/crs.wkt"}},
     1,
     "is a file of the workspace"},
    {"an export into a mapset of another workspace",
     {{"lookout-ws", "export", "dem", "TMP/other/base/maps/copy.tif"}},
     1,
     "is inside the mapset .*/other/base of a workspace",
     {},
     [](const Hostile &h) {
         ASSERT_EQ(h.run({{"lookout-ws", "init", h.tmp_.file("other"), "--from",
                           std::string(lookout_data_dir()) + "/jacksboro_utm16.tif"}})
                       .status,
                   0);
     }},
    {"a run's world file through a link onto its DEM",
     {{"lookout-ws", "run", "INPUT", "OUT", kBigObserver, "render=TMP/picture.png"}},
     1,
     "run: '.*/picture.pgw' is the input file '.*/big.tif' itself",
     {},
     [](const Hostile &h) { fs::create_symlink(h.big_file(), h.tmp_.file("picture.pgw")); }},
    {"a run's picture through a link onto its result",
     {{"lookout-ws", "run", "INPUT", "OUT", kBigObserver, "render=TMP/picture.png"}},
     1,
     "run: '.*/out.tif' and '.*/picture.png' are the same file",
     {},
     [](const Hostile &h) {
         write_earlier_out(h);
         fs::create_symlink(h.tmp_.file("out.tif"), h.tmp_.file("picture.png"));
     }},
    {"a run's result named as its picture's world file",
     {{"lookout-ws", "run", "INPUT", "TMP/view.pgw", "format=GTiff", kBigObserver,
       "render=TMP/view.png"}},
     1,
     "run: '.*/view.pgw' would be written twice"},
    {"a pairs table onto its own points file",
     many_pairs("TMP/points.csv"),
     1,
     "'.*/points.csv' is the input file '.*/points.csv' itself",
     {},
     [](const Hostile &h) { h.write_points(); }},
    {"a pairs table onto a map's file",
     many_pairs("WS/base/maps/earlier.tif"),
     1,
     "is inside the mapset .*/base of a workspace",
     {},
     [](const Hostile &h) { h.write_points(); }},
    {"a picture through a link onto a map",
     {{"lookout-ws", "render", "earlier", "TMP/picture.png"}},
     1,
     "is inside the mapset .*/base of a workspace",
     {},
     [](const Hostile &h) {
         fs::create_symlink(lookout::map_path("dem"), h.tmp_.file("picture.png"));
     }},
    {"a link planted where the region is written",
     {{"lookout-ws", "region", "res=180"}},
     0,
     "",
     {"base/region"},
     [](const Hostile &h) {
         fs::create_symlink(h.tmp_.file("target"), h.ws_.dir() + "/base/region.new");
         std::ofstream(h.tmp_.file("target")) << "kept\n";
     }},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

class HostileCommand : public Hostile, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileCommand, EndsCleanly) {
    const Row &row = GetParam();
    if (row.before) row.before(*this);
    write_huge_file();
    const Files before = workspace_files(), before_outside = files_of(tmp_.path());
    // Files of the test's own directory, by the names the rows give them.
    Command command = row.command;
    for (std::string &arg : command.line) {
        if (arg == "INPUT") arg = big_file();
        if (arg == "OUT") arg = tmp_.file("out.tif");
        if (arg == "HUGE") arg = tmp_.file("huge.tif");
    }
    RunResult r = run(command);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 1)
        EXPECT_TRUE(one_error_line(r.err, row.message));
    else
        EXPECT_TRUE(std::regex_search(r.err, std::regex(row.message))) << r.err;
    expect_only(before, row.changes);
    std::set<std::string> outside = differences(before_outside, files_of(tmp_.path()));
    for (const std::string &path : row.outside) outside.erase(path);
    EXPECT_TRUE(outside.empty()) << "appeared, went or changed beside the workspace:"
                                 << joined(outside);
    if (fs::exists(tmp_.file("target"))) {
        std::ifstream target(tmp_.file("target"));
        std::string text;
        std::getline(target, text);
        EXPECT_EQ(text, "kept") << "written through the planted link";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileCommand, ::testing::ValuesIn(kRows), row_name<Row>);

// ---- Full disks: the disk of an output file, or the workspace's, a small
// one filled up.

struct FullDisk {
    const char *what;
    Command command;  // "DISK/" stands for the full disk
    bool workspace;   // the workspace is on the full disk, copied there
    long room;        // bytes left free
    const char *message;
    const char *earlier;  // a file on the disk that must stay as it was
};

const FullDisk kFullDisks[] = {
    {"an export",
     {{"lookout-ws", "export", "dem", "DISK/out.tif"}},
     false,
     0,
     "Cannot export raster map <dem> to <.*/out.tif>: No space left on device$",
     "out.tif"},
    {"a run's result",
     {{"lookout-ws", "run", "INPUT", "DISK/out.tif", kBigObserver}},
     false,
     0,
     "Cannot write .*/out.tif: No space left on device$",
     "out.tif"},
    {"a pairs table",
     {{"lookout-many", kDem, "points=TMP/points.csv", "output=seen", "pairs=DISK/pairs.csv",
       "--overwrite"}},
     false,
     0,
     "Cannot write the pairs table .*/pairs.csv: No space left on device$",
     "pairs.csv"},
    {"a picture",
     {{"lookout-ws", "render", "dem", "DISK/picture.png"}},
     false,
     0,
     "No space left on device$",
     "picture.png"},
    {"a result replacing a map, at its first bytes",
     {{"lookout", kDem, "output=earlier", kObserver, "--overwrite"}},
     true,
     0,
     "raster map <earlier>: No space left on device$",
     "ws/base/maps/earlier.tif"},
    {"a result replacing a map, amid its tiles",
     {{"lookout", kDem, "output=earlier", kObserver, "--overwrite"}},
     true,
     8192,
     "raster map <earlier>: No space left on device$",
     "ws/base/maps/earlier.tif"},
};

void PrintTo(const FullDisk &row, std::ostream *os) { *os << row.what; }

class OntoAFullDisk : public Hostile, public ::testing::WithParamInterface<FullDisk> {};

// Fills the file system of dir but for room bytes.
bool fill_disk(const std::string &dir, long room) {
    const std::string filler = dir + "/filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    out.close();
    // What the stream had not yet written when it failed.
    const auto size = static_cast<long>(fs::file_size(filler));
    return truncate(filler.c_str(), std::max(0L, size - room)) == 0;
}

// The command fails naming the system's reason; the earlier file, the
// workspace and the disk are as they were: no half file, no temporary.
TEST_P(OntoAFullDisk, SaysSoAndLeavesTheEarlierFile) {
    const FullDisk &row = GetParam();
    if (!lookout_test::small_disks_work()) GTEST_SKIP() << "no tmpfs can be mounted here";
    write_points();
    const std::string disk = tmp_.file("disk"), err_file = tmp_.file("err.txt");
    fs::create_directory(disk);
    // The checks are made in the child that has the disk mounted; it says
    // what is wrong on its stdout and exits with the command's status.
    ChildResult r = run_in_child([&] {
        if (!lookout_test::mount_small_disk(disk, 16 << 20)) return 100;
        Command command = row.command;
        std::string ws = ws_.dir();
        if (row.workspace) {
            ws = disk + "/ws";
            fs::copy(ws_.dir(), ws, fs::copy_options::recursive);
            command.env["LOOKOUT_WORKSPACE"] = ws;
        } else {
            std::ofstream(disk + "/" + row.earlier) << "earlier\n";
        }
        for (std::string &arg : command.line) {
            if (arg == "INPUT") arg = big_file();
            arg = std::regex_replace(arg, std::regex("^(.*=)?DISK/"), "$1" + disk + "/");
        }
        if (!fill_disk(disk, row.room)) return 101;
        const Files before = files_of(disk);
        RunResult result = StartedProgram(program_run(command)).wait();
        std::ofstream(err_file) << result.err;
        std::set<std::string> changed = differences(before, files_of(disk));
        if (!changed.empty()) std::printf("changed on the disk:%s\n", joined(changed).c_str());
        return result.signal ? 102 : result.status;
    });
    ASSERT_NE(r.status, 100) << "the small disk could not be mounted";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(one_error_line(bytes_of(err_file), row.message));
    EXPECT_TRUE(fs::is_empty(run_tmp_));
}

INSTANTIATE_TEST_SUITE_P(Outputs, OntoAFullDisk, ::testing::ValuesIn(kFullDisks),
                         row_name<FullDisk>);

// ---- Writers of one file at once: it ends as one writer's whole file.

TEST_F(Hostile, WritersOfOneFileLeaveOneWholeFile) {
    struct Writers {
        const char *what;
        std::vector<std::string> first, second;  // lookout-ws commands; "TARGET": the file
    };
    const Writers writers[] = {
        {"two pictures", {"render", "dem", "TARGET"}, {"render", "earlier", "TARGET"}},
    };
    for (const Writers &w : writers) {
        SCOPED_TRACE(w.what);
        const std::string dir = tmp_.file(std::string("writers_") + w.what);
        fs::create_directory(dir);
        auto command = [&](std::vector<std::string> words, const std::string &target) {
            for (std::string &word : words)
                if (word == "TARGET") word = target;
            words.insert(words.begin(), "lookout-ws");
            return Command{words};
        };
        // What each writes alone.
        std::vector<Files> alone;
        for (const auto *words : {&w.first, &w.second}) {
            const std::string target = dir + "/alone.png";
            ASSERT_EQ(run(command(*words, target)).status, 0);
            Files files = files_of(dir);
            alone.push_back(files);
            for (const auto &[path, bytes] : files) fs::remove(dir + "/" + path);
        }
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::string target = dir + "/alone.png";
            StartedProgram first(program_run(command(w.first, target))),
                second(program_run(command(w.second, target)));
            RunResult a = first.wait(), b = second.wait();
            EXPECT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(b.status, 0) << b.err;
            const Files now = files_of(dir);
            EXPECT_TRUE(now == alone[0] || now == alone[1])
                << "neither writer's files, whole:" << joined(differences(alone[0], now));
        }
    }
}

// ---- Kills at several moments of a run.

// A moment of a run: when these texts have come on its stderr, in order.
struct Moment {
    const char *name;
    std::vector<std::string> texts;
};

const Moment kStart{"start", {}};
const Moment kCopying{"copying", {"Using maximum distance"}};
const Moment kSweeping{"sweeping", {"Using maximum distance", "50%"}};
const Moment kWriting{"writing", {"Using maximum distance", "100%"}};
const Moment kImporting{"importing", {"%"}};

bool reached(const std::string &err, const Moment &moment) {
    size_t at = 0;
    for (const std::string &text : moment.texts) {
        at = err.find(text, at);
        if (at == std::string::npos) return false;
        at += text.size();
    }
    return true;
}

// Starts command, sends sig at the moment (or when the program has ended
// before it) and collects it; pids: the program and its descendants at the
// kill.
RunResult kill_at(const Hostile &h, const Command &command, const Moment &moment, int sig,
                  std::vector<pid_t> &pids) {
    StartedProgram program(h.program_run(command));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended(program.pid()) && !reached(program.err_so_far(), moment) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pids = descendants(program.pid());
    pids.push_back(program.pid());
    kill(program.pid(), sig);
    return program.wait();
}

struct Kill {
    Moment moment;
    int signal;
};

void PrintTo(const Kill &k, std::ostream *os) {
    *os << "SIG" << sigabbrev_np(k.signal) << " at " << k.moment.name;
}

std::string kill_name(const ::testing::TestParamInfo<Kill> &info) {
    std::string sig = sigabbrev_np(info.param.signal);
    return std::string(info.param.moment.name) + "_" + sig;
}

std::vector<Kill> kills(const std::vector<Moment> &moments) {
    std::vector<Kill> all;
    for (const Moment &moment : moments)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) all.push_back({moment, sig});
    return all;
}

// The module replacing an earlier map, killed: the earlier map stays as it
// was (or, when the run was done before the signal came, the new one is in
// place whole), and no scratch file stays, after SIGKILL once the next
// program has started in the mapset.
class KilledModule : public Hostile, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledModule, LeavesTheEarlierMapOrTheNewOneWhole) {
    const Kill k = GetParam();
    const Command command{{"lookout", "input=big", "output=earlier", kBigObserver, "--overwrite"},
                          {{"LOOKOUT_MAPSET", kBigMapset}, {"LOOKOUT_ENGINE", "reference"}}};
    const Files before = workspace_files();
    std::vector<pid_t> pids;
    RunResult r = kill_at(*this, command, k.moment, k.signal, pids);
    if (r.status == 0) {
        expect_only(before, {"big/maps/earlier.tif"});
        return;
    }
    EXPECT_EQ(r.signal, k.signal) << "status " << r.status << "\n" << r.err;
    if (k.signal == SIGKILL) {
        EXPECT_EQ(run({{"lookout-ws", "list"}, {{"LOOKOUT_MAPSET", kBigMapset}}}).status, 0);
    }
    expect_only(before, {});
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledModule,
                         ::testing::ValuesIn(kills({kStart, kCopying, kSweeping, kWriting})),
                         kill_name);

// lookout-ws run, killed: with SIGINT, SIGTERM and SIGHUP it passes the
// signal on, cleans up and ends with 128 + N; with SIGKILL (or a signal
// before it could pass one on) its worker and the module die with it, and
// the next run removes the throw-away workspace it left.  No output file
// either way.
class KilledRun : public Hostile, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledRun, LeavesNothingBehindForLong) {
    const Kill k = GetParam();
    const std::string out = tmp_.file("view.tif");
    const Command command{{"lookout-ws", "run", big_file(), out, kBigObserver},
                          {{"LOOKOUT_ENGINE", "reference"}}};
    const Files before = workspace_files();
    std::vector<pid_t> pids;
    RunResult r = kill_at(*this, command, k.moment, k.signal, pids);
    expect_only(before, {});
    if (r.status == 0) {
        EXPECT_TRUE(fs::exists(out));
        EXPECT_TRUE(fs::is_empty(run_tmp_));
        return;
    }
    EXPECT_FALSE(fs::exists(out));
    if (r.status == 128 + k.signal) {
        EXPECT_TRUE(fs::is_empty(run_tmp_));
        return;
    }
    // Killed outright, or before it could pass the signal on.
    EXPECT_EQ(r.signal, k.signal) << "status " << r.status << "\n" << r.err;
    for (pid_t pid : pids) {
        for (int i = 0; i < 500 && !gone(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone(pid)) << "process " << pid << " outlived lookout-ws run";
    }
    // A worker forked after the processes were listed is not among them, and
    // under load it may still hold its lock a while: the next run removes
    // only what nobody holds.
    EXPECT_TRUE(locks_released(run_tmp_)) << "a process of the killed run holds on";
    RunResult later =
        run({{"lookout-ws", "run", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
              tmp_.file("later.tif"), kObserver, "--quiet"}});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(fs::is_empty(run_tmp_)) << "the killed run's workspace is still there";
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRun,
                         ::testing::ValuesIn(kills({kStart, kImporting, kSweeping})), kill_name);

// ---- Writers interrupted: a signal leaves no temporary and the earlier
// file as it was (or, when the writer was done first, the new one whole);
// what SIGKILL leaves is removed by the next writer in that directory.

struct Writer {
    const char *name;
    Command command;     // "TARGET" stands for the file written
    const char *moment;  // the text on stderr when it is writing
    const char *extension;
};

struct KilledWriterCase {
    Writer writer;
    int signal;
};

void PrintTo(const KilledWriterCase &k, std::ostream *os) {
    *os << k.writer.name << " killed by SIG" << sigabbrev_np(k.signal);
}

std::string killed_writer_name(const ::testing::TestParamInfo<KilledWriterCase> &info) {
    return std::string(info.param.writer.name) + "_" + sigabbrev_np(info.param.signal);
}

std::vector<KilledWriterCase> killed_writers() {
    // An ASCII grid of a large map takes a while; the pairs table is the
    // last thing lookout-many writes.
    const Writer writers[] = {
        {"export", {{"lookout-ws", "export", "wide", "TARGET", "format=AAIGrid"}}, "0%", ".asc"},
        {"pairs",
         {{"lookout-many", "input=big", "points=TMP/observers.csv", "output=seen", "pairs=TARGET",
           "--overwrite"},
          {{"LOOKOUT_MAPSET", kBigMapset}}},
         "Line of sight of",
         ".csv"},
    };
    std::vector<KilledWriterCase> all;
    for (const Writer &w : writers)
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) all.push_back({w, sig});
    return all;
}

class KilledWriter : public Hostile, public ::testing::WithParamInterface<KilledWriterCase> {};

TEST_P(KilledWriter, LeavesNoTemporary) {
    const KilledWriterCase &k = GetParam();
    {
        std::ofstream observers(tmp_.file("observers.csv"));
        observers << "x,y\n";
        for (int i = 0; i < 24; ++i)
            observers << 700300 + 150 * (i % 6) << "," << 4096300 + 700 * (i / 6) << "\n";
    }
    constexpr int kWide = 1200;
    lookout_test::TestGrid grid{kWide, kWide, 4100000.0, 700000.0, 10.0, 10.0};
    if (std::string(k.writer.name) == "export")
        ws_.add_fcell_map("wide", grid, lookout::fractal_terrain(kWide, kWide, 7, 0.5, 600), false);
    const std::string dir = tmp_.file("written");
    fs::create_directory(dir);
    const std::string target = dir + "/result" + k.writer.extension;
    std::ofstream(target) << "earlier\n";
    auto with_target = [&](Command command, const std::string &path) {
        for (std::string &arg : command.line)
            arg = std::regex_replace(arg, std::regex("^(.*=)?TARGET$"), "$1" + path);
        return command;
    };
    const Files before = files_of(dir);

    std::vector<pid_t> pids;
    RunResult r = kill_at(*this, with_target(k.writer.command, target),
                          {"writing", {k.writer.moment}}, k.signal, pids);
    if (r.status == 0) {
        EXPECT_NE(bytes_of(target), "earlier\n");
        for (const auto &[path, bytes] : files_of(dir))
            EXPECT_TRUE(path.rfind("result", 0) == 0) << path << " left behind";
        return;
    }
    EXPECT_EQ(r.signal, k.signal) << "status " << r.status << "\n" << r.err;
    if (k.signal != SIGKILL) {
        EXPECT_TRUE(differences(before, files_of(dir)).empty())
            << "appeared, went or changed:" << joined(differences(before, files_of(dir)));
        return;
    }
    // Killed outright: the next writer there, of another file, removes
    // what it left.
    EXPECT_EQ(bytes_of(target), "earlier\n");
    RunResult later = run(with_target(k.writer.command, dir + "/later" + k.writer.extension));
    EXPECT_EQ(later.status, 0) << later.err;
    std::set<std::string> left;
    for (const auto &[path, bytes] : files_of(dir))
        if (!before.count(path) && path.rfind("later", 0) != 0) left.insert(path);
    EXPECT_TRUE(left.empty()) << "left behind:" << joined(left);
    EXPECT_EQ(bytes_of(target), "earlier\n");
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriter, ::testing::ValuesIn(killed_writers()),
                         killed_writer_name);

// ---- Pairs of commands at once.

struct Pair {
    const char *what;
    Command first, second;
    const char *refusal;  // null: both succeed; else one fails so, the other succeeds
    std::set<std::string> changes;
};

const Pair kPairs[] = {
    {"two runs, two new maps",
     {{"lookout", kDem, "output=a", kObserver}},
     {{"lookout", kDem, "output=b", kObserver}},
     nullptr,
     {"base/maps/a.tif", "base/maps/b.tif"}},
    {"two runs, one new map",
     {{"lookout", kDem, kView, kObserver}},
     {{"lookout", kDem, kView, kObserver, "obs_elev=30"}},
     "Raster map <view> (already exists|appeared while this one was being made)",
     {"base/maps/view.tif"}},
    {"two runs replacing one map",
     {{"lookout", kDem, "output=earlier", kObserver, "--overwrite"}},
     {{"lookout", kDem, "output=earlier", kObserver, "obs_elev=30", "--overwrite"}},
     nullptr,
     {"base/maps/earlier.tif"}},
    {"two imports, one new map",
     {{"lookout-ws", "import", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
       "name=copy"}},
     {{"lookout-ws", "import", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
       "name=copy"}},
     "Raster map <copy> (already exists|appeared while this one was being made)",
     {"base/maps/copy.tif"}},
    {"two region changes",
     {{"lookout-ws", "region", "res=180"}},
     {{"lookout-ws", "region", "res=45"}},
     nullptr,
     {"base/region"}},
    {"a run and a region change",
     {{"lookout", kDem, kView, kObserver}},
     {{"lookout-ws", "region", "res=180"}},
     nullptr,
     {"base/maps/view.tif", "base/region"}},
    {"two makers of one mapset",
     {{"lookout-ws", "mapset", "other"}},
     {{"lookout-ws", "mapset", "other"}},
     nullptr,
     {"other/region"}},
};

void PrintTo(const Pair &pair, std::ostream *os) { *os << pair.what; }

class HostilePair : public Hostile, public ::testing::WithParamInterface<Pair> {};

TEST_P(HostilePair, EndsCleanlyWhicheverIsFirst) {
    const Pair &pair = GetParam();
    const Files before = workspace_files();
    // A few times, so that they meet at different moments.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StartedProgram first(program_run(pair.first)), second(program_run(pair.second));
        RunResult a = first.wait(), b = second.wait();
        EXPECT_EQ(a.signal, 0) << a.err;
        EXPECT_EQ(b.signal, 0) << b.err;
        if (pair.refusal) {
            EXPECT_EQ(a.status + b.status, 1) << a.err << b.err;
            EXPECT_TRUE(one_error_line(a.status ? a.err : b.err, pair.refusal));
        } else {
            EXPECT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(b.status, 0) << b.err;
        }
        EXPECT_EQ(run({{"lookout-ws", "region"}}).status, 0) << "the region is damaged";
        expect_only(before, pair.changes);
        // The maps made go again, for the next round to make them anew.
        for (const std::string &path : pair.changes)
            if (!before.count(path) && fs::path(path).extension() == ".tif") {
                EXPECT_EQ(run({{"lookout-ws", "remove", fs::path(path).stem().string()}}).status,
                          0);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, HostilePair, ::testing::ValuesIn(kPairs), row_name<Pair>);

}  // namespace
