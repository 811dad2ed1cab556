// lookout-viewshed-loop: GDAL's own viewshed (the algorithm behind
// gdal_viewshed, called through its C API) for every observer of a point
// list in one process, one after the other, each view summed into a count
// grid as soon as it is made. It shows what bench/many.sh's gdal_viewshed
// runs cost beyond starting a process per observer.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal_alg.h>

#include "count_grid.h"
#include "gdal_dataset.h"
#include "program_main.h"

namespace {

using lookout::bench::Dataset;

const char kUsage[] =
    "Usage: lookout-viewshed-loop DEM.tif POINTS.csv OBS_ELEV MAX_DIST OUTPUT.tif\n"
    "\n"
    "For every point of POINTS.csv (a header line, then name,x,y in DEM.tif's\n"
    "coordinates) computes what gdal_viewshed -ox x -oy y -oz OBS_ELEV\n"
    "-md MAX_DIST -cc 0 -vv 1 computes, in memory, and writes the sum of all\n"
    "the views to OUTPUT.tif, an Int32 GeoTIFF on DEM.tif's grid.\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error or failure.\n";

struct Point {
    std::string name;
    double x;
    double y;
};

double number(const std::string &text, const std::string &what) {
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::logic_error &) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw std::runtime_error(what + " is not a number: '" + text + "'");
    return value;
}

std::vector<Point> read_points(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Point> points;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream fields(line);
        std::string name, x, y;
        std::getline(fields, name, ',');
        std::getline(fields, x, ',');
        std::getline(fields, y, ',');
        points.push_back(
            {name, number(x, path + ": x of " + name), number(y, path + ": y of " + name)});
    }
    return points;
}

int run(const std::vector<std::string> &args) {
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "%sERROR: give the DEM, the points, the heights and the output\n",
                     kUsage);
        return 2;
    }
    const double obs_elev = number(args[2], "OBS_ELEV");
    const double max_dist = number(args[3], "MAX_DIST");
    GDALAllRegister();
    Dataset dem = lookout::bench::open_raster(args[0]);
    const std::vector<Point> points = read_points(args[1]);
    lookout::bench::CountGrid counts(args[0]);
    for (const Point &p : points) {
        /* gdal_viewshed's values: visible 1 (-vv 1), invisible and out of
         * range 0, no nodata, no curvature (-cc 0), its default edge mode. */
        CPLErrorReset();
        Dataset view(GDALDataset::FromHandle(GDALViewshedGenerate(
            dem->GetRasterBand(1), "MEM", "", nullptr, p.x, p.y, obs_elev, 0.0, 1.0, 0.0, 0.0, -1.0,
            0.0, GVM_Edge, max_dist, nullptr, nullptr, GVOT_NORMAL, nullptr)));
        if (!view) throw lookout::bench::gdal_failure("no view from", p.name);
        counts.add(*view, "the view from " + p.name);
    }
    counts.write(args[4]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return lookout::bench::program_main(argc, argv, run); }
