// lookout-viewshed-sum: adds up single-observer visibility maps into one
// count grid, the way a user of a one-observer-at-a-time program gets a
// cumulative viewshed. bench/many.sh times it as part of that program's
// total.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "count_grid.h"
#include "gdal_dataset.h"
#include "program_main.h"

namespace {

const char kUsage[] =
    "Usage: lookout-viewshed-sum GRID.tif OUTPUT.tif < LIST\n"
    "\n"
    "Reads the paths of single-byte visibility maps from standard input, one\n"
    "a line, and writes OUTPUT.tif, an Int32 GeoTIFF on GRID.tif's grid that\n"
    "holds every cell's sum of the maps' values (0 wherever no map reaches).\n"
    "Each map may cover any window of the grid, on the same cells.\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage error or failure.\n";

int run(const std::vector<std::string> &args) {
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "%sERROR: give the grid and the output file\n", kUsage);
        return 2;
    }
    GDALAllRegister();
    lookout::bench::CountGrid counts(args[0]);
    for (std::string path; std::getline(std::cin, path);)
        if (!path.empty()) counts.add(*lookout::bench::open_raster(path), path);
    counts.write(args[1]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return lookout::bench::program_main(argc, argv, run); }
