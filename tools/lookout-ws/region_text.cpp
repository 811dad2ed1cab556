// Printing of grids for region and info.
#include "region_text.h"

#include "number_text.h"

namespace lookout::ws {

// Writes a grid as aligned lines for people and scripts to read, and names projection codes. Edges
// and resolutions go through number_text, so reading them back gives the same doubles.
const char *projection_name(int proj) {
    switch (proj) {
        case PROJECTION_XY: return "XY";
        case PROJECTION_UTM: return "UTM";
        case PROJECTION_LL: return "latitude-longitude";
        default: return "other";
    }
}

void print_grid(std::FILE *out, const Cell_head &grid) {
    // The temporary string lives until the fprintf call ends, so c_str() stays valid while it is
    // printed.
    std::fprintf(out, "north:      %s\n", number_text(grid.north).c_str());
    std::fprintf(out, "south:      %s\n", number_text(grid.south).c_str());
    std::fprintf(out, "east:       %s\n", number_text(grid.east).c_str());
    std::fprintf(out, "west:       %s\n", number_text(grid.west).c_str());
    std::fprintf(out, "nsres:      %s\n", number_text(grid.ns_res).c_str());
    std::fprintf(out, "ewres:      %s\n", number_text(grid.ew_res).c_str());
    std::fprintf(out, "rows:       %d\n", grid.rows);
    std::fprintf(out, "cols:       %d\n", grid.cols);
}

}  // namespace lookout::ws
