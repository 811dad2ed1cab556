// lookout-viewshed-loop: GDAL's own viewshed for every observer of a point
// list in one process, summed in memory into a count grid, on one thread
// or on several. It shows what bench/many.sh's gdal_viewshed runs cost
// beyond starting a process per observer, and what GDAL's viewshed gives on
// all cores when a caller shares the observers out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "count_grid.h"
#include "gdal_views.h"
#include "program_main.h"

namespace {

const char kUsage[] =
    "Usage: lookout-viewshed-loop [--threads N] DEM.tif POINTS.csv OBS_ELEV MAX_DIST OUTPUT.tif\n"
    "\n"
    "For every point of POINTS.csv (a header line, then name,x,y in DEM.tif's\n"
    "coordinates) computes what gdal_viewshed -ox x -oy y -oz OBS_ELEV\n"
    "-md MAX_DIST -cc 0 -vv 1 computes, in memory, and writes the sum of all\n"
    "the views to OUTPUT.tif, an Int32 GeoTIFF on DEM.tif's grid.\n"
    "  --threads N  share the points out over N threads, each with the DEM\n"
    "               opened for itself (default 1); the sum is the same\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error or failure.\n";

double number(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw std::runtime_error(what + " is not a number: '" + text + "'");
    return value;
}

int thread_count(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < 1 || value > 1024)
        throw std::runtime_error("--threads needs a whole number from 1 to 1024, not '" + text +
                                 "'");
    return static_cast<int>(value);
}

int run(std::vector<std::string> args) {
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int threads = 1;
    if (args.size() >= 2 && args[0] == "--threads") {
        threads = thread_count(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "%sERROR: give the DEM, the points, the heights and the output\n",
                     kUsage);
        return 2;
    }
    const double obs_elev = number(args[2], "OBS_ELEV");
    const double max_dist = number(args[3], "MAX_DIST");
    GDALAllRegister();
    const std::vector<lookout::bench::Point> points = lookout::bench::read_points(args[1]);
    lookout::bench::CountGrid counts(args[0]);
    lookout::bench::sum_views(args[0], points, obs_elev, max_dist, threads, counts);
    counts.write(args[4]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return lookout::bench::program_main(argc, argv, run); }
