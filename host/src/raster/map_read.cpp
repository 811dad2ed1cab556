/*
 * Opening maps for reading, their headers and types, and reading rows in
 * the current region.
 */
#include "gdal/gdal_support.h"
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/map_files.h"
#include "raster/open_maps.h"
#include "raster/own_map_file.h"

using namespace lookout;

// The reader copies the region and works out its row and column indices once, here, so a later
// change of region does not move the rows of a map already open.
int Rast_open_old(const char *name, const char *mapset) {
    FoundMap map = locate_map(name, mapset);
    Cell_head window;
    G_get_window(&window);
    OpenMap open;
    open.reader = std::make_unique<MapReader>(map, window);
    return add_open_map(std::move(open));
}

void Rast_get_row(int fd, void *buf, int row, RASTER_MAP_TYPE type) {
    open_reader(fd, "Rast_get_row").get_row(buf, row, type);
}

// The window counts in region cells and must fit whole: 3 rows from row 10 of a 12-row region is a
// fatal error, as 10 > 12 - 3.
void Rast_get_window_rows(int fd, void *buf, int first_row, int rows, int first_col, int cols,
                          RASTER_MAP_TYPE type) {
    open_reader(fd, "Rast_get_window_rows").get_window(buf, first_row, rows, first_col, cols, type);
}

// Cell k of buf answers rows[k], cols[k] whatever order the reader visits them in, so pairs may be
// unsorted or repeated.
void Rast_get_cells(int fd, void *buf, size_t n, const int *rows, const int *cols,
                    RASTER_MAP_TYPE type) {
    open_reader(fd, "Rast_get_cells").get_cells(buf, n, rows, cols, type);
}

RASTER_MAP_TYPE Rast_get_map_type(int fd) {
    OpenMap &m = open_map(fd, "Rast_get_map_type");
    // Without a reader the map is taken to have a writer.
    return m.reader ? m.reader->type() : m.writer->type();
}

void Rast_get_cellhd(const char *name, const char *mapset, struct Cell_head *cellhd) {
    FoundMap map = locate_map(name, mapset);
    if (const std::optional<OwnMapFile> own = read_own_map_file(map.path))
        *cellhd = own->grid;
    else
        *cellhd = grid_of(*open_map_file(map.path), map.path);
    // Both branches fill the whole header, so these must come after them to win.
    cellhd->proj = G_projection();
    cellhd->zone = G_zone();
}
