// The result put back onto its DEM's grid.  The computing grid's cells are
// held in memory in the map's own type (a map of CELL keeps every bit of
// its 32-bit codes), and every cell of the DEM's grid looks up the one cell
// under its centre, moved into the computing coordinate system; then the
// new map, in a workspace of the DEM's coordinate system, is exported as
// any map is.
#include "dem_grid.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <ogr_spatialref.h>

#include <lookout/raster.h>
#include <lookout/workspace.h>

#include "commands.h"
#include "crs_text.h"
#include "one_shot.h"
#include "text_format.h"

namespace fs = std::filesystem;

namespace lookout::ws {
namespace {

constexpr const char *kShadeMap = "dem";

// A map's cells on its own grid, each in the map's type, nulls as the
// type's null.
class MapCells {
public:
    MapCells(const std::string &name, const MapInfo &info)
        : grid_(info.grid),
          type_(info.type),
          size_(Rast_cell_size(info.type)),
          cells_(static_cast<size_t>(grid_.rows) * grid_.cols * size_) {
        read_map_rows(name, grid_, [&](int row, const double *values) {
            unsigned char *out = &cells_[static_cast<size_t>(row) * grid_.cols * size_];
            for (int col = 0; col < grid_.cols; ++col, out += size_) put(values[col], out);
        });
    }

    // The cell that holds the point x, y, into out; null outside the grid.
    void at(double x, double y, unsigned char *out) const {
        const double col = std::floor((x - grid_.west) / grid_.ew_res);
        const double row = std::floor((grid_.north - y) / grid_.ns_res);
        if (!(col >= 0 && col < grid_.cols && row >= 0 && row < grid_.rows)) {
            Rast_set_null_value(out, 1, type_);
            return;
        }
        const size_t index = static_cast<size_t>(row) * grid_.cols + static_cast<size_t>(col);
        std::memcpy(out, &cells_[index * size_], size_);
    }

private:
    // A value read as a double (NaN for null) is exact in every map type.
    void put(double value, unsigned char *out) const {
        if (std::isnan(value)) {
            Rast_set_null_value(out, 1, type_);
        } else if (type_ == CELL_TYPE) {
            const CELL cell = static_cast<CELL>(value);
            std::memcpy(out, &cell, sizeof cell);
        } else if (type_ == FCELL_TYPE) {
            const FCELL cell = static_cast<FCELL>(value);
            std::memcpy(out, &cell, sizeof cell);
        } else {
            std::memcpy(out, &value, sizeof value);
        }
    }

    Cell_head grid_;
    RASTER_MAP_TYPE type_;
    size_t size_;
    std::vector<unsigned char> cells_;
};

std::unique_ptr<OGRCoordinateTransformation> transformation(const std::string &from,
                                                            const std::string &to) {
    OGRSpatialReference source, target;
    if (source.importFromWkt(from.c_str()) != OGRERR_NONE ||
        target.importFromWkt(to.c_str()) != OGRERR_NONE)
        G_fatal_error("%s", _("Cannot read the coordinate systems of the DEM and of the result"));
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> turn(
        OGRCreateCoordinateTransformation(&source, &target));
    if (!turn)
        G_fatal_error(_("Cannot move points from %s to %s"), crs_description(from).c_str(),
                      crs_description(to).c_str());
    return turn;
}

// Rows of map name, new, of the current region (grid), each cell the
// computing cell under its centre; turn moves the centres into the
// computing coordinate system.
void write_cells(const std::string &name, const Cell_head &grid, const MapCells &computed,
                 RASTER_MAP_TYPE type, OGRCoordinateTransformation &turn) {
    const size_t size = Rast_cell_size(type);
    std::vector<unsigned char> row_cells(static_cast<size_t>(grid.cols) * size);
    std::vector<double> x(static_cast<size_t>(grid.cols)), y(x.size());
    std::vector<int> moved(x.size());
    const int fd = Rast_open_new(name.c_str(), type);
    for (int row = 0; row < grid.rows; ++row) {
        for (int col = 0; col < grid.cols; ++col) {
            x[col] = grid.west + (col + 0.5) * grid.ew_res;
            y[col] = grid.north - (row + 0.5) * grid.ns_res;
        }
        turn.Transform(grid.cols, x.data(), y.data(), nullptr, moved.data());
        for (int col = 0; col < grid.cols; ++col) {
            unsigned char *cell = &row_cells[static_cast<size_t>(col) * size];
            if (moved[col])
                computed.at(x[col], y[col], cell);
            else
                Rast_set_null_value(cell, 1, type);
        }
        Rast_put_row(fd, row_cells.data(), type);
    }
    Rast_close(fd);
}

void copy_metadata(const std::string &name, MapInfo &info, const std::string &computing_crs) {
    if (info.has_cats) Rast_write_cats(name.c_str(), &info.cats);
    if (!info.title.empty()) Rast_put_cell_title(name.c_str(), info.title.c_str());
    if (!info.units.empty()) Rast_write_units(name.c_str(), info.units.c_str());
    if (info.has_history) {
        info.history.lines.push_back(text_format(
            _("Computed in %s; each cell here holds the computed cell under its centre"),
            crs_description(computing_crs).c_str()));
        Rast_write_history(name.c_str(), &info.history);
    }
}

}  // namespace

int write_on_dem_grid(const std::vector<std::string> &maps, const std::string &dem,
                      const std::string &out, const ExportOptions &options, const fs::path &dir,
                      const std::string &picture) {
    const std::string computing_workspace = workspace_dir();
    const std::string computing_crs = workspace_crs_wkt();
    const RasterFileInfo file = read_raster_file_info(dem);
    const std::unique_ptr<OGRCoordinateTransformation> turn =
        transformation(file.crs_wkt, computing_crs);

    create_workspace(dir.string(), file.crs_wkt);
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    ImportOptions shade;
    shade.name = kShadeMap;
    shade.set_region = true;
    Cell_head grid = preview_import(dem, shade).grid;
    write_region(grid);
    G_get_window(&grid);
    // One map at a time in memory, read in the computing workspace and put
    // in place in the DEM's.
    for (const std::string &map : maps) {
        setenv("LOOKOUT_WORKSPACE", computing_workspace.c_str(), 1);
        MapInfo info = map_info(map);
        const MapCells computed(map, info);
        setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
        write_cells(map, grid, computed, info.type, *turn);
        copy_metadata(map, info, computing_crs);
        Rast_put_maps_in_place();
    }
    export_result(maps, out, options);

    int status = 0;
    if (!picture.empty()) {
        shade.progress = false;
        import_map(dem, shade);
        std::string shade_word = std::string("shade=") + kShadeMap;
        std::vector<char *> words = {const_cast<char *>(maps.front().c_str()),
                                     const_cast<char *>(picture.c_str()), shade_word.data()};
        status = cmd_render(static_cast<int>(words.size()), words.data());
    }
    setenv("LOOKOUT_WORKSPACE", computing_workspace.c_str(), 1);
    return status;
}

}  // namespace lookout::ws
