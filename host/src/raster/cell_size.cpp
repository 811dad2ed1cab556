/*
 * The size of a cell of each cell type.
 */
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/raster.h"

size_t Rast_cell_size(RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return sizeof(CELL);
        case FCELL_TYPE: return sizeof(FCELL);
        case DCELL_TYPE: return sizeof(DCELL);
        default: G_fatal_error(lookout::host_text("Rast_cell_size: unknown cell type %d"), type);
    }
}
