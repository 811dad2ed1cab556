// Workspaces for whole-program tests: a throw-away workspace made current
// for this process (and the programs it runs), small maps written into it,
// and runs of the programs under test with their exit status and output.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <lookout/gis.h>

#include "crs_wkt.h"
#include "scratch_grid.h"

namespace lookout_test {

// A grid of cells, row-major from the northern row, with its georeferencing.
struct TestGrid {
    int rows = 0, cols = 0;
    double north = 0.0, west = 0.0;  // the grid's north-west corner
    double ns_res = 1.0, ew_res = 1.0;
};

class TestWorkspace {
public:
    // crs: the workspace's coordinate system as WKT; empty for unreferenced.
    explicit TestWorkspace(const std::string &crs);
    ~TestWorkspace();
    TestWorkspace(const TestWorkspace &) = delete;
    TestWorkspace &operator=(const TestWorkspace &) = delete;

    const std::string &dir() const { return dir_; }
    // The current mapset's private scratch directory.
    std::string scratch_dir() const;

    // Imports a raster file as a map; with set_region its grid becomes the region.
    void import(const std::string &file, const std::string &name, bool set_region);
    // Writes a Float32 (NaN nodata) or Int32 (INT32_MIN nodata) GeoTIFF of the
    // grid in the workspace's coordinate system and imports it.
    void add_fcell_map(const std::string &name, const TestGrid &grid,
                       const std::vector<float> &cells, bool set_region);
    void add_cell_map(const std::string &name, const TestGrid &grid, const std::vector<int> &cells,
                      bool set_region);
    // The map's cells on its own grid, row-major, nulls as NaN.
    std::vector<float> read_map(const std::string &name, TestGrid *grid = nullptr) const;
    // The cells of a CELL map as they are stored, nulls as INT32_MIN.
    std::vector<int> read_cell_map(const std::string &name) const;
    // The path of the map's file.
    std::string map_file(const std::string &name) const;

private:
    TempDir tmp_;
    std::string dir_;
    std::string crs_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out, err;
};

// What a program is started with: its arguments (argv[0] is the program
// itself), this process's environment plus env (an empty value unsets a
// variable), and, to stand in for a full disk, a limit on the size of the
// files it writes (see limit_file_size), or for an exhausted thread limit,
// one on the size of stacks.
struct ProgramRun {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env = {};
    long file_size_limit = -1;  // none
    // A limit on the stack of every thread, so large that the system has no
    // thread to give (see limit_stack_size).
    long stack_size_limit = -1;  // none
};

// A program running in the background, several at a time if need be, its
// output kept in files until wait() collects it.
class StartedProgram {
public:
    explicit StartedProgram(const ProgramRun &run);
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    pid_t pid() const { return pid_; }
    // What the program has written to stderr so far.
    std::string err_so_far() const;
    RunResult wait();

private:
    TempDir output_;
    pid_t pid_ = -1;
};

// Runs program with the given arguments and env (as ProgramRun) to its end.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env = {});

}  // namespace lookout_test
