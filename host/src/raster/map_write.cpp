/*
 * Writing new maps in the current region, closing maps, putting closed maps
 * in place.
 */
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"
#include "raster/open_maps.h"

using namespace lookout;

// The writer keeps its own copy of the window, so a later change of region leaves this map's grid
// as it was.
int Rast_open_new(const char *name, RASTER_MAP_TYPE type) {
    Cell_head window;
    G_get_window(&window);
    OpenMap open;
    open.writer = std::make_unique<MapWriter>(name ? name : "", type, window, G_get_overwrite());
    return add_open_map(std::move(open));
}

void Rast_put_row(int fd, const void *buf, RASTER_MAP_TYPE type) {
    open_writer(fd, "Rast_put_row").put_row(buf, type);
}

// Each call uses up one whole row, nulls around the part, so a row cannot be built from two calls.
void Rast_put_row_part(int fd, const void *buf, int first_col, int cols, RASTER_MAP_TYPE type) {
    open_writer(fd, "Rast_put_row_part").put_row_part(buf, first_col, cols, type);
}

// A reader goes with m at the return; a written map is completed but only queued, its name staying
// free of the new file until Rast_put_maps_in_place.
void Rast_close(int fd) {
    OpenMap m = take_open_map(fd, "Rast_close");
    if (!m.writer) return;
    MapWriter &w = *m.writer;
    add_pending_map(w.complete(), w.name(), w.mapset(), w.overwrite());
}

void Rast_put_maps_in_place(void) { put_pending_maps_in_place(); }
