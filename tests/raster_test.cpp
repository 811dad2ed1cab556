// The raster library: maps read in regions of other grids, nulls through maps
// and conversions, metadata visible to gdalinfo, and new maps that appear
// only when complete.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bare_workspace.h"
#include "forked.h"
#include "lookout/gis.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"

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
    int fd = Rast_open_old(name.c_str(), "");
    std::vector<std::vector<T>> rows(static_cast<size_t>(Rast_window_rows()),
                                     std::vector<T>(static_cast<size_t>(Rast_window_cols())));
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

TEST(RasterMetadata, SurvivesAndShowsInGdalinfo) {
    BareWorkspace ws;
    write_map<FCELL>("view", grid(2, 2, 2.0, 0.0, 1.0, 1.0), [](int, int) { return 90.5f; });

    Categories none;
    EXPECT_EQ(-1, Rast_read_cats("view", "base", &none));
    EXPECT_TRUE(none.fmt.empty());
    EXPECT_TRUE(none.labels.empty());
    History no_history;
    EXPECT_EQ(-1, Rast_read_history("view", "base", &no_history));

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
    EXPECT_STREQ("Line of sight 1.75m above 5,6", Rast_get_cell_title("view", "base"));
    EXPECT_STREQ("degrees", Rast_read_units("view", ""));
    History hist_back;
    ASSERT_EQ(0, Rast_read_history("view", "base", &hist_back));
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

    // A new name stays invisible while it is being written, and gone when
    // abandoned.
    int fd = Rast_open_new("fresh", FCELL_TYPE);
    std::vector<FCELL> row(300, 1.5f);
    for (int r = 0; r < 400; r++) Rast_put_row(fd, row.data(), FCELL_TYPE);
    EXPECT_EQ("", lookout::find_map("fresh"));
    EXPECT_FALSE(fs::exists(map_file("fresh")));
    Rast_unopen(fd);
    EXPECT_EQ("", lookout::find_map("fresh"));
    EXPECT_EQ(0u, scratch_files());

    // Replacing a map: readers see the earlier one until the new one is
    // closed; abandoning or failing leaves the earlier one as it was.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "fatal error" : "Rast_unopen");
        ChildResult child = run_in_child([&] {
            const char *argv[] = {"raster_test", "--overwrite", nullptr};
            G_gisinit(argv[0]);
            if (G_parser(2, const_cast<char **>(argv)) != 0) return 2;
            int w = Rast_open_new("old", CELL_TYPE);
            std::vector<CELL> sevens(300, 7);
            for (int r = 0; r < 500; r++) Rast_put_row(w, sevens.data(), CELL_TYPE);
            int rd = Rast_open_old("old", "");
            std::vector<CELL> seen(300);
            Rast_get_row(rd, seen.data(), 599, CELL_TYPE);
            if (seen[299] != 599 + 299) return 3;
            if (fail) G_fatal_error("disk on fire");
            Rast_unopen(w);
            return 0;
        });
        EXPECT_EQ(fail ? 1 : 0, child.status) << child.err;
        EXPECT_EQ(before, run("md5sum < '" + map_file("old") + "'"));
        EXPECT_EQ(0u, scratch_files());
    }
}

// A closed map waits, complete, in its scratch file while its metadata is
// written by name, and replaces the earlier map, metadata and all, only when
// the program ends well: however else it ends, the earlier map stays whole.
TEST(RasterWrite, ClosedMapTakesItsMetadataBeforeItReplacesTheEarlierOne) {
    BareWorkspace ws;
    const Cell_head g = grid(600, 300, 600.0, 0.0, 1.0, 1.0);
    write_map<CELL>("old", g, [](int r, int c) { return r + c; });
    Rast_put_cell_title("old", "the earlier map");
    const std::string before = run("md5sum < '" + map_file("old") + "'");

    enum class End { exit_0, exit_1, killed, disk_full, name_taken };
    struct Case {
        const char *what;
        End end;
        const char *name;
        bool replaced;        // the new map is in place afterwards
        const char *message;  // in the error of a failed end
    } cases[] = {
        {"exit(1)", End::exit_1, "old", false, nullptr},
        {"SIGKILL", End::killed, "old", false, nullptr},
        {"disk full while writing the metadata", End::disk_full, "old", false,
         "Cannot store the metadata of raster map <old>"},
        {"name made by another run meanwhile", End::name_taken, "fresh", false,
         "Raster map <fresh> appeared while this one was being made"},
        {"exit(0)", End::exit_0, "old", true, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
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
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {rlim_t(st.st_size), rlim_t(st.st_size)};
                setrlimit(RLIMIT_FSIZE, &limit);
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
            if (std::string("the new map") != Rast_get_cell_title(k.name, "base")) return 5;

            switch (k.end) {
                case End::exit_0: exit(0);
                case End::exit_1: exit(1);
                case End::killed: raise(SIGKILL); break;
                case End::disk_full: break;
                case End::name_taken: fs::copy_file(map_file("old"), map_file("fresh")); exit(0);
            }
            return 6;
        });
        if (k.end == End::killed) {
            EXPECT_EQ(SIGKILL, child.signal);
            lookout::remove_stale_scratch();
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
        EXPECT_STREQ("the new map", Rast_get_cell_title("old", "base"));
        EXPECT_STREQ("degrees", Rast_read_units("old", "base"));
        Categories cats;
        EXPECT_EQ(0, Rast_read_cats("old", "base", &cats));
        EXPECT_EQ("$1 degree$?s", cats.fmt);
        History hist;
        EXPECT_EQ(0, Rast_read_history("old", "base", &hist));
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
