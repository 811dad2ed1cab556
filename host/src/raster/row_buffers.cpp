/*
 * The size of the current region and row buffers for it.
 */
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/raster.h"

int Rast_window_rows(void) {
    Cell_head window;
    G_get_window(&window);
    return window.rows;
}

int Rast_window_cols(void) {
    Cell_head window;
    G_get_window(&window);
    return window.cols;
}

size_t Rast_cell_size(RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return sizeof(CELL);
        case FCELL_TYPE: return sizeof(FCELL);
        case DCELL_TYPE: return sizeof(DCELL);
        default: G_fatal_error(lookout::host_text("Rast_cell_size: unknown cell type %d"), type);
    }
}

void *Rast_allocate_buf(RASTER_MAP_TYPE type) {
    /* One spare cell, so that a buffer of an empty region is still a real,
     * distinct block. */
    return G_calloc(static_cast<size_t>(Rast_window_cols()) + 1, Rast_cell_size(type));
}

CELL *Rast_allocate_c_buf(void) { return static_cast<CELL *>(Rast_allocate_buf(CELL_TYPE)); }
FCELL *Rast_allocate_f_buf(void) { return static_cast<FCELL *>(Rast_allocate_buf(FCELL_TYPE)); }
DCELL *Rast_allocate_d_buf(void) { return static_cast<DCELL *>(Rast_allocate_buf(DCELL_TYPE)); }
