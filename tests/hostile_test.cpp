// Hostile use, case by case.  Every row is a real command (or a pair of
// them at once) against a real workspace, and every row is checked the same
// way: its exit status and message, no death by a signal it was not sent,
// no scratch file left behind, and no file of the workspace that appeared
// or changed unless the row allows it (maps whole if they did).  The rows:
// mistakes and exhausted resources; kills (SIGINT, SIGTERM, SIGHUP, SIGKILL)
// at several moments of runs that take about a second; pairs of commands.
#include <signal.h>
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

#include "fractal_terrain.h"
#include "paths.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::ProgramRun;
using lookout_test::RunResult;
using lookout_test::StartedProgram;

namespace {

// The bundled DEM is the region of mapset base, with its summit for the
// observer.  The big grid, 401 x 401 fractal cells, is the region of
// mapset big: the reference engine takes about a second on it.
constexpr char kObserver[] = "coordinates=743895,4050225";
constexpr int kBigCells = 401;
constexpr char kBigObserver[] = "coordinates=702005,4097995";
constexpr char kBigMapset[] = "big";

// A command: "lookout" or "lookout-ws" and its arguments, its environment
// beyond the test's workspace (an empty value unsets), and its limits.
struct Command {
    std::vector<std::string> line;
    std::map<std::string, std::string> env = {};
    long file_size_limit = -1;
    long stack_size_limit = -1;
};

// Every file below dir, by its path from there, with its bytes (a link:
// where it points).
using Files = std::map<std::string, std::string>;

Files files_of(const std::string &dir) {
    Files files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[path] = bytes.str();
        }
    }
    return files;
}

// The paths that appeared, went or changed between two looks.
std::set<std::string> differences(const Files &before, const Files &after) {
    std::set<std::string> changed;
    for (const auto &[path, bytes] : before) {
        auto it = after.find(path);
        if (it == after.end() || it->second != bytes) changed.insert(path);
    }
    for (const auto &[path, bytes] : after)
        if (!before.count(path)) changed.insert(path);
    return changed;
}

std::string joined(const std::set<std::string> &paths) {
    std::string text;
    for (const std::string &path : paths) text += " " + path;
    return text.empty() ? " (none)" : text;
}

// A failure as users must see it: one ERROR line, the last, matching
// message.
::testing::AssertionResult one_error_line(const std::string &err, const std::string &message) {
    std::istringstream in(err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int errors = 0;
    for (const std::string &line : lines) errors += line.find("ERROR") != std::string::npos;
    if (errors != 1 || lines.back().rfind("ERROR: ", 0) != 0)
        return ::testing::AssertionFailure() << "not one ERROR line at the end:\n" << err;
    if (!std::regex_search(lines.back(), std::regex(message)))
        return ::testing::AssertionFailure()
               << "<" << lines.back() << "> does not match <" << message << ">";
    return ::testing::AssertionSuccess();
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

// A test's name from its row's number and what it is.
template <class R>
std::string row_name(const ::testing::TestParamInfo<R> &info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
    return name;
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
        p.program = command.line.at(0) == "lookout" ? lookout_bin() : lookout_ws_bin();
        p.args.assign(command.line.begin() + 1, command.line.end());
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
     "raster map <earlier>"},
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
     "raster map <earlier>"},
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
     "Cannot export raster map <dem>"},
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
    RunResult later =
        run({{"lookout-ws", "run", std::string(lookout_data_dir()) + "/jacksboro_utm16.tif",
              tmp_.file("later.tif"), kObserver, "--quiet"}});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(fs::is_empty(run_tmp_)) << "the killed run's workspace is still there";
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRun,
                         ::testing::ValuesIn(kills({kStart, kImporting, kSweeping})), kill_name);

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
