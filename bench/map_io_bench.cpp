// lookout-map-io-bench: the raster library's map reading and writing timed
// on their own, the way an engine uses them: a result map of which only a
// window around the observer holds cells, written in row parts; a dense map
// written in full rows, then read back by rows and by windows. Each step runs
// in a child process of its own, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fractal_terrain.h"
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"

namespace {

const char kUsage[] =
    "Usage: lookout-map-io-bench [--sparse N] [--window W] [--dense N] DIR\n"
    "\n"
    "Makes an unreferenced workspace in DIR (which must not exist, and is\n"
    "removed at the end) and times, each step in a process of its own:\n"
    "  a sparse N x N FCELL map (default 16001) of which a W x W window\n"
    "  (default 401) holds cells, written with Rast_put_row_part and with\n"
    "  Rast_put_row; a dense N x N fractal map (default 8001) written with\n"
    "  Rast_put_row, read with Rast_get_row, and read with Rast_get_window_rows\n"
    "  whole, in a W x W window, and whole in a region offset by half a cell.\n";

Cell_head square(int n, double shift) {
    Cell_head g{};
    g.rows = g.cols = n;
    g.ns_res = g.ew_res = 10.0;
    g.north = 10.0 * n + shift;
    g.south = shift;
    g.west = shift;
    g.east = 10.0 * n + shift;
    return g;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs step in a child process; prints its time (measured around step by the
// child) and the child's peak resident memory.
bool run_step(const char *what, const std::function<void()> &step) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fd[0]);
        const char *argv[] = {"lookout-map-io-bench", nullptr};
        G_gisinit(argv[0]);
        const auto start = std::chrono::steady_clock::now();
        step();
        /* As a program's exit would: the maps written go in place. */
        Rast_put_maps_in_place();
        const double s = seconds_since(start);
        if (write(pipe_fd[1], &s, sizeof s) != sizeof s) _exit(1);
        _exit(0);
    }
    close(pipe_fd[1]);
    double s = 0.0;
    const bool got = read(pipe_fd[0], &s, sizeof s) == sizeof s;
    close(pipe_fd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        return false;
    }
    std::printf("%-52s %9.3f %9.0f\n", what, s, static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    return true;
}

// Writes an n x n FCELL map of which only a w x w window in the middle holds
// cells; in row parts, or in full rows of nulls around the window.
void write_sparse(const char *name, int n, int w, bool parts) {
    lookout::write_region(square(n, 0.0));
    const int first = (n - w) / 2;
    std::vector<FCELL> row(static_cast<size_t>(parts ? w : n));
    Rast_set_f_null_value(row.data(), static_cast<int>(row.size()));
    FCELL *window = parts ? row.data() : row.data() + first;
    int fd = Rast_open_new(name, FCELL_TYPE);
    for (int r = 0; r < n; r++) {
        const bool in = r >= first && r < first + w;
        if (in)
            for (int c = 0; c < w; c++) window[c] = static_cast<FCELL>(std::hypot(r - n / 2, c));
        if (parts)
            Rast_put_row_part(fd, row.data(), first, in ? w : 0, FCELL_TYPE);
        else
            Rast_put_row(fd, row.data(), FCELL_TYPE);
        if (in && !parts) Rast_set_f_null_value(window, w);
    }
    Rast_close(fd);
}

void write_dense(int n) {
    std::vector<float> dem = lookout::fractal_terrain(n, n, 8001, 0.5, 600.0);
    lookout::write_region(square(n, 0.0));
    int fd = Rast_open_new("dense", FCELL_TYPE);
    for (int r = 0; r < n; r++)
        Rast_put_row(fd, dem.data() + static_cast<size_t>(r) * n, FCELL_TYPE);
    Rast_close(fd);
}

void read_rows(int n) {
    lookout::write_region(square(n, 0.0));
    int fd = Rast_open_old("dense", "");
    std::vector<FCELL> row(static_cast<size_t>(n));
    for (int r = 0; r < n; r++) Rast_get_row(fd, row.data(), r, FCELL_TYPE);
    Rast_close(fd);
}

void read_window(int n, int w, double shift) {
    lookout::write_region(square(n, shift));
    int fd = Rast_open_old("dense", "");
    /* Not cleared first, as an engine's grid is not. */
    FCELL *cells = static_cast<FCELL *>(G_malloc(static_cast<size_t>(w) * w * sizeof(FCELL)));
    Rast_get_window_rows(fd, cells, (n - w) / 2, w, (n - w) / 2, w, FCELL_TYPE);
    G_free(cells);
    Rast_close(fd);
}

int parse_size(const char *text) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || v < 1 || v > 1000000) return 0;
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char **argv) {
    int sparse = 16001, window = 401, dense = 8001;
    std::string dir;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        int *size = arg == "--sparse"   ? &sparse
                    : arg == "--window" ? &window
                    : arg == "--dense"  ? &dense
                                        : nullptr;
        if (size && i + 1 < argc && (*size = parse_size(argv[++i])) > 0) continue;
        if (!size && arg.rfind("--", 0) != 0 && dir.empty()) {
            dir = arg;
            continue;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (dir.empty() || window > std::min(sparse, dense)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    lookout::create_workspace(dir, "");
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");

    const std::string cores = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("lookout-map-io-bench: %s cores\n%-52s %9s %9s\n", cores.c_str(), "step", "s",
                "peak MB");
    const std::string s = std::to_string(sparse), d = std::to_string(dense),
                      w = std::to_string(window);
    bool ok = run_step((s + "² sparse, " + w + "² window, row parts").c_str(),
                       [&] { write_sparse("sparse_parts", sparse, window, true); }) &&
              run_step((s + "² sparse, " + w + "² window, full rows").c_str(),
                       [&] { write_sparse("sparse_rows", sparse, window, false); }) &&
              run_step((d + "² dense: fractal made and written in rows").c_str(),
                       [&] { write_dense(dense); }) &&
              run_step((d + "² dense: read in rows").c_str(), [&] { read_rows(dense); }) &&
              run_step((d + "² dense: read as one window").c_str(),
                       [&] { read_window(dense, dense, 0.0); }) &&
              run_step((d + "² dense: read as one window, offset region").c_str(),
                       [&] { read_window(dense, dense, 5.0); }) &&
              run_step((d + "² dense: " + w + "² window in the middle").c_str(),
                       [&] { read_window(dense, window, 0.0); });
    for (const char *name : {"sparse_parts", "sparse_rows", "dense"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(lookout::map_path(name, "base"), ec);
        if (!ec) std::printf("file of %s: %.1f KB\n", name, static_cast<double>(size) / 1024.0);
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
