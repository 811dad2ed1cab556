/*
 * Null cells: INT32_MIN for CELL, a quiet NaN for FCELL and DCELL (any NaN
 * is null when testing).
 */
#include <cmath>

#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "raster/cell_convert.h"

using lookout::kNullCell;

// Marks cells as null and tests them, for each of the three cell types. The typed setters fill
// count cells from buf on, and the typed tests look at a single cell. The untyped pair picks one
// of these by type and casts the pointer, so type must match what the buffer really holds.
void Rast_set_c_null_value(CELL *buf, int count) {
    // A count of zero or less writes nothing.
    for (int i = 0; i < count; i++) buf[i] = kNullCell;
}

void Rast_set_f_null_value(FCELL *buf, int count) {
    for (int i = 0; i < count; i++) buf[i] = lookout::kNullFCell;
}

void Rast_set_d_null_value(DCELL *buf, int count) {
    for (int i = 0; i < count; i++) buf[i] = lookout::kNullDCell;
}

void Rast_set_null_value(void *buf, int count, RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return Rast_set_c_null_value(static_cast<CELL *>(buf), count);
        case FCELL_TYPE: return Rast_set_f_null_value(static_cast<FCELL *>(buf), count);
        case DCELL_TYPE: return Rast_set_d_null_value(static_cast<DCELL *>(buf), count);
        default:
            G_fatal_error(lookout::host_text("Rast_set_null_value: unknown cell type %d"), type);
    }
}

int Rast_is_c_null_value(const CELL *cell) { return *cell == kNullCell; }
// The test is isnan and not ==, because a NaN compares unequal even to itself.
int Rast_is_f_null_value(const FCELL *cell) { return std::isnan(*cell); }
int Rast_is_d_null_value(const DCELL *cell) { return std::isnan(*cell); }

int Rast_is_null_value(const void *cell, RASTER_MAP_TYPE type) {
    switch (type) {
        case CELL_TYPE: return Rast_is_c_null_value(static_cast<const CELL *>(cell));
        case FCELL_TYPE: return Rast_is_f_null_value(static_cast<const FCELL *>(cell));
        case DCELL_TYPE: return Rast_is_d_null_value(static_cast<const DCELL *>(cell));
        default:
            G_fatal_error(lookout::host_text("Rast_is_null_value: unknown cell type %d"), type);
    }
}
