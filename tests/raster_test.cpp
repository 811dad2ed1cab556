// The raster library: maps read in regions of other grids, nulls through maps
// and conversions, metadata visible to gdalinfo, and new maps that appear
// only when complete.
#include <cpl_string.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bare_workspace.h"
#include "crs_wkt.h"
#include "forked.h"
#include "gdal/gdal_geotiff_keys.h"
#include "gdal/gdal_support.h"
#include "lookout/gis.h"
#include "lookout/map_io.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"
#include "raster/direct_tiles.h"
#include "raster/kept_open.h"
#include "raster/map_files.h"
#include "raster/metadata_xml.h"
#include "raster/own_map_file.h"
#include "raster/tiff_tags.h"

namespace {

namespace fs = std::filesystem;

// Tests here fork, and a child cannot use the worker threads of its parent:
// GDAL stays on one thread in this program.
const int single_threaded_gdal = setenv("GDAL_NUM_THREADS", "1", 1);

Cell_head grid(int rows, int cols, double north, double west, double ns_res, double ew_res) {
    Cell_head g{};
    g.rows = rows;
    g.cols = cols;
    g.north = north;
    g.west = west;
    g.ns_res = ns_res;
    g.ew_res = ew_res;
    g.south = north - rows * ns_res;
    g.east = west + cols * ew_res;
    return g;
}

// Writes map name of cell type T (CELL or FCELL) on grid g, which becomes the
// region, with value(row, col).
template <class T>
void write_map(const std::string &name, const Cell_head &g,
               const std::function<T(int, int)> &value) {
    const RASTER_MAP_TYPE type = std::is_same_v<T, CELL> ? CELL_TYPE : FCELL_TYPE;
    lookout::write_region(g);
    int fd = Rast_open_new(name.c_str(), type);
    std::vector<T> row(static_cast<size_t>(g.cols));
    for (int r = 0; r < g.rows; r++) {
        for (int c = 0; c < g.cols; c++) row[c] = value(r, c);
        Rast_put_row(fd, row.data(), type);
    }
    Rast_close(fd);
    Rast_put_maps_in_place();
}

template <class T>
std::vector<std::vector<T>> read_rows(const std::string &name, int type) {
    Cell_head region;
    G_get_window(&region);
    int fd = Rast_open_old(name.c_str(), "");
    std::vector<std::vector<T>> rows(static_cast<size_t>(region.rows),
                                     std::vector<T>(static_cast<size_t>(region.cols)));
    for (size_t r = 0; r < rows.size(); r++) Rast_get_row(fd, rows[r].data(), int(r), type);
    Rast_close(fd);
    return rows;
}

std::string map_file(const std::string &name) { return lookout::map_path(name, "base"); }

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A region whose cell centres fall on known cells of the map: each map cell
// holds 1000 * row + col, so a read value names the cell it came from.
struct RegionCase {
    const char *what;
    Cell_head region;
};

TEST(RasterRead, NearestCellCentreOfTheMapGridAndNullOutside) {
    BareWorkspace ws;
    const Cell_head map = grid(300, 400, 1000.0, 500.0, 10.0, 10.0);
    write_map<CELL>("m", map, [](int r, int c) { return 1000 * r + c; });

    const RegionCase cases[] = {
        {"the map's own grid", map},
        {"offset by a quarter cell", grid(300, 400, 997.5, 502.5, 10.0, 10.0)},
        {"finer, a third of a cell", grid(120, 90, 900.0, 700.0, 10.0 / 3, 10.0 / 3)},
        {"coarser, 7 cells by 3", grid(40, 130, 1000.0, 500.0, 70.0, 30.0)},
        {"partly outside every edge", grid(320, 430, 1100.0, 350.0, 10.0, 10.0)},
        {"wholly outside", grid(5, 5, 5000.0, 5000.0, 10.0, 10.0)},
    };
    for (const RegionCase &k : cases) {
        SCOPED_TRACE(k.what);
        lookout::write_region(k.region);
        auto rows = read_rows<CELL>("m", CELL_TYPE);
        ASSERT_EQ(size_t(k.region.rows), rows.size());
        for (int r = 0; r < k.region.rows; r++)
            for (int c = 0; c < k.region.cols; c++) {
                double y = k.region.north - (r + 0.5) * k.region.ns_res;
                double x = k.region.west + (c + 0.5) * k.region.ew_res;
                int mr = int(std::floor((map.north - y) / map.ns_res));
                int mc = int(std::floor((x - map.west) / map.ew_res));
                bool inside = mr >= 0 && mr < map.rows && mc >= 0 && mc < map.cols;
                CELL v = rows[r][c];
                if (inside)
                    ASSERT_EQ(1000 * mr + mc, v) << "region cell " << r << "," << c;
                else
                    ASSERT_TRUE(Rast_is_null_value(&v, CELL_TYPE))
                        << "region cell " << r << "," << c;
            }
    }
}

// Null CELLs and NaN FCELLs survive a map, and conversions keep null null:
// a float read as CELL is truncated toward zero, or null beyond int32.
TEST(RasterRead, NullsAndConversions) {
    BareWorkspace ws;
    const Cell_head g = grid(3, 4, 30.0, 0.0, 10.0, 10.0);
    const CELL cells[3][4] = {{0, -7, 2147483647, -2147483647}, {5, 0, 0, 1}, {9, 8, 7, 6}};
    write_map<CELL>("c", g, [&](int r, int c) {
        CELL null;
        Rast_set_c_null_value(&null, 1);
        return (r + c) % 3 == 1 ? null : cells[r][c];
    });
    const float floats[3][4] = {
        {-2.7f, 2.7f, 3e9f, -3e9f}, {0.5f, -0.5f, 100.0f, 1e-3f}, {-0.0f, 1.0f, 2.0f, 3.0f}};
    write_map<FCELL>("f", g, [&](int r, int c) {
        FCELL null;
        Rast_set_f_null_value(&null, 1);
        return r == 2 && c == 1 ? null : floats[r][c];
    });

    auto c_as_c = read_rows<CELL>("c", CELL_TYPE);
    auto c_as_f = read_rows<FCELL>("c", FCELL_TYPE);
    auto c_as_d = read_rows<DCELL>("c", DCELL_TYPE);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) {
            if ((r + c) % 3 == 1) {
                EXPECT_TRUE(Rast_is_c_null_value(&c_as_c[r][c]));
                EXPECT_TRUE(Rast_is_f_null_value(&c_as_f[r][c]));
                EXPECT_TRUE(Rast_is_d_null_value(&c_as_d[r][c]));
            } else {
                EXPECT_EQ(cells[r][c], c_as_c[r][c]);
                EXPECT_EQ(float(cells[r][c]), c_as_f[r][c]);
                EXPECT_EQ(double(cells[r][c]), c_as_d[r][c]);
            }
        }

    auto f_as_c = read_rows<CELL>("f", CELL_TYPE);
    auto f_as_f = read_rows<FCELL>("f", FCELL_TYPE);
    const CELL truncated[4] = {-2, 2, 0, 0};
    for (int c = 0; c < 2; c++) EXPECT_EQ(truncated[c], f_as_c[0][c]);
    EXPECT_TRUE(Rast_is_c_null_value(&f_as_c[0][2])) << "3e9 does not fit a CELL";
    EXPECT_TRUE(Rast_is_c_null_value(&f_as_c[0][3])) << "-3e9 does not fit a CELL";
    EXPECT_TRUE(Rast_is_c_null_value(&f_as_c[2][1]));
    EXPECT_TRUE(Rast_is_f_null_value(&f_as_f[2][1]));
    EXPECT_EQ(0, f_as_c[1][1]);
    EXPECT_TRUE(std::signbit(f_as_f[2][0])) << "-0.0 keeps its sign";

    // The file records the nulls as its nodata value.
    GDALAllRegister();
    GDALDatasetUniquePtr c_file(GDALDataset::Open(map_file("c").c_str(), GDAL_OF_RASTER));
    GDALDatasetUniquePtr f_file(GDALDataset::Open(map_file("f").c_str(), GDAL_OF_RASTER));
    int has = 0;
    EXPECT_EQ(double(std::numeric_limits<int32_t>::min()),
              c_file->GetRasterBand(1)->GetNoDataValue(&has));
    EXPECT_TRUE(has);
    EXPECT_TRUE(std::isnan(f_file->GetRasterBand(1)->GetNoDataValue(&has)));
    EXPECT_TRUE(has);
    EXPECT_EQ(GDT_Int32, c_file->GetRasterBand(1)->GetRasterDataType());
    EXPECT_EQ(GDT_Float32, f_file->GetRasterBand(1)->GetRasterDataType());
}

// The cells of a window of the region, as Rast_get_row gives them, as bytes.
std::vector<unsigned char> window_by_rows(int fd, RASTER_MAP_TYPE type, int row, int rows, int col,
                                          int cols) {
    const size_t cell = Rast_cell_size(type);
    Cell_head region;
    G_get_window(&region);
    std::vector<unsigned char> line(size_t(region.cols) * cell), out;
    for (int r = row; r < row + rows; r++) {
        Rast_get_row(fd, line.data(), r, type);
        out.insert(out.end(), line.begin() + col * cell, line.begin() + (col + cols) * cell);
    }
    return out;
}

std::vector<unsigned char> window(int fd, RASTER_MAP_TYPE type, int row, int rows, int col,
                                  int cols) {
    std::vector<unsigned char> out(size_t(rows) * cols * Rast_cell_size(type));
    Rast_get_window_rows(fd, out.data(), row, rows, col, cols, type);
    return out;
}

struct Window {
    int row, col, rows, cols;
};

// The whole region, its corners, a middle part and strips along its edges.
std::vector<Window> windows_of(int rows, int cols) {
    const int five = std::min(cols, 5), seven = std::min(rows, 7);
    return {{0, 0, rows, cols},
            {0, 0, 1, 1},
            {rows - 1, cols - 1, 1, 1},
            {0, cols - 1, rows, 1},
            {rows / 3, cols / 4, (rows + 1) / 2, (cols + 1) / 2},
            {0, cols - five, rows, five},
            {rows - seven, 0, seven, cols}};
}

// A map of three tile rows and three tile columns, the last ones partial.
const Cell_head kTiledMap = grid(600, 700, 6000.0, 0.0, 10.0, 10.0);

CELL cell_value(int r, int c) {
    CELL null;
    Rast_set_c_null_value(&null, 1);
    return (r + c) % 11 == 0 ? null : 1000 * r + c;
}

FCELL fcell_value(int r, int c) {
    FCELL null;
    Rast_set_f_null_value(&null, 1);
    return (r * c) % 13 == 0 ? null : float(r) - float(c) / 1024.0f;
}

// Region cells over the tiled map, each case a different way of mapping
// region cells to map cells.
const RegionCase kTiledRegions[] = {
    {"the map's own grid", kTiledMap},
    {"a part of the map, cell for cell", grid(300, 500, 5000.0, 1000.0, 10.0, 10.0)},
    {"offset by a quarter cell", grid(600, 700, 5997.5, 2.5, 10.0, 10.0)},
    {"finer, a third of a cell", grid(150, 200, 4000.0, 3000.0, 10.0 / 3, 10.0 / 3)},
    {"coarser, 7 cells by 3", grid(85, 233, 6000.0, 0.0, 70.0, 30.0)},
    // Centres on map rows 50 and 550 and columns 175 and 525: the middle
    // tile row and column hold none of them.
    {"coarser than a tile", grid(3, 2, 8000.0, 0.0, 5000.0, 3500.0)},
    {"partly outside every edge", grid(640, 730, 6200.0, -150.0, 10.0, 10.0)},
    {"wholly outside", grid(5, 5, 50000.0, 50000.0, 10.0, 10.0)},
};

TEST(RasterRead, WindowsAreTheCellsOfTheirRows) {
    BareWorkspace ws;
    write_map<CELL>("c", kTiledMap, cell_value);
    write_map<FCELL>("f", kTiledMap, fcell_value);

    for (const RegionCase &k : kTiledRegions) {
        SCOPED_TRACE(k.what);
        lookout::write_region(k.region);
        for (const char *name : {"c", "f"})
            for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
                SCOPED_TRACE(std::string(name) + " read as type " + std::to_string(type));
                int by_rows = Rast_open_old(name, "");
                int windows = Rast_open_old(name, "");
                for (const Window &w : windows_of(k.region.rows, k.region.cols)) {
                    SCOPED_TRACE("window at " + std::to_string(w.row) + "," +
                                 std::to_string(w.col) + " of " + std::to_string(w.rows) + " x " +
                                 std::to_string(w.cols));
                    // Byte for byte: nulls, signed zeros and conversions too.
                    ASSERT_EQ(window_by_rows(by_rows, type, w.row, w.rows, w.col, w.cols),
                              window(windows, type, w.row, w.rows, w.col, w.cols));
                }
                // Rows and windows of one map may be read in turn.
                const Window middle = windows_of(k.region.rows, k.region.cols)[4];
                std::vector<unsigned char> before =
                    window_by_rows(windows, type, 0, k.region.rows, 0, k.region.cols);
                ASSERT_EQ(
                    window_by_rows(by_rows, type, middle.row, middle.rows, middle.col, middle.cols),
                    window(windows, type, middle.row, middle.rows, middle.col, middle.cols));
                ASSERT_EQ(before,
                          window_by_rows(windows, type, 0, k.region.rows, 0, k.region.cols));
                Rast_close(by_rows);
                Rast_close(windows);
            }
    }

    // An empty window reads nothing; one beyond the region is refused.
    lookout::write_region(kTiledMap);
    int fd = Rast_open_old("c", "");
    CELL untouched = 42;
    Rast_get_window_rows(fd, &untouched, 599, 0, 3, 5, CELL_TYPE);
    Rast_get_window_rows(fd, &untouched, 7, 3, 699, 0, CELL_TYPE);
    EXPECT_EQ(42, untouched);
    for (const Window &w :
         {Window{599, 0, 2, 1}, Window{0, 690, 1, 11}, Window{-1, 0, 1, 1}, Window{0, 0, -1, 1}}) {
        ChildResult child = run_in_child([&] {
            std::vector<CELL> buf(64);
            Rast_get_window_rows(fd, buf.data(), w.row, w.rows, w.col, w.cols, CELL_TYPE);
            return 0;
        });
        EXPECT_EQ(1, child.status);
        EXPECT_NE(std::string::npos, child.err.find("is not within the 600 x 700 cells"))
            << child.err;
    }
    Rast_close(fd);
}

// Overwrites the stored bytes of one tile of a map file with zeros, so that
// decoding it fails.
void spoil_tile(const std::string &path, int tile_col, int tile_row) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    GDALRasterBand *band = ds->GetRasterBand(1);
    const char *offset =
        band->GetMetadataItem(CPLSPrintf("BLOCK_OFFSET_%d_%d", tile_col, tile_row), "TIFF");
    const char *size =
        band->GetMetadataItem(CPLSPrintf("BLOCK_SIZE_%d_%d", tile_col, tile_row), "TIFF");
    ASSERT_TRUE(offset && size);
    std::vector<char> zeros(std::stoul(size), 0);
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    fseek(f, std::stol(offset), SEEK_SET);
    fwrite(zeros.data(), 1, zeros.size(), f);
    fclose(f);
}

TEST(RasterRead, WindowReadsOnlyTheTilesOfItsCells) {
    BareWorkspace ws;
    write_map<CELL>("c", kTiledMap, cell_value);
    write_map<CELL>("spoilt", kTiledMap, cell_value);
    spoil_tile(map_file("spoilt"), 1, 1);  // rows and columns 256 to 511

    struct Case {
        const char *what;
        Cell_head region;
        Window window;
    } cases[] = {
        {"the first tile row", kTiledMap, {0, 0, 256, 700}},
        {"the last tile column", kTiledMap, {0, 512, 600, 188}},
        {"around the spoilt tile, gathered", kTiledRegions[2].region, {0, 0, 255, 700}},
        {"skipping the middle tile row and column", kTiledRegions[5].region, {0, 0, 3, 2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        lookout::write_region(k.region);
        int good = Rast_open_old("c", "");
        int spoilt = Rast_open_old("spoilt", "");  // opening reads no cells
        const Window &w = k.window;
        EXPECT_EQ(window(good, CELL_TYPE, w.row, w.rows, w.col, w.cols),
                  window(spoilt, CELL_TYPE, w.row, w.rows, w.col, w.cols));
        Rast_close(good);
        Rast_close(spoilt);
    }

    // A window that needs the spoilt tile fails, naming the map.
    lookout::write_region(kTiledMap);
    ChildResult child = run_in_child([] {
        int fd = Rast_open_old("spoilt", "");
        CELL cell;
        Rast_get_window_rows(fd, &cell, 300, 1, 300, 1, CELL_TYPE);
        return 0;
    });
    EXPECT_EQ(1, child.status);
    EXPECT_NE(std::string::npos, child.err.find("Cannot read raster map <spoilt@base>"))
        << child.err;
}

// Region cells as Rast_get_cells reads them, into a cell each of type.
std::vector<unsigned char> cells(int fd, RASTER_MAP_TYPE type, const std::vector<int> &rows,
                                 const std::vector<int> &cols) {
    std::vector<unsigned char> out(rows.size() * Rast_cell_size(type));
    Rast_get_cells(fd, out.data(), rows.size(), rows.data(), cols.data(), type);
    return out;
}

TEST(RasterRead, CellsAreTheCellsOfTheirRows) {
    BareWorkspace ws;
    write_map<CELL>("c", kTiledMap, cell_value);
    write_map<FCELL>("f", kTiledMap, fcell_value);

    for (const RegionCase &k : kTiledRegions) {
        SCOPED_TRACE(k.what);
        lookout::write_region(k.region);
        const int n_rows = k.region.rows, n_cols = k.region.cols;
        // The corners, then cells scattered over every tile in no order,
        // one of them named twice.
        std::vector<int> rows = {n_rows - 1, 0, n_rows - 1, 0};
        std::vector<int> cols = {n_cols - 1, 0, 0, n_cols - 1};
        for (int i = 1; i <= 60; ++i) {
            rows.push_back((i * 7919) % n_rows);
            cols.push_back((i * 104729) % n_cols);
        }
        rows.push_back(rows[10]);
        cols.push_back(cols[10]);
        for (const char *name : {"c", "f"})
            for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
                SCOPED_TRACE(std::string(name) + " read as type " + std::to_string(type));
                const int fd = Rast_open_old(name, "");
                const size_t bytes = Rast_cell_size(type);
                const std::vector<unsigned char> all =
                    window_by_rows(fd, type, 0, n_rows, 0, n_cols);
                std::vector<unsigned char> want;
                for (size_t i = 0; i < rows.size(); ++i) {
                    const size_t at = (size_t(rows[i]) * n_cols + cols[i]) * bytes;
                    want.insert(want.end(), all.begin() + at, all.begin() + at + bytes);
                }
                // Byte for byte, after rows of the same map were read.
                ASSERT_EQ(want, cells(fd, type, rows, cols));
                Rast_close(fd);
            }
    }

    // Cells in the tile row and the tile column of a spoilt tile, but not in
    // it, read without it; a cell in it fails, naming the map; a cell beyond
    // the region is refused.
    write_map<CELL>("spoilt", kTiledMap, cell_value);
    spoil_tile(map_file("spoilt"), 1, 1);  // rows and columns 256 to 511
    lookout::write_region(kTiledMap);
    const std::vector<int> rows = {300, 100, 550, 300, 10}, cols = {100, 300, 300, 600, 10};
    const int good = Rast_open_old("c", ""), spoilt = Rast_open_old("spoilt", "");
    EXPECT_EQ(cells(good, CELL_TYPE, rows, cols), cells(spoilt, CELL_TYPE, rows, cols));
    Rast_close(good);
    Rast_close(spoilt);
    const struct {
        int row, col;
        const char *message;
    } refused[] = {
        {300, 300, "Cannot read raster map <spoilt@base>"},
        {600, 0, "the cell at row 600, column 0 is not within the 600 x 700 cells"},
        {0, -1, "the cell at row 0, column -1 is not within the 600 x 700 cells"},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.message);
        ChildResult child = run_in_child([&] {
            const int fd = Rast_open_old("spoilt", "");
            cells(fd, CELL_TYPE, {10, k.row}, {10, k.col});
            return 0;
        });
        EXPECT_EQ(1, child.status);
        EXPECT_NE(std::string::npos, child.err.find(k.message)) << child.err;
    }
}

TEST(RasterMetadata, SurvivesAndShowsInGdalinfo) {
    BareWorkspace ws;
    write_map<FCELL>("view", grid(2, 2, 2.0, 0.0, 1.0, 1.0), [](int, int) { return 90.5f; });

    Categories none;
    EXPECT_EQ(-1, Rast_read_cats("view", "base", &none));
    EXPECT_TRUE(none.fmt.empty());
    EXPECT_TRUE(none.labels.empty());
    EXPECT_FALSE(lookout::map_info("view").has_history);

    Categories cats;
    Rast_read_cats("view", "base", &cats);
    Rast_set_cats_fmt("$1 degree$?s", 1.0, 0.0, 0.0, 0.0, &cats);
    cats.labels = {{90.5, "level"}, {180.0, "the observer"}};
    Rast_write_cats("view", &cats);
    Rast_put_cell_title("view", "Line of sight 1.75m above 5,6");
    Rast_write_units("view", "degrees");
    History hist;
    Rast_short_history("view", "raster", &hist);
    Rast_command_history(&hist);
    Rast_write_history("view", &hist);

    Categories back;
    ASSERT_EQ(0, Rast_read_cats("view", "base", &back));
    EXPECT_EQ("$1 degree$?s", back.fmt);
    EXPECT_EQ(1.0f, back.m1);
    EXPECT_EQ(0.0f, back.a1 + back.m2 + back.a2);
    EXPECT_EQ(cats.labels, back.labels);
    EXPECT_STREQ("degrees", Rast_read_units("view", ""));
    const lookout::MapInfo described = lookout::map_info("view");
    EXPECT_EQ("Line of sight 1.75m above 5,6", described.title);
    ASSERT_TRUE(described.has_history);
    const History &hist_back = described.history;
    EXPECT_EQ("view", hist_back.title);
    EXPECT_EQ("base", hist_back.mapset);
    EXPECT_EQ("raster", hist_back.maptype);
    EXPECT_FALSE(hist_back.mapid.empty());
    EXPECT_FALSE(hist_back.creator.empty());
    ASSERT_EQ(1u, hist_back.lines.size());
    EXPECT_EQ(G_recreate_command(), hist_back.lines[0]);

    // Fewer labels written over more leave none of the old ones.
    back.labels.resize(1);
    Rast_write_cats("view", &back);
    Categories shorter;
    Rast_read_cats("view", "base", &shorter);
    EXPECT_EQ(back.labels, shorter.labels);

    std::string info = run("gdalinfo '" + map_file("view") + "' 2>&1");
    for (const char *shown :
         {"TITLE=Line of sight 1.75m above 5,6", "CATEGORY_FORMAT=$1 degree$?s",
          "CATEGORY_COEFFICIENTS=1 0 0 0", "HISTORY_MAPTYPE=raster", "HISTORY_MAPSET=base",
          "Unit Type: degrees", "NoData Value=nan", "STATISTICS_MINIMUM=90.5", "NULL_COUNT=0"})
        EXPECT_NE(std::string::npos, info.find(shown)) << shown << " in\n" << info;
    EXPECT_EQ(std::string::npos, info.find("CATEGORY_LABEL_2"));
}

// Whether each tile of a map file is stored, row after row of tiles.
std::vector<bool> stored_tiles(const std::string &path) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    GDALRasterBand *band = ds->GetRasterBand(1);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    std::vector<bool> stored;
    for (int ty = 0; ty < (band->GetYSize() + by - 1) / by; ty++)
        for (int tx = 0; tx < (band->GetXSize() + bx - 1) / bx; tx++)
            stored.push_back(
                band->GetMetadataItem(CPLSPrintf("BLOCK_OFFSET_%d_%d", tx, ty), "TIFF") != nullptr);
    return stored;
}

// The statistics a map file records, as text, digit for digit.
std::string recorded_statistics(const std::string &path) {
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    std::string text;
    for (const char *key : {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN",
                            "STATISTICS_STDDEV", "STATISTICS_VALID_PERCENT", "NULL_COUNT"}) {
        const char *v = ds->GetRasterBand(1)->GetMetadataItem(key);
        text += std::string(key) + "=" + (v ? v : "none") + "\n";
    }
    return text;
}

// Rows given in part: a disc around the middle of the tiled map, and no
// cells at all above and below it.
struct Part {
    int first, cols;
};
Part disc_part(int r) {
    const int dr = r - 300;
    if (std::abs(dr) > 200) return {0, 0};
    const int half = int(std::sqrt(200.0 * 200.0 - dr * dr));
    return {350 - half, 2 * half + 1};
}

// Inside the disc, values with nulls among them, and none but nulls where it
// crosses the tile of rows and columns 256 to 511 and of columns 0 to 255.
double part_value(int r, int c) {
    Part p = disc_part(r);
    bool in = c >= p.first && c < p.first + p.cols;
    bool null_tile = r >= 256 && r < 512 && c < 256;
    return in && !null_tile && (r + 2 * c) % 7 != 0 ? 1000.0 * r + c + 0.25 : NAN;
}

TEST(RasterWrite, RowPartsMakeTheMapOfFullRows) {
    BareWorkspace ws;
    lookout::write_region(kTiledMap);
    const int rows = kTiledMap.rows, cols = kTiledMap.cols;
    for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
        SCOPED_TRACE("type " + std::to_string(type));
        // The values, given as doubles and kept as the map's type: the cells
        // of a full row, and of a part of one.
        std::vector<DCELL> row(static_cast<size_t>(cols));
        int full = Rast_open_new("full", type), parts = Rast_open_new("parts", type);
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < cols; c++) row[c] = part_value(r, c);
            Rast_put_row(full, row.data(), DCELL_TYPE);
            Part p = disc_part(r);
            Rast_put_row_part(parts, p.cols ? row.data() + p.first : nullptr, p.first, p.cols,
                              DCELL_TYPE);
        }
        Rast_close(full);
        Rast_close(parts);
        Rast_put_maps_in_place();

        // The same cells, the same statistics to the last digit, and only
        // the tiles holding a cell other than null are stored.
        EXPECT_EQ(recorded_statistics(map_file("full")), recorded_statistics(map_file("parts")));
        std::vector<bool> holds(9, false);
        long nulls = 0;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++) {
                if (std::isnan(part_value(r, c)))
                    nulls++;
                else
                    holds[size_t(r / 256 * 3 + c / 256)] = true;
            }
        EXPECT_EQ(std::vector<bool>({true, true, true, false, true, true, false, false, false}),
                  holds)
            << "the fixture covers stored and skipped tiles";
        EXPECT_EQ(holds, stored_tiles(map_file("full")));
        EXPECT_EQ(holds, stored_tiles(map_file("parts")));
        EXPECT_NE(
            std::string::npos,
            recorded_statistics(map_file("parts")).find("NULL_COUNT=" + std::to_string(nulls)));

        int a = Rast_open_old("full", ""), b = Rast_open_old("parts", "");
        EXPECT_EQ(window_by_rows(a, type, 0, rows, 0, cols),
                  window_by_rows(b, type, 0, rows, 0, cols));
        std::vector<DCELL> back(static_cast<size_t>(cols));
        for (int r = 0; r < rows; r += 37) {
            Rast_get_row(b, back.data(), r, DCELL_TYPE);
            for (int c = 0; c < cols; c++) {
                double want = part_value(r, c);
                if (type == CELL_TYPE) want = std::isnan(want) ? want : std::trunc(want);
                if (std::isnan(want))
                    ASSERT_TRUE(std::isnan(back[c])) << r << "," << c;
                else
                    ASSERT_EQ(want, back[c]) << r << "," << c;
            }
        }
        Rast_close(a);
        Rast_close(b);
        for (const char *name : {"full", "parts"}) fs::remove(map_file(name));
    }

    // A part beyond the row is refused.
    for (Part p : {Part{690, 11}, Part{-1, 3}, Part{0, -1}}) {
        ChildResult child = run_in_child([&] {
            int fd = Rast_open_new("bad", FCELL_TYPE);
            std::vector<FCELL> buf(16, 1.0f);
            Rast_put_row_part(fd, buf.data(), p.first, p.cols, FCELL_TYPE);
            return 0;
        });
        EXPECT_EQ(1, child.status);
        EXPECT_NE(std::string::npos, child.err.find("are not within a row of 700 cells"))
            << child.err;
    }
}

// The statistics of a plain loop over the cells, row by row, as GDAL records
// them.
struct PlainStatistics {
    long nulls = 0;
    bool seen = false;
    double min = 0, max = 0, shift = 0, sum = 0, sum2 = 0;
    void add(double v) {
        if (std::isnan(v)) {
            nulls++;
            return;
        }
        if (!seen) shift = min = max = v;
        seen = true;
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v - shift;
        sum2 += (v - shift) * (v - shift);
    }
    std::string text(long cells) const {
        const double n = double(cells - nulls);
        const double var = (sum2 - sum * sum / n) / n;
        return std::string("STATISTICS_MINIMUM=") + CPLSPrintf("%.17g", min) +
               "\nSTATISTICS_MAXIMUM=" + CPLSPrintf("%.17g", max) +
               "\nSTATISTICS_MEAN=" + CPLSPrintf("%.14g", shift + sum / n) +
               "\nSTATISTICS_STDDEV=" + CPLSPrintf("%.14g", var > 0 ? std::sqrt(var) : 0.0) +
               "\nSTATISTICS_VALID_PERCENT=" + CPLSPrintf("%.17g", 100.0 * n / double(cells)) +
               "\nNULL_COUNT=" + std::to_string(nulls) + "\n";
    }
};

// Each GeoTIFF key with its value: the number in the directory, or the
// doubles or text it points to (GDAL may store the same doubles at other
// places, and leave some no key refers to).
std::vector<std::string> resolved_keys(const lookout::GeoTiffKeys &keys) {
    std::vector<std::string> resolved;
    const std::vector<std::uint16_t> &dir = keys.directory;
    for (size_t k = 4; k + 3 < dir.size(); k += 4) {
        std::string key = std::to_string(dir[k]) + "=";
        const size_t count = dir[k + 2], first = dir[k + 3];
        if (dir[k + 1] == 0)
            key += std::to_string(dir[k + 3]);
        else if (dir[k + 1] == 34736 && first + count <= keys.doubles.size())
            for (size_t i = first; i < first + count; i++)
                key += CPLSPrintf("%.17g ", keys.doubles[i]);
        else if (dir[k + 1] == 34737 && first + count <= keys.ascii.size())
            key += keys.ascii.substr(first, count);
        else
            key += "?";
        resolved.push_back(key);
    }
    return resolved;
}

// New maps are given the GeoTIFF keys the workspace keeps; a map written
// without them (GDAL making its keys from the workspace's WKT) must carry the
// same keys and so the same coordinate system, as GDAL reads it back.
TEST(RasterWrite, CoordinateSystemTheSameFromTheWorkspaceKeys) {
    const char *definitions[] = {
        "EPSG:32616",
        "EPSG:32733",
        "EPSG:27700",
        "EPSG:3035",
        "EPSG:2056",
        "EPSG:4326",
        "+proj=tmerc +lat_0=0 +lon_0=10 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m"};
    Cell_head g;
    auto written_crs = [&](const char *name) {
        write_map<CELL>(name, g, [](int r, int c) { return r * c; });
        GDALDatasetUniquePtr ds(GDALDataset::Open(map_file(name).c_str(), GDAL_OF_RASTER));
        const OGRSpatialReference *srs = ds ? ds->GetSpatialRef() : nullptr;
        char *wkt = nullptr;
        const char *const options[] = {"FORMAT=WKT2", nullptr};
        if (!srs || srs->exportToWkt(&wkt, options) != OGRERR_NONE) return std::string();
        std::string text = wkt;
        CPLFree(wkt);
        return text;
    };
    for (const char *definition : definitions) {
        SCOPED_TRACE(definition);
        BareWorkspace ws(lookout_test::crs_wkt(definition));
        g = G_projection() == PROJECTION_LL ? grid(20, 30, 50.0, 5.0, 0.01, 0.01)
                                            : grid(20, 30, 1000.0, 0.0, 10.0, 10.0);
        const std::string keys_file = ws.dir() + "/crs.tif";
        ASSERT_TRUE(fs::exists(keys_file));
        const std::string from_keys = written_crs("from_keys");
        fs::remove(keys_file);
        const std::string from_wkt = written_crs("from_wkt");
        EXPECT_FALSE(from_wkt.empty());
        EXPECT_EQ(from_keys, from_wkt);
        const lookout::GeoTiffKeys given = lookout::read_geotiff_keys(map_file("from_keys"));
        EXPECT_FALSE(given.empty());
        EXPECT_EQ(resolved_keys(given),
                  resolved_keys(lookout::read_geotiff_keys(map_file("from_wkt"))));
    }
}

// How GDAL sees a map file: all it reads of it, and the text of the tags its
// metadata and nodata value are kept in.
struct GdalView {
    std::string complaint;  // what GDAL said on opening it
    GDALDataType type = GDT_Unknown;
    int block_x = 0, block_y = 0;
    std::vector<double> transform;
    std::string wkt, units;
    int has_nodata = 0;
    std::uint64_t nodata_bits = 0;
    std::vector<std::string> dataset_items, band_items, structure;
    std::vector<unsigned char> cells;
    std::string metadata_tag, nodata_tag;
};

std::vector<std::string> items_of(char **md) {
    std::vector<std::string> items;
    for (; md && *md; md++) items.emplace_back(*md);
    return items;
}

GdalView gdal_view(const std::string &path) {
    GdalView view;
    CPLErrorReset();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    view.complaint = CPLGetLastErrorType() == CE_None ? "" : CPLGetLastErrorMsg();
    if (!ds) return view;
    GDALRasterBand *band = ds->GetRasterBand(1);
    view.type = band->GetRasterDataType();
    band->GetBlockSize(&view.block_x, &view.block_y);
    view.transform.resize(6);
    ds->GetGeoTransform(view.transform.data());
    if (const OGRSpatialReference *srs = ds->GetSpatialRef()) {
        char *wkt = nullptr;
        srs->exportToWkt(&wkt);
        view.wkt = wkt;
        CPLFree(wkt);
    }
    view.units = band->GetUnitType();
    const double nodata = band->GetNoDataValue(&view.has_nodata);
    std::memcpy(&view.nodata_bits, &nodata, sizeof nodata);
    view.dataset_items = items_of(ds->GetMetadata());
    view.band_items = items_of(band->GetMetadata());
    view.structure = items_of(ds->GetMetadata("IMAGE_STRUCTURE"));
    const int cell = GDALGetDataTypeSizeBytes(view.type);
    view.cells.resize(size_t(band->GetXSize()) * band->GetYSize() * cell);
    EXPECT_EQ(CE_None,
              band->RasterIO(GF_Read, 0, 0, band->GetXSize(), band->GetYSize(), view.cells.data(),
                             band->GetXSize(), band->GetYSize(), view.type, 0, 0, nullptr));
    ds.reset();

    lookout::TiffSaid said;
    lookout::TiffHandle tiff = lookout::open_tiff(open(path.c_str(), O_RDONLY), path, "r", said);
    if (tiff) {
        lookout::read_text(tiff.get(), lookout::kMetadataTag, view.metadata_tag);
        lookout::read_text(tiff.get(), lookout::kNodataTag, view.nodata_tag);
    }
    return view;
}

// The metadata tag's text as the host makes it is GDAL's own for the same
// items, whatever their keys (GDAL's order: letters without case, a key
// before the longer keys it begins) and values (escaped twice).
TEST(RasterWrite, MetadataTagIsGdalsText) {
    const lookout::MetadataList dataset = {{"HISTORY_LINE_10", "ten"},
                                           {"HISTORY_LINE_1", "one <&> \"q\" 'a'"},
                                           {"HISTORY_LINE_2", "two\ttab\nline"},
                                           {"HISTORYA", "\xEF\xBB\xBF bom \x01\x1f gone"},
                                           {"Aa", "x"},
                                           {"AB", "y"},
                                           {"a_", "z"},
                                           {"A_1", "\xC3\xBC"},
                                           {"A1", "&amp;"}};
    const lookout::MetadataList band = {{"STATISTICS_MINIMUM", "-1.5"}, {"NULL_COUNT", "3"}};
    const std::string units = "m <&>";
    const std::string path = (fs::temp_directory_path() / "lookout-metadata-tag.tif").string();
    {
        GDALRegister_GTiff();
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            path.c_str(), 1, 1, 1, GDT_Float32, nullptr));
        ASSERT_TRUE(ds);
        for (const auto &[key, value] : dataset) ds->SetMetadataItem(key.c_str(), value.c_str());
        for (const auto &[key, value] : band)
            ds->GetRasterBand(1)->SetMetadataItem(key.c_str(), value.c_str());
        ds->GetRasterBand(1)->SetUnitType(units.c_str());
    }
    lookout::TiffSaid said;
    lookout::TiffHandle tiff = lookout::open_tiff(open(path.c_str(), O_RDONLY), path, "r", said);
    ASSERT_TRUE(tiff);
    std::string gdal;
    lookout::read_text(tiff.get(), lookout::kMetadataTag, gdal);
    tiff.reset();
    fs::remove(path);
    EXPECT_EQ(gdal, lookout::metadata_xml(dataset, band, units));
}

// New maps are written by the host itself where the workspace keeps its
// coordinate system as GeoTIFF keys, and by GDAL where it does not: GDAL
// must read the two as the same map, cell for cell and item for item, with
// the same text in the tags (escapes, order of items and all), and the host's
// own reader must take the host's file.
TEST(RasterWrite, OwnFilesAreTheFilesGdalWrites) {
    struct Case {
        const char *what;
        RASTER_MAP_TYPE type;
        int rows, cols;
        bool parts;   // rows given in part (a disc), else whole rows with nulls
        bool values;  // any cell other than null
    };
    const Case cases[] = {
        {"Int32, tiles cut at both edges", CELL_TYPE, 300, 520, false, true},
        {"Float32, rows in part, a tile of nulls", FCELL_TYPE, 600, 700, true, true},
        {"Float64, one cell", DCELL_TYPE, 1, 1, false, true},
        {"Float32, only nulls", FCELL_TYPE, 10, 300, false, false},
    };
    auto value = [](const Case &k, int r, int c) {
        if (!k.values) return double(NAN);
        if (k.parts) return part_value(r, c);
        if ((r + 2 * c) % 11 == 5) return double(NAN);
        return k.type == CELL_TYPE ? double((r * 7919 + c * 104729) % 20001 - 10000)
                                   : std::sin(r * 0.01) * 1000.0 + c * 0.37 - 1e-7 * r;
    };
    auto write = [&](const Case &k, const char *name) {
        int fd = Rast_open_new(name, k.type);
        std::vector<DCELL> row(size_t(k.cols));
        for (int r = 0; r < k.rows; r++) {
            for (int c = 0; c < k.cols; c++) row[c] = value(k, r, c);
            for (DCELL &v : row)
                if (std::isnan(v)) Rast_set_d_null_value(&v, 1);
            if (!k.parts) {
                Rast_put_row(fd, row.data(), DCELL_TYPE);
                continue;
            }
            const Part p = disc_part(r);
            Rast_put_row_part(fd, row.data() + p.first, p.first, p.cols, DCELL_TYPE);
        }
        Rast_close(fd);
        Rast_put_cell_title(name,
                            "Sicht <\xC3\xBC"
                            "ber> & \"H\xC3\xB6he\" \xEF\xBB\xBF\x01 'a'\tb\nc");
        Rast_write_units(name, "m & <m>");
        Categories cats;
        Rast_init_cats("cats \"of\" <it>", &cats);
        Rast_set_cats_fmt("$1 degree$?s", 1.5, 0.25, 0.0, 0.0, &cats);
        for (int i = 1; i <= 12; i++)
            cats.labels.emplace_back(i * 1.5, "label <" + std::to_string(i) + ">");
        Rast_write_cats(name, &cats);
        History hist;
        hist.mapid = "Tue Dec 22 12:00:00 2026";
        hist.title = "the map";
        hist.mapset = "base";
        hist.creator = "tester & co";
        hist.maptype = "raster";
        hist.keywords = "a=b";
        for (int i = 1; i <= 12; i++) hist.lines.push_back("line " + std::to_string(i) + " <&>");
        Rast_write_history(name, &hist);
        Rast_put_maps_in_place();
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        BareWorkspace ws(lookout_test::crs_wkt("EPSG:32616"));
        lookout::write_region(grid(k.rows, k.cols, 4100000.0, 700000.0, 10.0, 10.0));
        write(k, "own");
        fs::remove(ws.dir() + "/crs.tif");
        write(k, "gdal");
        const GdalView own = gdal_view(map_file("own")), gdal = gdal_view(map_file("gdal"));
        EXPECT_EQ("", own.complaint);
        EXPECT_EQ(gdal.complaint, own.complaint);
        EXPECT_EQ(gdal.type, own.type);
        EXPECT_EQ(gdal.block_x, own.block_x);
        EXPECT_EQ(gdal.block_y, own.block_y);
        EXPECT_EQ(gdal.transform, own.transform);
        EXPECT_FALSE(own.wkt.empty());
        EXPECT_EQ(gdal.wkt, own.wkt);
        EXPECT_EQ(gdal.units, own.units);
        EXPECT_EQ(gdal.has_nodata, own.has_nodata);
        EXPECT_EQ(gdal.nodata_bits, own.nodata_bits);
        EXPECT_EQ(gdal.dataset_items, own.dataset_items);
        EXPECT_EQ(gdal.band_items, own.band_items);
        EXPECT_EQ(gdal.structure, own.structure);
        EXPECT_TRUE(gdal.cells == own.cells);
        EXPECT_FALSE(own.metadata_tag.empty());
        EXPECT_EQ(gdal.metadata_tag, own.metadata_tag);
        EXPECT_EQ(gdal.nodata_tag, own.nodata_tag);
        EXPECT_EQ(stored_tiles(map_file("gdal")), stored_tiles(map_file("own")));
        EXPECT_EQ(resolved_keys(lookout::read_geotiff_keys(map_file("gdal"))),
                  resolved_keys(lookout::read_geotiff_keys(map_file("own"))));
        const std::optional<lookout::OwnMapFile> read = lookout::read_own_map_file(map_file("own"));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(k.type, read->type);
    }
}

// The workspace's maps are read straight from their tiles: every cell the
// same, to the bit, as GDAL reads it, in tiles the file holds and in those
// it leaves out (null-only, sparse), in windows across tile edges and at the
// map's; files of any other form are left to GDAL.
TEST(RasterRead, TilesReadStraightAsGdalReadsThem) {
    BareWorkspace ws;
    const Cell_head g = grid(600, 700, 6000.0, 0.0, 10.0, 10.0);
    lookout::write_region(g);
    // Rows 256 to 511 hold values only from column 512: their first two
    // tiles are never written.
    const auto value = [](int r, int c) -> double {
        if (r >= 256 && r < 512 && c < 512) return NAN;
        return (r * 7 + c) % 23 == 0 ? NAN : 1000.5 * r - 3.25 * c;
    };
    struct Window {
        int col, row, cols, rows;
    };
    const Window windows[] = {{0, 0, 700, 600},
                              {250, 250, 300, 20},
                              {0, 300, 10, 10},
                              {699, 599, 1, 1},
                              {511, 255, 2, 258}};
    for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const size_t cell = Rast_cell_size(type);
        const std::string name = "m" + std::to_string(type);
        std::vector<DCELL> row(static_cast<size_t>(g.cols));
        int fd = Rast_open_new(name.c_str(), type);
        for (int r = 0; r < g.rows; r++) {
            for (int c = 0; c < g.cols; c++) row[c] = value(r, c);
            Rast_put_row(fd, row.data(), DCELL_TYPE);
        }
        Rast_close(fd);
        Rast_put_maps_in_place();

        GDALDatasetUniquePtr ds(GDALDataset::Open(map_file(name).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        GDALRasterBand *band = ds->GetRasterBand(1);
        const std::optional<lookout::OwnMapFile> own = lookout::read_own_map_file(map_file(name));
        ASSERT_TRUE(own);
        for (const Window &w : windows) {
            SCOPED_TRACE(std::to_string(w.col) + "," + std::to_string(w.row));
            const size_t line = static_cast<size_t>(w.cols) * cell;
            std::vector<unsigned char> direct(line * w.rows, 0xab), gdal(line * w.rows);
            for (int threads : {1, 3})
                ASSERT_EQ(lookout::read_direct_tiles(*own, map_file(name), w.col, w.row, w.cols,
                                                     w.rows, direct.data(), line, cell, threads),
                          lookout::DirectRead::done);
            ASSERT_EQ(band->RasterIO(GF_Read, w.col, w.row, w.cols, w.rows, gdal.data(), w.cols,
                                     w.rows, band->GetRasterDataType(), 0, 0, nullptr),
                      CE_None);
            EXPECT_EQ(direct, gdal);
        }
    }

    // A GeoTIFF of another form (DEFLATE, the floating-point predictor) is
    // GDAL's to read.
    const std::string other = ws.dir() + "/other.tif";
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", "3");
    GDALDatasetUniquePtr made(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        other.c_str(), 300, 300, 1, GDT_Float32, options.List()));
    ASSERT_TRUE(made);
    std::vector<float> cells(300 * 300, 1.5f);
    ASSERT_EQ(made->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 300, 300, cells.data(), 300, 300,
                                               GDT_Float32, 0, 0, nullptr),
              CE_None);
    made.reset();
    EXPECT_FALSE(lookout::read_own_map_file(other));
}

// What the TIFF library alone reads of a map file (grid, type, nodata, the
// tiles) is what GDAL reads, to the bit, for every file in the workspace's
// own form; files of any other form, or with a file beside them that GDAL
// reads, are left to GDAL.
struct OwnFileCase {
    const char *what;
    GDALDataType type;
    int rows, cols;
    std::vector<std::pair<const char *, const char *>> options;  // over the workspace's
    const char *nodata;         // as GDAL is given it, or null for none
    const char *area_or_point;  // null: none set
    bool rotated;
    const char *beside;  // a file GDAL reads next to it, or null
    bool own;            // read without GDAL
    bool direct = true;  // and its cells too
};

// Compares what read_own_map_file found with what GDAL reads of the file.
// Its cells are read straight from the tiles unless direct is false (then
// they are GDAL's to read).
void expect_as_gdal_reads(const std::string &path, const lookout::OwnMapFile &own,
                          bool direct = true) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    GDALRasterBand *band = ds->GetRasterBand(1);
    const Cell_head gdal_grid = lookout::grid_of(*ds, path);
    EXPECT_EQ(std::memcmp(&gdal_grid, &own.grid, sizeof gdal_grid), 0)
        << own.grid.west << " " << own.grid.north << " " << own.grid.ew_res;
    EXPECT_EQ(own.type, lookout::map_type_of(band->GetRasterDataType()));
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    EXPECT_EQ(own.has_nodata, has_nodata != 0);
    if (has_nodata) {
        EXPECT_EQ(std::memcmp(&nodata, &own.nodata, sizeof nodata), 0) << nodata;
    }
    const size_t cell = GDALGetDataTypeSizeBytes(band->GetRasterDataType());
    const size_t line = cell * static_cast<size_t>(own.grid.cols);
    std::vector<unsigned char> cells(line * own.grid.rows, 0xab), gdal(cells.size());
    ASSERT_EQ(lookout::read_direct_tiles(own, path, 0, 0, own.grid.cols, own.grid.rows,
                                         cells.data(), line, cell, 2),
              direct ? lookout::DirectRead::done : lookout::DirectRead::not_done);
    if (!direct) return;
    ASSERT_EQ(
        band->RasterIO(GF_Read, 0, 0, own.grid.cols, own.grid.rows, gdal.data(), own.grid.cols,
                       own.grid.rows, band->GetRasterDataType(), 0, 0, nullptr),
        CE_None);
    EXPECT_EQ(cells, gdal);
}

// The bytes of what read_own_map_file found, to compare two readings.
std::string own_bytes(const std::optional<lookout::OwnMapFile> &own) {
    if (!own) return "none";
    const lookout::TileLayout &l = own->layout;
    std::string bytes(reinterpret_cast<const char *>(&own->grid), sizeof own->grid);
    bytes += std::to_string(own->type) + " " + std::to_string(own->has_nodata) + " ";
    bytes.append(reinterpret_cast<const char *>(&own->nodata), sizeof own->nodata);
    for (size_t t = 0; t < l.offsets.size(); t++)
        bytes += " " + std::to_string(l.offsets[t]) + ":" + std::to_string(l.bytes[t]);
    return bytes + " " + std::to_string(l.tile_cols) + "x" + std::to_string(l.tile_rows) +
           std::to_string(l.floats) + std::to_string(l.differenced);
}

TEST(RasterRead, OwnMapFilesReadAsGdalReadsThem) {
    BareWorkspace ws(lookout_test::crs_wkt("EPSG:32616"));
    const std::vector<std::pair<const char *, const char *>> none;
    const OwnFileCase cases[] = {
        {"Int32, a number", GDT_Int32, 517, 300, none, "-2147483648", nullptr, false, nullptr,
         true},
        {"Int32, not a whole number", GDT_Int32, 300, 517, none, "1.5", nullptr, false, nullptr,
         true, false},
        {"Float32, NaN", GDT_Float32, 517, 517, none, "nan", "Area", false, nullptr, true},
        {"Float32, a number", GDT_Float32, 100, 700, none, "-9999", nullptr, false, nullptr, true},
        {"Float32, none, no predictor",
         GDT_Float32,
         517,
         1,
         {{"PREDICTOR", "1"}},
         nullptr,
         nullptr,
         false,
         nullptr,
         true},
        {"Float64, NaN, tiles of 128",
         GDT_Float64,
         300,
         300,
         {{"BLOCKXSIZE", "128"}, {"BLOCKYSIZE", "128"}},
         "nan",
         nullptr,
         false,
         nullptr,
         true},
        {"Float64, a number", GDT_Float64, 1, 1, none, "0.1", nullptr, false, nullptr, true},
        {"Float32, a nodata no float is", GDT_Float32, 50, 50, none, "0.1", nullptr, false, nullptr,
         false},
        {"DEFLATE",
         GDT_Float32,
         50,
         50,
         {{"COMPRESS", "DEFLATE"}},
         "nan",
         nullptr,
         false,
         nullptr,
         false},
        {"floating-point predictor",
         GDT_Float32,
         50,
         50,
         {{"PREDICTOR", "3"}},
         "nan",
         nullptr,
         false,
         nullptr,
         false},
        {"stripped", GDT_Int32, 50, 50, {{"TILED", "NO"}}, nullptr, nullptr, false, nullptr, false},
        {"big-endian",
         GDT_Float32,
         50,
         50,
         {{"ENDIANNESS", "BIG"}},
         "nan",
         nullptr,
         false,
         nullptr,
         false},
        {"UInt32", GDT_UInt32, 50, 50, none, nullptr, nullptr, false, nullptr, false},
        {"Int16", GDT_Int16, 50, 50, none, nullptr, nullptr, false, nullptr, false},
        {"cells as points", GDT_Float32, 50, 50, none, "nan", "Point", false, nullptr, false},
        {"rotated", GDT_Float32, 50, 50, none, "nan", nullptr, true, nullptr, false},
        {"georeferenced beside", GDT_Float32, 50, 50, none, "nan", nullptr, false, ".aux.xml",
         false},
    };
    std::vector<std::string> paths;
    for (const OwnFileCase &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = ws.dir() + "/case" + std::to_string(paths.size()) + ".tif";
        paths.push_back(path);
        CPLStringList options;
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", "256");
        options.SetNameValue("BLOCKYSIZE", "256");
        options.SetNameValue("COMPRESS", "ZSTD");
        options.SetNameValue("PREDICTOR", "2");
        options.SetNameValue("SPARSE_OK", "TRUE");
        for (const auto &[name, value] : k.options) options.SetNameValue(name, value);
        GDALDatasetUniquePtr made(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            path.c_str(), k.cols, k.rows, 1, k.type, options.List()));
        ASSERT_TRUE(made);
        if (k.area_or_point) made->SetMetadataItem(GDALMD_AREA_OR_POINT, k.area_or_point);
        double gt[6] = {500000.123456789, 30.000000001, 0.0, 4000000.987654321, 0.0, -29.99};
        if (k.rotated) gt[2] = 0.5;
        ASSERT_EQ(made->SetGeoTransform(gt), CE_None);
        GDALRasterBand *band = made->GetRasterBand(1);
        if (k.nodata) {
            ASSERT_EQ(band->SetNoDataValue(CPLAtof(k.nodata)), CE_None);
        }
        // The first rows of tiles only: the others stay out of the file.
        const int rows = std::min(k.rows, 256);
        std::vector<double> cells(static_cast<size_t>(rows) * k.cols);
        for (size_t i = 0; i < cells.size(); i++) cells[i] = i % 13 == 0 ? NAN : 7.25 * i - 999;
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, k.cols, rows, cells.data(), k.cols, rows,
                                 GDT_Float64, 0, 0, nullptr),
                  CE_None);
        made.reset();
        if (k.beside)
            std::ofstream(path + k.beside) << "<PAMDataset><GeoTransform>1, 2, 0, 3, 0, "
                                              "-2</GeoTransform></PAMDataset>\n";
        const std::optional<lookout::OwnMapFile> own = lookout::read_own_map_file(path);
        ASSERT_EQ(own.has_value(), k.own);
        if (own) expect_as_gdal_reads(path, *own, k.direct);
    }

    // The workspace's maps as the map writer makes them, nodata and all.
    lookout::write_region(grid(517, 300, 4000000.987654321, 500000.123456789, 29.99, 30.01));
    for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
        SCOPED_TRACE("map of type " + std::to_string(type));
        const std::string name = "w" + std::to_string(type);
        std::vector<DCELL> row(300);
        int fd = Rast_open_new(name.c_str(), type);
        for (int r = 0; r < 517; r++) {
            for (int c = 0; c < 300; c++) row[c] = r < 256 || c > 256 ? r * 0.5 - c : NAN;
            Rast_put_row(fd, row.data(), DCELL_TYPE);
        }
        Rast_close(fd);
        Rast_put_maps_in_place();
        paths.push_back(map_file(name));
        const std::optional<lookout::OwnMapFile> own = lookout::read_own_map_file(map_file(name));
        ASSERT_TRUE(own);
        expect_as_gdal_reads(map_file(name), *own);
    }

    // The same without the tags GDAL teaches the TIFF library (in a program
    // that has not yet had GDAL open a GeoTIFF).
    std::vector<std::string> with_gdal_tags;
    for (const std::string &path : paths)
        with_gdal_tags.push_back(own_bytes(lookout::read_own_map_file(path)));
    const ChildResult child = run_in_child([&] {
        TIFFSetTagExtender(nullptr);
        int differ = 0;
        for (size_t k = 0; k < paths.size(); k++)
            if (own_bytes(lookout::read_own_map_file(paths[k])) != with_gdal_tags[k]) {
                std::fprintf(stderr, "%s differs\n", paths[k].c_str());
                differ++;
            }
        return differ;
    });
    EXPECT_EQ(child.status, 0) << child.err;
}

// A map this process wrote and has not yet put in place is read whole: its
// header and its cells as written, the dataset GDAL kept open for it closed
// first.
TEST(RasterRead, MapNotYetInPlaceReadsAsWritten) {
    BareWorkspace ws;
    const Cell_head g = grid(300, 517, 6000.0, 0.0, 10.0, 10.0);
    lookout::write_region(g);
    std::vector<FCELL> cells(static_cast<size_t>(g.rows) * g.cols);
    for (size_t i = 0; i < cells.size(); i++) cells[i] = 0.5f * i;
    int fd = Rast_open_new("pending", FCELL_TYPE);
    for (int r = 0; r < g.rows; r++) Rast_put_row(fd, &cells[size_t(r) * g.cols], FCELL_TYPE);
    Rast_close(fd);

    const std::string file = lookout::current_map_file("pending", "base");
    ASSERT_TRUE(lookout::kept_open(file));
    Cell_head header{};
    Rast_get_cellhd("pending", "", &header);
    EXPECT_FALSE(lookout::kept_open(file));
    EXPECT_TRUE(lookout::same_grid(header, g));
    std::vector<FCELL> read(cells.size());
    fd = Rast_open_old("pending", "");
    Rast_get_window_rows(fd, read.data(), 0, g.rows, 0, g.cols, FCELL_TYPE);
    Rast_close(fd);
    EXPECT_EQ(read, cells);
    Rast_put_maps_in_place();
}

TEST(RasterWrite, StatisticsCountEveryCellOnceInOrder) {
    BareWorkspace ws;
    // Five strips of rows: values at every place of a run of cells and
    // between runs of nulls of every length, rows of values only, and a
    // strip of rows given no cells at all.
    const Cell_head g = grid(1100, 100, 11000.0, 0.0, 10.0, 10.0);
    lookout::write_region(g);
    const auto value = [](int r, int c) {
        const bool shown = (c + r) % 64 == 0 || (c * r) % 37 == 1 || r % 97 == 5;
        return shown ? 1000.0 * r + c + 0.25 : NAN;
    };
    const auto given = [](int r) { return r < 512 || r >= 768; };
    for (RASTER_MAP_TYPE type : {CELL_TYPE, FCELL_TYPE, DCELL_TYPE}) {
        SCOPED_TRACE("type " + std::to_string(type));
        PlainStatistics want;
        std::vector<DCELL> row(static_cast<size_t>(g.cols));
        int fd = Rast_open_new("counted", type);
        for (int r = 0; r < g.rows; r++) {
            for (int c = 0; c < g.cols; c++) {
                row[c] = given(r) ? value(r, c) : NAN;
                const double v = row[c];
                want.add(std::isnan(v)        ? v
                         : type == CELL_TYPE  ? std::trunc(v)
                         : type == FCELL_TYPE ? double(float(v))
                                              : v);
            }
            if (given(r))
                Rast_put_row(fd, row.data(), DCELL_TYPE);
            else
                Rast_put_row_part(fd, nullptr, 0, 0, DCELL_TYPE);
        }
        Rast_close(fd);
        Rast_put_maps_in_place();
        EXPECT_EQ(want.text(long(g.rows) * g.cols), recorded_statistics(map_file("counted")));
        fs::remove(map_file("counted"));
    }
}

TEST(RasterWrite, MapOfAWindowIsSparse) {
    BareWorkspace ws;
    const Cell_head g = grid(8001, 8001, 80010.0, 0.0, 10.0, 10.0);
    lookout::write_region(g);
    // 101 x 101 cells across a corner of four tiles.
    const int first = 2000, n = 101;
    std::vector<FCELL> part(n);
    int fd = Rast_open_new("view", FCELL_TYPE);
    for (int r = 0; r < g.rows; r++) {
        bool in = r >= first && r < first + n;
        for (int c = 0; c < n; c++) part[c] = float(r) + float(c) / 128.0f;
        Rast_put_row_part(fd, part.data(), in ? first : 0, in ? n : 0, FCELL_TYPE);
    }
    Rast_close(fd);
    Rast_put_maps_in_place();

    // Four tiles stored of 1024, the file a small fraction of the cells.
    std::vector<bool> stored = stored_tiles(map_file("view"));
    EXPECT_EQ(4, std::count(stored.begin(), stored.end(), true));
    EXPECT_LT(fs::file_size(map_file("view")), 200u * 1024);

    // Read back: nulls wherever no cell was given.
    fd = Rast_open_old("view", "");
    std::vector<FCELL> row(static_cast<size_t>(g.cols));
    for (int r = 0; r < g.rows; r++) {
        Rast_get_row(fd, row.data(), r, FCELL_TYPE);
        bool in_rows = r >= first && r < first + n;
        for (int c = 0; c < g.cols; c++) {
            bool in = in_rows && c >= first && c < first + n;
            if (in)
                ASSERT_EQ(float(r) + float(c - first) / 128.0f, row[c]) << r << "," << c;
            else
                ASSERT_TRUE(std::isnan(row[c])) << r << "," << c;
        }
    }
    Rast_close(fd);

    // GDAL reads the same: the recorded statistics and its own agree.
    std::string info = run("gdalinfo -stats '" + map_file("view") + "' 2>&1");
    EXPECT_NE(std::string::npos, info.find("NULL_COUNT=" + std::to_string(8001L * 8001 - n * n)))
        << info;
    GDALAllRegister();
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    GDALDatasetUniquePtr ds(GDALDataset::Open(map_file("view").c_str(), GDAL_OF_RASTER));
    double min = 0, max = 0, mean = 0, sd = 0;
    ASSERT_EQ(CE_None, ds->GetRasterBand(1)->ComputeStatistics(FALSE, &min, &max, &mean, &sd,
                                                               nullptr, nullptr));
    CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
    EXPECT_EQ(float(first), min);
    EXPECT_EQ(float(first + n - 1) + float(n - 1) / 128.0f, max);
    EXPECT_NE(std::string::npos, info.find(CPLSPrintf("STATISTICS_MINIMUM=%.17g", min))) << info;
    EXPECT_NE(std::string::npos, info.find(CPLSPrintf("STATISTICS_MAXIMUM=%.17g", max))) << info;
}

// Everything a run leaves in the mapset's scratch directory.
size_t scratch_files() {
    std::string dir = lookout::current_mapset_dir() + "/.scratch";
    if (!fs::exists(dir)) return 0;
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(RasterWrite, NewMapAppearsOnlyWhenClosed) {
    BareWorkspace ws;
    const Cell_head g = grid(600, 300, 600.0, 0.0, 1.0, 1.0);
    write_map<CELL>("old", g, [](int r, int c) { return r + c; });
    const std::string before = run("md5sum < '" + map_file("old") + "'");

    // A new name stays invisible while it is being written; replacing a
    // map, readers see the earlier one until the new one is closed.  A
    // failure before the close leaves neither new map and the earlier one as
    // it was.
    ChildResult child = run_in_child([] {
        const char *argv[] = {"raster_test", "--overwrite", nullptr};
        G_gisinit(argv[0]);
        if (G_parser(2, const_cast<char **>(argv)) != 0) return 2;
        int fd = Rast_open_new("fresh", FCELL_TYPE);
        std::vector<FCELL> row(300, 1.5f);
        for (int r = 0; r < 400; r++) Rast_put_row(fd, row.data(), FCELL_TYPE);
        if (!lookout::find_map("fresh").empty() || fs::exists(map_file("fresh"))) return 3;
        int w = Rast_open_new("old", CELL_TYPE);
        std::vector<CELL> sevens(300, 7);
        for (int r = 0; r < 500; r++) Rast_put_row(w, sevens.data(), CELL_TYPE);
        int rd = Rast_open_old("old", "");
        std::vector<CELL> seen(300);
        Rast_get_row(rd, seen.data(), 599, CELL_TYPE);
        if (seen[299] != 599 + 299) return 4;
        G_fatal_error("disk on fire");
    });
    EXPECT_EQ(1, child.status) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("ERROR: disk on fire")) << child.err;
    EXPECT_EQ("", lookout::find_map("fresh"));
    EXPECT_EQ(before, run("md5sum < '" + map_file("old") + "'"));
    EXPECT_EQ(0u, scratch_files());
}

// A closed map waits, complete, in its scratch file while its metadata is
// written by name, and replaces the earlier map, metadata and all, only when
// the program ends well: however else it ends, the earlier map stays whole.
TEST(RasterWrite, ClosedMapTakesItsMetadataBeforeItReplacesTheEarlierOne) {
    BareWorkspace ws;
    const Cell_head g = grid(600, 300, 600.0, 0.0, 1.0, 1.0);
    write_map<CELL>("old", g, [](int r, int c) { return r + c; });
    Rast_put_cell_title("old", "the earlier map");

    enum class End { exit_0, exit_1, interrupted, killed, disk_full, name_taken, overwritten };
    struct Case {
        const char *what;
        End end;
        const char *name;
        bool replaced;        // the new map is in place afterwards
        const char *message;  // in the error of a failed end
    } cases[] = {
        {"exit(1)", End::exit_1, "old", false, nullptr},
        {"SIGTERM", End::interrupted, "old", false, nullptr},
        {"SIGKILL", End::killed, "old", false, nullptr},
        {"disk full while writing the metadata", End::disk_full, "old", false,
         "Cannot store the metadata of raster map <old>"},
        {"name made by another run meanwhile", End::name_taken, "fresh", false,
         "Raster map <fresh> appeared while this one was being made"},
        {"exit(0)", End::exit_0, "old", true, nullptr},
        // Last writer wins, whole: nothing of the other run is left.
        {"another run replaced the map meanwhile", End::overwritten, "old", true, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string before = run("md5sum < '" + map_file("old") + "'");
        ChildResult child = run_in_child([&] {
            const bool overwrite = k.end != End::name_taken;
            const char *argv[] = {"raster_test", overwrite ? "--overwrite" : nullptr, nullptr};
            G_gisinit(argv[0]);
            if (G_parser(overwrite ? 2 : 1, const_cast<char **>(argv)) != 0) return 2;
            int w = Rast_open_new(k.name, CELL_TYPE);
            std::vector<CELL> sevens(300, 7);
            for (int r = 0; r < 600; r++) Rast_put_row(w, sevens.data(), CELL_TYPE);
            Rast_close(w);
            if (run("md5sum < '" + map_file("old") + "'") != before) return 3;
            if (k.end == End::overwritten) {
                ChildResult other = run_in_child([] {
                    write_map<CELL>("old", grid(600, 300, 600.0, 0.0, 1.0, 1.0),
                                    [](int, int) { return 9; });
                    Rast_put_cell_title("old", "the other run's map");
                    return 0;
                });
                if (other.status != 0) return 7;
            }

            // Reading by name sees the pending map; so do the metadata writers.
            int rd = Rast_open_old(k.name, "base");
            std::vector<CELL> seen(300);
            Rast_get_row(rd, seen.data(), 599, CELL_TYPE);
            Rast_close(rd);
            if (seen[299] != 7) return 4;
            if (k.end == End::disk_full) {
                struct stat st;
                for (const auto &f :
                     fs::directory_iterator(lookout::current_mapset_dir() + "/.scratch"))
                    stat(f.path().c_str(), &st);
                limit_file_size(st.st_size);
            }
            Categories cats;
            Rast_read_cats(k.name, "base", &cats);
            Rast_set_cats_fmt("$1 degree$?s", 1.0, 0.0, 0.0, 0.0, &cats);
            Rast_write_cats(k.name, &cats);
            Rast_put_cell_title(k.name, "the new map");
            Rast_write_units(k.name, "degrees");
            History hist;
            Rast_short_history(k.name, "raster", &hist);
            Rast_command_history(&hist);
            Rast_write_history(k.name, &hist);
            const char *units = Rast_read_units(k.name, "base");
            if (!units || std::string("degrees") != units) return 5;

            switch (k.end) {
                case End::exit_0: exit(0);
                case End::exit_1: exit(1);
                case End::interrupted: raise(SIGTERM); break;
                case End::killed: raise(SIGKILL); break;
                /* The metadata reach the file as the map is put in place. */
                case End::disk_full: exit(0);
                case End::name_taken: fs::copy_file(map_file("old"), map_file("fresh")); exit(0);
                case End::overwritten: exit(0);
            }
            return 6;
        });
        if (k.end == End::interrupted) {
            EXPECT_EQ(SIGTERM, child.signal);
        } else if (k.end == End::killed) {
            EXPECT_EQ(SIGKILL, child.signal);
            lookout::remove_stale_scratch();  // as the next program in the mapset does
        } else {
            EXPECT_EQ(k.replaced ? 0 : 1, child.status) << child.err;
        }
        if (k.message) {
            EXPECT_NE(std::string::npos, child.err.find(std::string("ERROR: ") + k.message))
                << child.err;
            EXPECT_EQ(child.err.find("ERROR"), child.err.rfind("ERROR")) << child.err;
        }
        EXPECT_EQ(0u, scratch_files());
        if (!k.replaced) {
            EXPECT_EQ(before, run("md5sum < '" + map_file(k.name) + "'"));
            fs::remove(map_file("fresh"));
            continue;
        }
        auto rows = read_rows<CELL>("old", CELL_TYPE);
        EXPECT_EQ(7, rows[599][299]);
        EXPECT_STREQ("degrees", Rast_read_units("old", "base"));
        Categories cats;
        EXPECT_EQ(0, Rast_read_cats("old", "base", &cats));
        EXPECT_EQ("$1 degree$?s", cats.fmt);
        const lookout::MapInfo described = lookout::map_info("old");
        EXPECT_EQ("the new map", described.title);
        EXPECT_TRUE(described.has_history);
    }
}

TEST(RasterWrite, ExistingMapRefusedWithoutOverwrite) {
    BareWorkspace ws;
    const Cell_head g = grid(2, 2, 2.0, 0.0, 1.0, 1.0);
    write_map<CELL>("taken", g, [](int, int) { return 1; });
    ChildResult child = run_in_child([] {
        Rast_open_new("taken", CELL_TYPE);
        return 0;
    });
    EXPECT_EQ(1, child.status);
    EXPECT_NE(std::string::npos, child.err.find("Raster map <taken> already exists")) << child.err;
    child = run_in_child([] {
        Rast_open_new("../escape", CELL_TYPE);
        return 0;
    });
    EXPECT_EQ(1, child.status);
    EXPECT_FALSE(fs::exists(fs::path(ws.dir()) / "base" / "escape.tif"));
}

}  // namespace
