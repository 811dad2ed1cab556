/*
 * Reading a whole map on a grid of the caller's choice, for the host's own
 * tools (pictures of maps).
 */
#include <vector>

#include "lookout/map_io.h"
#include "raster/map_files.h"
#include "raster/map_reader.h"

namespace lookout {

void read_map_rows(const std::string &name, const Cell_head &grid,
                   const std::function<void(int row, const double *cells)> &row) {
    MapReader reader(locate_map(name.c_str(), nullptr), grid);
    std::vector<DCELL> cells(static_cast<size_t>(grid.cols));
    for (int r = 0; r < grid.rows; ++r) {
        reader.get_row(cells.data(), r, DCELL_TYPE);
        row(r, cells.data());
    }
}

}  // namespace lookout
