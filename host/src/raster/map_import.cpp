/*
 * Importing a band of any GDAL-readable raster file as a map, on the file's
 * own grid, or warped into the workspace's coordinate system when the file
 * is in another.
 *
 * The file is read a strip of whole block rows at a time (one RasterIO
 * call, decoded on several threads where the format allows) and handed to
 * the map writer row by row, so memory stays at a strip whatever the size.
 */
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "gdal/gdal_map_items.h"
#include "gdal/gdal_progress.h"
#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/available_memory.h"
#include "lookout/map_io.h"
#include "lookout/workspace.h"
#include "raster/cell_convert.h"
#include "raster/import_warp.h"
#include "raster/map_files.h"
#include "raster/map_metadata.h"
#include "raster/map_writer.h"

namespace lookout {

namespace {

std::string size_text(double bytes) {
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
        bytes /= 1024.0;
        unit++;
    }
    return format(unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

/* Before any cell is copied: the map must fit the free space of the mapset.
 * How well its cells compress is known only once they are written, so the
 * space counted is what they take uncompressed. */
void check_room(const Cell_head &grid, RASTER_MAP_TYPE type, const std::string &path) {
    const double need = static_cast<double>(grid.rows) * static_cast<double>(grid.cols) *
                        static_cast<double>(Rast_cell_size(type));
    const std::string dir = current_mapset_dir();
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return; /* the write itself will say what is wrong */
    const double free = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    if (need > free)
        G_fatal_error(host_text("<%s> has %d x %d cells, which as a map may take up to %s; only %s "
                                "are free in %s"),
                      path.c_str(), grid.rows, grid.cols, size_text(need).c_str(),
                      size_text(free).c_str(), dir.c_str());
}

/* Integer types a CELL holds whole, read as Int32 by GDAL. */
bool fits_cell(GDALDataType t) {
    return t == GDT_Byte || t == GDT_Int16 || t == GDT_UInt16 || t == GDT_Int32;
}

RASTER_MAP_TYPE import_type(GDALDataType t, const std::string &path) {
    if (GDALDataTypeIsComplex(t))
        G_fatal_error(host_text("<%s> has complex values (%s), which maps cannot hold"),
                      path.c_str(), GDALGetDataTypeName(t));
    if (GDALDataTypeIsInteger(t)) return CELL_TYPE;
    if (t == GDT_Float32) return FCELL_TYPE;
    return DCELL_TYPE;
}

/* Copies the band strip by strip into the writer, cells where mask (if not
 * null) is 0 as nulls.  T is the type the strip is read as (Int32 or double
 * for integers, the cell type for floats).  Cells that are not the nodata
 * value but hold no value of the map's type (not finite, or beyond the
 * range of a CELL) become null too; returns how many did. */
template <class T>
long long copy_band(GDALRasterBand &band, GDALRasterBand *mask, MapWriter &writer,
                    RASTER_MAP_TYPE map_type, const std::string &path, bool own_cells,
                    bool progress) {
    const int rows = band.GetYSize(), cols = band.GetXSize();
    int bx = 0, by = 0;
    band.GetBlockSize(&bx, &by);
    by = std::max(by, 1);
    /* At least 256 rows, whole blocks, and no more than about 256 MB. */
    int strip = std::max(by, (kMapBlockSize + by - 1) / by * by);
    size_t max_rows = std::max<size_t>(1, (size_t{256} << 20) / (sizeof(T) * cols + 1));
    strip = static_cast<int>(std::min<size_t>(static_cast<size_t>(strip), max_rows));
    strip = std::min(strip, rows);

    int has_nodata = 0;
    const double nodata = band.GetNoDataValue(&has_nodata);
    /* Masks other than the nodata value (alpha, per-dataset masks, the
     * coverage of a warp) are read alongside the data. */
    if (!mask && !(band.GetMaskFlags() & (GMF_ALL_VALID | GMF_NODATA))) mask = band.GetMaskBand();
    const GDALDataType read_type = std::is_same_v<T, CELL>    ? GDT_Int32
                                   : std::is_same_v<T, FCELL> ? GDT_Float32
                                                              : GDT_Float64;
    std::vector<T> data(static_cast<size_t>(strip) * cols);
    std::vector<GByte> valid(mask ? data.size() : 0);
    std::vector<unsigned char> row(static_cast<size_t>(cols) * Rast_cell_size(map_type));
    long long unheld = 0;

    /* A strip may be most of the file: the report starts at 0%, not at the
     * first strip's share. */
    if (progress) G_percent(0, rows, 5);
    for (int first = 0; first < rows; first += strip) {
        int count = std::min(strip, rows - first);
        CPLErrorReset();
        /* GDAL decodes on several threads and its reason may stay on one
         * of them: a file that holds its own cells and cannot be read is
         * named for what it is either way.  One that takes them from other
         * files (a VRT) has GDAL's reason only. */
        if (band.RasterIO(GF_Read, 0, first, cols, count, data.data(), cols, count, read_type, 0, 0,
                          nullptr) != CE_None)
            gdal_fatal(own_cells ? format(host_text("Cannot read rows %d to %d of <%s>: it is "
                                                    "damaged or truncated"),
                                          first + 1, first + count, path.c_str())
                                 : format(host_text("Cannot read <%s>"), path.c_str()));
        if (mask && mask->RasterIO(GF_Read, 0, first, cols, count, valid.data(), cols, count,
                                   GDT_Byte, 0, 0, nullptr) != CE_None)
            gdal_fatal(format(host_text("Cannot read the mask of <%s>"), path.c_str()));
        for (int r = 0; r < count; r++) {
            T *in = data.data() + static_cast<size_t>(r) * cols;
            const GByte *ok = mask ? valid.data() + static_cast<size_t>(r) * cols : nullptr;
            if (map_type == CELL_TYPE) {
                CELL *out = reinterpret_cast<CELL *>(row.data());
                for (int c = 0; c < cols; c++) {
                    const double v = static_cast<double>(in[c]);
                    if ((has_nodata && v == nodata) || (ok && !ok[c])) {
                        out[c] = kNullCell;
                        continue;
                    }
                    /* Beyond the int32 range, or INT32_MIN itself, the
                     * null of CELL maps. */
                    out[c] = convert_cell<CELL>(v);
                    unheld += out[c] == kNullCell;
                }
                writer.put_row(out, CELL_TYPE);
            } else if constexpr (std::is_floating_point_v<T>) {
                const T null = std::numeric_limits<T>::quiet_NaN();
                const T nd = static_cast<T>(nodata);
                const bool nan_nodata = has_nodata && std::isnan(nodata);
                for (int c = 0; c < cols; c++) {
                    if ((has_nodata && in[c] == nd) || (ok && !ok[c]) ||
                        (nan_nodata && std::isnan(in[c]))) {
                        in[c] = null;
                    } else if (!std::isfinite(in[c])) {
                        in[c] = null;
                        unheld++;
                    }
                }
                writer.put_row(in, map_type);
            }
        }
        if (progress) G_percent(first + count, rows, 5);
    }
    return unheld;
}

/* Cells that became null though the file gave them a value: the user must
 * hear how many. */
void warn_of_unheld(long long unheld, RASTER_MAP_TYPE type, const std::string &path,
                    const std::string &name) {
    if (unheld == 0) return;
    if (type == CELL_TYPE)
        G_warning(host_text("Map <%s> is null where <%s> holds a value beyond what a CELL map "
                            "can hold, %d to %d (cells: %lld)"),
                  name.c_str(), path.c_str(), kNullCell + 1, std::numeric_limits<CELL>::max(),
                  unheld);
    else
        G_warning(host_text("Map <%s> is null where <%s> holds a value that is infinite or not "
                            "a number (cells: %lld)"),
                  name.c_str(), path.c_str(), unheld);
}

/* Title, units and categories that the file carries (a file exported from
 * a workspace carries all of them), and a history of the import. */
void carry_metadata(GDALDataset &src, GDALRasterBand &band, MapWriter &writer,
                    const std::string &path, const std::string &warped) {
    MapItems &dst = writer.items();
    const GdalMapFile from(src);
    std::string title = read_title(from);
    if (title.empty() && band.GetDescription() && *band.GetDescription())
        title = band.GetDescription();
    write_title(dst, title);
    if (const char *units = band.GetUnitType(); units && *units) dst.set_units(units);
    Categories cats;
    if (read_cats(from, cats)) write_cats(dst, cats);

    History hist;
    Rast_short_history(writer.name().c_str(), "raster", &hist);
    hist.datsrc_1 = "imported from " + path;
    if (!warped.empty()) hist.datsrc_2 = "warped " + warped;
    Rast_command_history(&hist);
    write_history(dst, hist);
}

/* A map is read in the region's cells: one of another cell size is
 * resampled on every read, which the user should hear of once. */
void warn_of_other_resolution(const std::string &name, const Cell_head &grid) {
    if (!region_is_set()) return;
    const Cell_head region = read_region();
    auto differs = [](double a, double b) { return std::fabs(a - b) > 1e-9 * std::max(a, b); };
    if (differs(grid.ew_res, region.ew_res) || differs(grid.ns_res, region.ns_res))
        G_warning(host_text("Map <%s> has cells of %g x %g, the current region %g x %g: it will "
                            "be read at the region's resolution (import it with --region to "
                            "make its grid the region)"),
                  name.c_str(), grid.ew_res, grid.ns_res, region.ew_res, region.ns_res);
}

/* A file opened for import, seen through a warp when it needs one, with the
 * grid and cell type of the map it makes; nothing of it read yet but its
 * header. */
struct ImportSource {
    GDALDatasetUniquePtr src;
    /* Declared after src, so that it goes first: it reads from src. */
    WarpedSource warped;
    GDALRasterBand *band = nullptr; /* the band to copy, of warped.ds or src */
    Cell_head grid{};
    GDALDataType source_type = GDT_Unknown;
    RASTER_MAP_TYPE type = CELL_TYPE;
};

/* Before a map is made: a row of it must fit in memory, which a file of
 * very many columns (or warped into very small cells) may not. */
void check_row_memory(const Cell_head &grid, RASTER_MAP_TYPE type, const std::string &path) {
    /* As read (at most a double a cell), its mask, and as written. */
    const double need =
        static_cast<double>(grid.cols) * (sizeof(double) + 1.0 + Rast_cell_size(type));
    const double have = available_memory();
    if (have > 0.0 && need > have)
        G_fatal_error(host_text("A row of <%s>, %d cells, needs %s of memory; only %s are "
                                "available"),
                      path.c_str(), grid.cols, size_text(need).c_str(), size_text(have).c_str());
}

ImportSource open_import_source(const std::string &path, const ImportOptions &options) {
    ImportSource source;
    source.src = open_import_file(path);
    if (options.band < 1 || options.band > source.src->GetRasterCount())
        G_fatal_error(host_text("<%s> has no band %d (it has %d)"), path.c_str(), options.band,
                      source.src->GetRasterCount());
    source.warped = warp_for_import(*source.src, options.band, options.res, path);
    GDALDataset &data = source.warped.ds ? *source.warped.ds : *source.src;
    source.band = data.GetRasterBand(source.warped.ds ? 1 : options.band);
    source.grid = grid_of(data, path);
    check_map_grid(source.grid, path);
    source.source_type = source.band->GetRasterDataType();
    source.type = import_type(source.source_type, path);
    check_row_memory(source.grid, source.type, path);
    return source;
}

/* A map's grid as the region of the current workspace. */
Cell_head as_region(Cell_head grid) {
    grid.proj = G_projection();
    grid.zone = G_zone();
    return grid;
}

}  // namespace

ImportPreview preview_import(const std::string &path, const ImportOptions &options) {
    const ImportSource source = open_import_source(path, options);
    return {as_region(source.grid), source.type};
}

std::string import_map(const std::string &path, const ImportOptions &options) {
    ImportSource source = open_import_source(path, options);
    const Cell_head &grid = source.grid;

    std::string name = options.name;
    if (name.empty()) {
        name = std::filesystem::path(path).stem().string();
        std::string problem = map_name_problem(name);
        if (!problem.empty())
            G_fatal_error(host_text("<%s> cannot name a map (%s); give the map a name"),
                          name.c_str(), problem.c_str());
    }

    const RASTER_MAP_TYPE type = source.type;
    check_room(grid, type, path);
    MapWriter writer(name, type, grid, options.overwrite);
    const WarpedSource &warped = source.warped;
    if (!warped.what.empty())
        G_message(host_text("Warping <%s> %s"), path.c_str(), warped.what.c_str());
    /* GDAL takes a warp's coverage for a mask only when it is a byte band,
     * and a warp's bands all have the file's type. */
    GDALRasterBand &band = *source.band;
    GDALRasterBand *coverage = warped.ds ? warped.ds->GetRasterBand(2) : nullptr;
    const bool own_cells = !EQUAL(source.src->GetDriver()->GetDescription(), "VRT");
    long long unheld = 0;
    if (type == CELL_TYPE && fits_cell(source.source_type))
        unheld = copy_band<CELL>(band, coverage, writer, type, path, own_cells, options.progress);
    else if (type == FCELL_TYPE)
        unheld = copy_band<FCELL>(band, coverage, writer, type, path, own_cells, options.progress);
    else
        unheld = copy_band<DCELL>(band, coverage, writer, type, path, own_cells, options.progress);
    carry_metadata(*source.src, *source.src->GetRasterBand(options.band), writer, path,
                   warped.what);
    writer.finish();
    warn_of_unheld(unheld, type, path, writer.name());

    if (options.set_region)
        write_region(as_region(grid));
    else
        warn_of_other_resolution(writer.name(), grid);
    return writer.name();
}

}  // namespace lookout
