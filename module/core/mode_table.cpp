/* The result modes, one row each (mode_table.h). */
#include "mode_table.h"

#include "result_values.h"
#include "table_rows.h"
#include "text.h"

namespace core {

const std::vector<ModeInfo> &mode_table() {
    // clang-format off
    static const std::vector<ModeInfo> table = {
        /* mode, name, cell type, title,
         * units, of the elevation, category format, labels,
         * extra bytes a cell, needs heights, reference engine,
         * description, value function */
        {Mode::angle, "angle", CellType::float32, "Line of sight %.2fm above %s",
         "degrees", false, "$1 degree$?s", {},
         0.0, false, true,
         N_("angle, the viewing angle of visible cells (90 is level)"), angle_values},
        {Mode::binary, "binary", CellType::int32, "Visibility from %.2fm above %s",
         "", false, "", {{0.0, "hidden"}, {1.0, "visible"}},
         0.0, false, true,
         N_("binary, 1 visible and 0 hidden"), binary_values},
        {Mode::height, "height", CellType::float32, "Target height to be seen from %.2fm above %s",
         "", true, "", {},
         4.0, true, false,
         N_("height, the height above the ground a target needs to be seen"), height_values},
        {Mode::dem, "dem", CellType::float32,
         "Elevation a target must reach to be seen from %.2fm above %s",
         "", true, "", {},
         4.0, true, false,
         N_("dem, the elevation a target must reach to be seen (the ground plus that height)"),
         dem_values},
    };
    // clang-format on
    return table;
}

const ModeInfo &mode_info(Mode mode) {
    for (const ModeInfo &m : mode_table())
        if (m.mode == mode) return m;
    return mode_table().front();
}

const ModeInfo *find_mode(const std::string &name) { return row_named(mode_table(), name); }

const std::string &mode_names() {
    static const std::string names = row_names(mode_table());
    return names;
}

}  // namespace core
