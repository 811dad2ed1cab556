// Workspaces for whole-program tests, built through the host's own C++ code.
#include "test_workspace.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gdal_priv.h>

#include <lookout/map_io.h>
#include <lookout/workspace.h>

#include "forked.h"

// POSIX leaves this declaration to the program; StartedProgram copies these variables as the base
// of a child's environment.
extern char **environ;

namespace lookout_test {

// dir_ is built from tmp_, which works because tmp_ is declared first in the class. The
// environment variable is process-wide: making a second TestWorkspace replaces the first one's
// value, and destroying either removes it, so keep one alive at a time.
TestWorkspace::TestWorkspace(const std::string &crs) : dir_(tmp_.path() + "/ws"), crs_(crs) {
    lookout::create_workspace(dir_, crs_);
    setenv("LOOKOUT_WORKSPACE", dir_.c_str(), 1);
    // A mapset name inherited from the shell that runs the tests must not carry over into the new
    // workspace.
    unsetenv("LOOKOUT_MAPSET");
}

// The variable is gone before tmp_, destroyed after this body, deletes the directory it named.
TestWorkspace::~TestWorkspace() { unsetenv("LOOKOUT_WORKSPACE"); }

std::string TestWorkspace::scratch_dir() const {
    return lookout::current_mapset_dir() + "/.scratch";
}

void TestWorkspace::import(const std::string &file, const std::string &name, bool set_region) {
    lookout::ImportOptions options;
    options.name = name;
    options.set_region = set_region;
    options.progress = false;
    lookout::import_map(file, options);
}

namespace {

// type describes both the band and the buffer behind cells, so the two must agree: float for
// GDT_Float32, int for GDT_Int32. The buffer must hold grid.rows * grid.cols values.
void write_geotiff(const std::string &path, const TestGrid &grid, const std::string &crs,
                   GDALDataType type, const void *cells, double nodata) {
    GDALAllRegister();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset *ds = driver->Create(path.c_str(), grid.cols, grid.rows, 1, type, nullptr);
    if (ds == nullptr) throw std::runtime_error("cannot write " + path);
    // Rows run southwards from north: with north 100 and ns_res 10, row 3 has its northern edge at
    // 70.
    double transform[6] = {grid.west, grid.ew_res, 0.0, grid.north, 0.0, -grid.ns_res};
    ds->SetGeoTransform(transform);
    if (!crs.empty()) ds->SetProjection(crs.c_str());
    GDALRasterBand *band = ds->GetRasterBand(1);
    band->SetNoDataValue(nodata);
    if (band->RasterIO(GF_Write, 0, 0, grid.cols, grid.rows, const_cast<void *>(cells), grid.cols,
                       grid.rows, type, 0, 0) != CE_None)
        throw std::runtime_error("cannot write the cells of " + path);
    // The callers import this file next, so its contents have to be on disk by then.
    GDALClose(ds);
}

}  // namespace

void TestWorkspace::add_fcell_map(const std::string &name, const TestGrid &grid,
                                  const std::vector<float> &cells, bool set_region) {
    std::string file = tmp_.file(name + ".tif");
    write_geotiff(file, grid, crs_, GDT_Float32, cells.data(), NAN);
    import(file, name, set_region);
}

void TestWorkspace::add_cell_map(const std::string &name, const TestGrid &grid,
                                 const std::vector<int> &cells, bool set_region) {
    std::string file = tmp_.file(name + ".tif");
    write_geotiff(file, grid, crs_, GDT_Int32, cells.data(), INT_MIN);
    import(file, name, set_region);
}

std::string TestWorkspace::map_file(const std::string &name) const {
    return lookout::map_path(name);
}

// Reads as Int32 from end to end, so large values stay exact and nulls stay INT_MIN, where
// read_map goes through float and turns 16777217 into 16777216.
std::vector<int> TestWorkspace::read_cell_map(const std::string &name) const {
    GDALAllRegister();
    std::string path = map_file(name);
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) throw std::runtime_error("cannot open map file " + path);
    const int rows = ds->GetRasterYSize(), cols = ds->GetRasterXSize();
    std::vector<int> cells(static_cast<size_t>(rows) * cols);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, cells.data(), cols, rows,
                                       GDT_Int32, 0, 0) != CE_None)
        throw std::runtime_error("cannot read map file " + path);
    return cells;
}

// Reads any map as float and brings both kinds of null to NaN; grid, when given, receives the
// map's own georeferencing.
std::vector<float> TestWorkspace::read_map(const std::string &name, TestGrid *grid) const {
    GDALAllRegister();
    std::string path = map_file(name);
    GDALDataset *ds = static_cast<GDALDataset *>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (ds == nullptr) throw std::runtime_error("cannot open map file " + path);
    int rows = ds->GetRasterYSize(), cols = ds->GetRasterXSize();
    std::vector<float> cells(static_cast<size_t>(rows) * cols);
    GDALRasterBand *band = ds->GetRasterBand(1);
    CPLErr err =
        band->RasterIO(GF_Read, 0, 0, cols, rows, cells.data(), cols, rows, GDT_Float32, 0, 0);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // A NaN nodata value needs no work, as those cells are NaN already. INT_MIN is -2^31, which
    // float holds exactly, so the null cells of a CELL map match after conversion.
    if (has_nodata && !std::isnan(nodata))  // CELL maps: their null value
        for (float &v : cells)
            if (v == static_cast<float>(nodata)) v = std::nanf("");
    if (grid != nullptr) {
        double transform[6];
        ds->GetGeoTransform(transform);
        grid->rows = rows;
        grid->cols = cols;
        grid->west = transform[0];
        grid->ew_res = transform[1];
        grid->north = transform[3];
        grid->ns_res = -transform[5];
    }
    // The read error is kept in err and thrown only after this, so that a failed read closes the
    // dataset too.
    GDALClose(ds);
    if (err != CE_None) throw std::runtime_error("cannot read map file " + path);
    return cells;
}

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Merges the environment, lays out argv and envp, opens the output files, then forks. The strings
// of run are used only during this call, so run may be a temporary.
StartedProgram::StartedProgram(const ProgramRun &run) {
    // Everything is made ready here: between fork and exec the child may
    // only make calls that are safe while other threads hold locks.
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        // An entry without '=' becomes a name with an empty value.
        vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    // Since an empty value removes the variable, run.env cannot set one to the empty string.
    for (const auto &[key, value] : run.env) {
        if (value.empty())
            vars.erase(key);
        else
            vars[key] = value;
    }
    // Has to be complete before the loop below takes pointers into it: a growing vector moves its
    // strings, and the text of a short string moves along with it.
    std::vector<std::string> entries;
    for (const auto &[key, value] : vars) entries.push_back(key + "=" + value);
    std::vector<char *> envp, argv;
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    argv.push_back(const_cast<char *>(run.program.c_str()));
    for (const std::string &arg : run.args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of any program executed meanwhile; the copies dup2
    // makes in the child do not carry the flag, so stdout and stderr survive execve.
    int out = open(output_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(output_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        // Set after the fork, so the limits bind the child and the program it becomes, never the
        // test process.
        if (run.file_size_limit >= 0) limit_file_size(run.file_size_limit);
        if (run.stack_size_limit >= 0) limit_stack_size(run.stack_size_limit);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // No PATH search takes place, so run.program must be a path. execve returns only on
        // failure, which wait() then reports as status 127.
        execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
}

// Blocks until the program ends if wait() has not collected it. This comes before output_ is
// deleted, so the program is not left writing into a removed directory.
StartedProgram::~StartedProgram() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// Text the program still holds in its own buffers does not show up here yet.
std::string StartedProgram::err_so_far() const { return slurp(output_.file("err")); }

// Call this at most once: it resets pid_ to -1, which waitpid takes to mean any child.
RunResult StartedProgram::wait() {
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    // Tells the destructor that the child is already collected; the system may give its number to
    // another process.
    pid_ = -1;
    RunResult result;
    // An exit with 2 gives status 2 and signal 0; an end by SIGKILL gives status -1 and signal 9.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.out = slurp(output_.file("out"));
    result.err = slurp(output_.file("err"));
    return result;
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env) {
    // The temporary lives to the end of this statement, so its output directory exists while
    // wait() reads it and is removed before the caller gets the result.
    return StartedProgram({program, args, env}).wait();
}

}  // namespace lookout_test
