// lookout-ws run: line of sight from a DEM file straight to a result file.
// A throw-away workspace is made from the DEM in a private temporary
// directory, the lookout module (the program beside lookout-ws) is run on it
// and the result exported; the workspace goes away however the run ends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <lookout/map_io.hpp>
#include <lookout/workspace.hpp>

#include "command_line.hpp"
#include "commands.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace lookout::ws {

static const CommandSyntax kRun = {
    "run",
    "Usage: lookout-ws run DEM OUT coordinates=EAST,NORTH [patt_map=FILE]\n"
    "                      [obs_elev=HEIGHT] [max_dist=DISTANCE] [-c] [--quiet]\n"
    "\n"
    "Computes the line of sight from the observer over the elevation file DEM\n"
    "and writes it to the GeoTIFF OUT, on DEM's grid and in its coordinate\n"
    "system, cells that cannot be seen as nodata.  patt_map= names a raster\n"
    "file of integer cells in DEM's coordinate system (0 or nodata: cells left\n"
    "out).  The other options go to the lookout module as they stand ('lookout\n"
    "--help' describes them); input= and output= are DEM and OUT.  The module's\n"
    "exit status is run's.\n",
    /*words*/ {"DEM", "OUT"},
    /*keys*/ {"input", "output", "patt_map"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ true,
};

namespace {

constexpr const char *kInputMap = "dem";
constexpr const char *kOutputMap = "view";
constexpr const char *kPatternMap = "pattern";

// The temporary workspace and the module's process, for clean-up at a
// fatal error or a signal.
struct RunState {
    fs::path dir;
    pid_t child = -1;
};

void remove_run(void *closure) {
    RunState &state = *static_cast<RunState *>(closure);
    if (state.child > 0) {
        kill(state.child, SIGTERM);
        waitpid(state.child, nullptr, 0);
        state.child = -1;
    }
    std::error_code ec;
    fs::remove_all(state.dir, ec);
}

std::string module_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        G_fatal_error("Cannot find where lookout-ws is installed: %s", ec.message().c_str());
    fs::path module = self.parent_path() / "lookout";
    if (access(module.c_str(), X_OK) != 0)
        G_fatal_error("The lookout module is not installed beside lookout-ws (looked for %s)",
                      module.c_str());
    return module.string();
}

fs::path make_private_dir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lookout-run-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp makes the directory with mode 0700, under a name nobody else
    // can have taken.
    if (!mkdtemp(buf.data()))
        G_fatal_error("Cannot make a temporary directory %s: %s", pattern.c_str(),
                      std::strerror(errno));
    return fs::path(buf.data());
}

// While the module runs, a signal meant for run (a Ctrl-C, a kill from a
// job scheduler) is passed on to the module, and run stays to clean up.
volatile sig_atomic_t module_pid = -1;
const int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void forward_signal(int sig) {
    if (module_pid > 0)
        kill(module_pid, sig);
}

// Runs the module and returns its exit status (128 + the signal that ended
// it, as shells report).
int run_module(RunState &state, const std::string &module,
               const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    // The signals stay blocked until the module's pid is known, so none is
    // lost in between; the module itself starts with none blocked.
    sigset_t forwarded, previous_mask, none;
    sigemptyset(&forwarded);
    sigemptyset(&none);
    for (int sig : kForwardedSignals)
        sigaddset(&forwarded, sig);
    sigprocmask(SIG_BLOCK, &forwarded, &previous_mask);
    struct sigaction forward {}, previous[3];
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(kForwardedSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(kForwardedSignals[i], &forward, nullptr);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int err = posix_spawn(&pid, module.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0) {
        state.child = pid;
        module_pid = pid;
    }
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);

    int status = 0;
    int wait_errno = 0;
    while (err == 0 && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            wait_errno = errno;
            break;
        }
    }
    module_pid = -1;
    for (int i = 0; i < 3; ++i)
        sigaction(kForwardedSignals[i], &previous[i], nullptr);
    if (err != 0)
        G_fatal_error("Cannot run %s: %s", module.c_str(), std::strerror(err));
    if (wait_errno != 0)
        G_fatal_error("Waiting for %s: %s", module.c_str(), std::strerror(wait_errno));
    state.child = -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int cmd_run(int argc, char **argv) {
    CommandLine line = parse_command_line(kRun, argc, argv);
    if (line.has("input") || line.has("output"))
        usage_error(kRun, "input= and output= are filled in by run; give DEM and OUT instead");
    const std::string &dem = line.words[0];
    const std::string &out = line.words[1];
    const std::string module = module_path();
    const std::string wkt = read_raster_file_info(dem).crs_wkt;

    RunState state{make_private_dir()};
    G_add_error_handler(remove_run, &state);
    create_workspace(state.dir.string(), wkt);
    setenv("LOOKOUT_WORKSPACE", state.dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");

    bool quiet = false;
    std::vector<std::string> args = {module, std::string("input=") + kInputMap,
                                     std::string("output=") + kOutputMap};
    if (line.has("patt_map"))
        args.push_back(std::string("patt_map=") + kPatternMap);
    for (const std::string &arg : line.rest) {
        args.push_back(arg);
        quiet = quiet || arg == "--quiet";
    }

    ImportOptions import;
    import.name = kInputMap;
    import.set_region = true;
    import.progress = !quiet;
    import_map(dem, import);
    if (line.has("patt_map")) {
        import.name = kPatternMap;
        import.set_region = false;
        import_map(line.keys["patt_map"], import);
    }

    int status = run_module(state, module, args);
    if (status == 0) {
        ExportOptions options;
        options.progress = !quiet;
        export_map(kOutputMap, out, options);
    }
    G_remove_error_handler(remove_run, &state);
    remove_run(&state);
    return status;
}

}  // namespace lookout::ws
