// Pictures of maps: lookout-ws render writes a PNG of the asked width whose
// world file places it on the map, so that the colour under a cell can be
// read back: visible cells coloured by angle along the ramp, the observer
// marked, null cells showing the hillshade's grey (or the plain background
// without one), binary maps in one colour for visible cells; and one-line
// errors for what cannot be drawn.
#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <lookout/map_io.h>
#include <lookout/raster.h>

#include "fractal_terrain.h"
#include "paths.h"
#include "temp_dir.h"
#include "test_workspace.h"
#include "tool_output.h"

using namespace lookout_test;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 40, kCols = 50;
constexpr double kNorth = 4050000, kWest = 740000, kRes = 30;
constexpr int kObserverRow = 20, kObserverCol = 25;

TestGrid grid() { return {kRows, kCols, kNorth, kWest, kRes, kRes}; }
double east_of(int col) { return kWest + (col + 0.5) * kRes; }
double north_of(int row) { return kNorth - (row + 0.5) * kRes; }
size_t at(int row, int col) { return static_cast<size_t>(row) * kCols + col; }

using Rgb = std::array<int, 3>;

// A PNG as GDAL reads it, with the georeferencing of its world file.
struct Png {
    int width = 0, height = 0, bands = 0;
    double gt[6] = {};
    bool georeferenced = false;
    std::vector<std::vector<unsigned char>> band;

    Rgb colour(double east, double north) const {
        int x = static_cast<int>(std::floor((east - gt[0]) / gt[1]));
        int y = static_cast<int>(std::floor((north - gt[3]) / gt[5]));
        size_t i = static_cast<size_t>(y) * width + x;
        return {band[0][i], band[1][i], band[2][i]};
    }
    Rgb cell(int row, int col) const { return colour(east_of(col), north_of(row)); }
};

Png read_png(const std::string &path) {
    Png png;
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(ds) << path;
    if (!ds) return png;
    EXPECT_STREQ(ds->GetDriver()->GetDescription(), "PNG");
    png.width = ds->GetRasterXSize();
    png.height = ds->GetRasterYSize();
    png.bands = ds->GetRasterCount();
    png.georeferenced = ds->GetGeoTransform(png.gt) == CE_None;
    for (int b = 1; b <= std::min(png.bands, 3); ++b) {
        std::vector<unsigned char> cells(static_cast<size_t>(png.width) * png.height);
        EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, png.width, png.height, cells.data(),
                                                 png.width, png.height, GDT_Byte, 0, 0),
                  CE_None);
        png.band.push_back(std::move(cells));
    }
    return png;
}

bool grey(const Rgb &c) { return c[0] == c[1] && c[1] == c[2]; }

::testing::AssertionResult is_violet(const Rgb &c) {  // the ramp's low end
    if (c[2] > c[1] + 40 && c[2] > c[0]) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c[0] << "," << c[1] << "," << c[2];
}

::testing::AssertionResult is_yellow(const Rgb &c) {  // the ramp's high end
    if (c[0] > 2 * c[2] + 60 && c[1] > 2 * c[2] + 60) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << c[0] << "," << c[1] << "," << c[2];
}

class Render : public ::testing::Test {
protected:
    Render() : ws(crs_wkt("EPSG:32616")) {}

    void SetUp() override {
        // Rough terrain, with a block of null cells in the south-west.
        std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 11, 0.6, 300.0);
        for (int r = 32; r < kRows; ++r)
            for (int c = 0; c < 8; ++c) dem[at(r, c)] = NAN;
        ws.add_fcell_map("dem", grid(), dem, true);

        // A line of sight: angles from 80 to 95 degrees west to east in
        // rows 4 to 11, the observer, and nothing else visible.
        std::vector<float> view(static_cast<size_t>(kRows) * kCols, NAN);
        for (int r = 4; r < 12; ++r)
            for (int c = 5; c <= 45; ++c) view[at(r, c)] = 80.0f + 15.0f * (c - 5) / 40;
        view[at(kObserverRow, kObserverCol)] = 180;
        ws.add_fcell_map("view", grid(), view, false);
        Rast_put_cell_title("view", "Line of sight 1.75m above 740765,4049385");
        Rast_write_units("view", "degrees");
    }

    RunResult render(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"render"};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(lookout_ws_bin(), all);
    }

    std::string file(const std::string &name) const { return tmp.file(name); }

    TestWorkspace ws;
    TempDir tmp;
};

TEST_F(Render, LineOfSightOverTheHillshade) {
    const std::string out = file("view.png");
    RunResult run = render({"view", out, "shade=dem", "width=900"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Wrote " + out + " (900 x "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(file("view.pgw")));

    Png png = read_png(out);
    EXPECT_EQ(png.width, 900);
    EXPECT_GT(png.height, 400);
    EXPECT_EQ(png.bands, 3);
    ASSERT_TRUE(png.georeferenced);
    // Square pixels, with the map's shape kept.
    EXPECT_NEAR(png.gt[1], -png.gt[5], 1e-3 * png.gt[1]);

    // The ends of the ramp at the western and eastern ends of the band,
    // each row of a column in one colour; a cell in between is neither.
    EXPECT_TRUE(is_violet(png.cell(6, 5)));
    EXPECT_TRUE(is_yellow(png.cell(6, 45)));
    const Rgb middle = png.cell(8, 25);
    EXPECT_FALSE(is_violet(middle));
    EXPECT_FALSE(is_yellow(middle));
    EXPECT_FALSE(grey(middle));

    // The observer's mark: red on its cell.
    const Rgb mark = png.cell(kObserverRow, kObserverCol);
    EXPECT_GT(mark[0], 150);
    EXPECT_LT(mark[1], 80);

    // Cells that are not visible show the terrain's relief in grey, and
    // cells without elevation the plain background.
    std::set<int> greys;
    for (int r = 14; r < 30; r += 3)
        for (int c = 10; c < 48; c += 4) {
            const Rgb shade = png.cell(r, c);
            EXPECT_TRUE(grey(shade)) << r << "," << c;
            greys.insert(shade[0]);
        }
    EXPECT_GT(greys.size(), 10u);
    const Rgb background = png.cell(36, 3);
    EXPECT_TRUE(grey(background));
    EXPECT_EQ(background, png.cell(38, 6));
}

TEST_F(Render, WithoutShadeTheMapIsOnAPlainBackground) {
    const std::string out = file("plain.png");
    RunResult run = render({"view", out});
    ASSERT_EQ(run.status, 0) << run.err;
    Png png = read_png(out);
    EXPECT_EQ(png.width, 1200);  // the default
    ASSERT_TRUE(png.georeferenced);
    const Rgb background = png.cell(14, 10);
    EXPECT_TRUE(grey(background));
    for (int r = 14; r < kRows; r += 5)
        for (int c = 0; c < kCols; c += 7) EXPECT_EQ(png.cell(r, c), background) << r << "," << c;
    EXPECT_TRUE(is_violet(png.cell(6, 5)));
}

TEST_F(Render, BinaryMapVisibleInOneColourHiddenVeiled) {
    // 1 visible, 0 hidden within reach, null beyond.
    std::vector<int> binary(static_cast<size_t>(kRows) * kCols, INT32_MIN);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 30; ++c) binary[at(r, c)] = (r + c) % 3 == 0 ? 1 : 0;
    ws.add_cell_map("seen", grid(), binary, false);
    Categories cats;
    Rast_init_cats("", &cats);
    cats.labels = {{0, "hidden"}, {1, "visible"}};
    Rast_write_cats("seen", &cats);

    const std::string out = file("seen.png");
    RunResult run = render({"seen", out, "shade=dem", "observer=740765,4049385"});
    ASSERT_EQ(run.status, 0) << run.err;
    Png png = read_png(out);
    ASSERT_TRUE(png.georeferenced);
    const Rgb visible = png.cell(0, 0);
    EXPECT_FALSE(grey(visible));
    std::set<Rgb> hidden;
    for (int r = 1; r < 30; r += 3)
        for (int c = 1; c < 28; c += 3) {
            if ((r + c) % 3 == 0)
                EXPECT_EQ(png.cell(r, c), visible) << r << "," << c;
            else if (!(r >= 32 && c < 8) && (r != kObserverRow || c != kObserverCol))
                hidden.insert(png.cell(r, c));
        }
    // The veil is violet, and the terrain shows through it.
    EXPECT_GT(hidden.size(), 10u);
    for (const Rgb &c : hidden) {
        EXPECT_FALSE(grey(c));
        EXPECT_GT(c[2], c[1]);
    }
    // Beyond reach: the hillshade alone.
    for (int r = 0; r < kRows; r += 4) EXPECT_TRUE(grey(png.cell(r, 40))) << r;
}

TEST_F(Render, AnyOtherMapAlongTheRamp) {
    // The terrain itself: its lowest cell at the ramp's dark end, its
    // highest at the bright one.
    std::vector<float> cells = ws.read_map("dem");
    size_t low = 0, high = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (std::isnan(cells[i])) continue;
        if (std::isnan(cells[low]) || cells[i] < cells[low]) low = i;
        if (std::isnan(cells[high]) || cells[i] > cells[high]) high = i;
    }
    const std::string out = file("dem.png");
    RunResult run = render({"dem", out, "width=700"});
    ASSERT_EQ(run.status, 0) << run.err;
    Png png = read_png(out);
    EXPECT_EQ(png.width, 700);
    EXPECT_TRUE(is_violet(png.cell(low / kCols, low % kCols)));
    EXPECT_TRUE(is_yellow(png.cell(high / kCols, high % kCols)));
}

TEST_F(Render, RealLineOfSightMarksItsObserver) {
    const std::string dem = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
    ws.import(dem, "jacksboro", true);
    RunResult los = run_program(lookout_bin(), {"input=jacksboro", "output=summit",
                                                "coordinates=743895,4050225", "--quiet"});
    ASSERT_EQ(los.status, 0) << los.err;
    const std::string out = file("summit.png");
    RunResult run = render({"summit", out, "shade=jacksboro"});
    ASSERT_EQ(run.status, 0) << run.err;
    Png png = read_png(out);
    ASSERT_TRUE(png.georeferenced);
    // The observer's cell holds 180: the mark sits on it.
    const Rgb mark = png.colour(743895, 4050225);
    EXPECT_GT(mark[0], 150) << mark[0] << "," << mark[1] << "," << mark[2];
    EXPECT_LT(mark[1], 80);
}

TEST_F(Render, OneShotRunDrawsItsResultToo) {
    const std::string dem = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
    const std::string tif = file("view.tif"), png = file("view.png");
    RunResult run = run_program(lookout_ws_bin(), {"run", dem, tif, "coordinates=743895,4050225",
                                                   "render=" + png, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(tif));
    Png picture = read_png(png);
    EXPECT_EQ(picture.width, 1200);
    ASSERT_TRUE(picture.georeferenced);
    const Rgb mark = picture.colour(743895, 4050225);
    EXPECT_GT(mark[0], 150) << mark[0] << "," << mark[1] << "," << mark[2];
    EXPECT_LT(mark[1], 80);

    // A picture that cannot be a PNG is refused before any work.
    RunResult wrong =
        run_program(lookout_ws_bin(), {"run", dem, file("other.tif"), "coordinates=743895,4050225",
                                       "render=" + file("view.tif.jpg")});
    EXPECT_TRUE(fails_in_one_line(wrong));
    EXPECT_FALSE(fs::exists(file("other.tif")));
}

// Maps far taller or wider than a picture: drawn at one scale both ways,
// no picture taller than 10000 pixels (a taller map is drawn narrower), no
// side of the map less than a pixel, and the world file as honest as ever:
// values rising along the map are the ramp's low end at its start and the
// high end at its end.
TEST_F(Render, TallAndWideMapsAtACappedSize) {
    struct Shape {
        const char *name;
        int rows, cols;
        bool square_pixels;  // false: the narrow side is the one pixel it may not go below
    };
    const Shape shapes[] = {
        {"strip_down", 20000, 1, false},
        {"strip_across", 1, 20000, false},
        {"tall", 2000, 20, true},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const TestGrid strip{shape.rows, shape.cols, kNorth, kWest, kRes, kRes};
        const int along = std::max(shape.rows, shape.cols);
        std::vector<float> cells(static_cast<size_t>(shape.rows) * shape.cols);
        for (int r = 0; r < shape.rows; ++r)
            for (int c = 0; c < shape.cols; ++c)
                cells[static_cast<size_t>(r) * shape.cols + c] =
                    static_cast<float>(shape.rows > shape.cols ? r : c);
        ws.add_fcell_map(shape.name, strip, cells, false);

        const std::string out = file(std::string(shape.name) + ".png");
        RunResult run = render({shape.name, out});
        ASSERT_EQ(run.status, 0) << run.err;
        Png png = read_png(out);
        EXPECT_EQ(png.width, 1200);
        EXPECT_LE(png.height, 10000);
        ASSERT_TRUE(png.georeferenced);
        // The map's extent over whole pixels, none of them less than one.
        const double across = shape.cols * kRes / png.gt[1], down = shape.rows * kRes / -png.gt[5];
        EXPECT_GE(across, 1);
        EXPECT_GE(down, 1);
        EXPECT_NEAR(across, std::round(across), 1e-6);
        EXPECT_NEAR(down, std::round(down), 1e-6);
        if (shape.square_pixels) {
            EXPECT_NEAR(png.gt[1], -png.gt[5], 0.02 * png.gt[1]);
        }

        // Value 0 at the start, along - 1 at the end, a few cells in.
        const double first = 2.5 * kRes, last = (along - 2.5) * kRes;
        const double mid_e = kWest + shape.cols * kRes / 2, mid_n = kNorth - shape.rows * kRes / 2;
        const bool downwards = shape.rows > shape.cols;
        EXPECT_TRUE(is_violet(
            png.colour(downwards ? mid_e : kWest + first, downwards ? kNorth - first : mid_n)));
        EXPECT_TRUE(is_yellow(
            png.colour(downwards ? mid_e : kWest + last, downwards ? kNorth - last : mid_n)));
    }
}

TEST_F(Render, WhatCannotBeDrawnIsAOneLineError) {
    fs::create_directory(file("dir.png"));
    const std::vector<std::vector<std::string>> mistakes = {
        {"missing", file("a.png")},
        {"view", file("a.png"), "shade=missing"},
        {"view", file("a.png"), "width=wide"},
        {"view", file("a.png"), "width=100"},
        {"view", file("a.png"), "width=20000"},
        {"view", file("a.png"), "width=1200.5"},
        {"view", file("a.tif")},
        {"view", file("a.png"), "observer=100,200"},
        {"view", file("a.png"), "observer=740765"},
        {"view", file("no/such/dir/a.png")},
        {"view", file("dir.png")},
        {"view"},
    };
    for (const auto &args : mistakes) {
        std::string text;
        for (const std::string &arg : args) text += arg + " ";
        SCOPED_TRACE(text);
        EXPECT_TRUE(fails_in_one_line(render(args)));
        EXPECT_FALSE(fs::exists(file("a.png")));
    }
}

}  // namespace
