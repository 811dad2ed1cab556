// The result rows written straight into a GeoTIFF (lookout_files): tiled
// and compressed with DEFLATE on threads, its tiles are compressed by the
// file writer itself and written raw; they must be, byte for byte and in
// the same order in the file, the tiles GDAL's driver writes from the same
// cells, whatever the cell type and predictor, with tiles cut at the grid's
// edges, rows of nulls, rows that cover part of the grid and tiles that no
// row gives a cell to.
#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gdal_result_file.h"
#include "temp_dir.h"

namespace {

struct Tile {
    long long offset = 0;
    std::string bytes;
};

// Every tile's bytes, tile by tile, as the file holds them.
std::vector<Tile> tiles_of(const std::string &path) {
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    EXPECT_TRUE(ds);
    if (!ds) return {};
    GDALRasterBand *band = ds->GetRasterBand(1);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Tile> tiles;
    for (int y = 0; y < (ds->GetRasterYSize() + by - 1) / by; ++y)
        for (int x = 0; x < (ds->GetRasterXSize() + bx - 1) / bx; ++x) {
            const std::string at = std::to_string(x) + "_" + std::to_string(y);
            const char *offset = band->GetMetadataItem(("BLOCK_OFFSET_" + at).c_str(), "TIFF");
            const char *size = band->GetMetadataItem(("BLOCK_SIZE_" + at).c_str(), "TIFF");
            EXPECT_TRUE(offset && size) << at;
            if (!offset || !size) return {};
            const long long o = std::stoll(offset), n = std::stoll(size);
            tiles.push_back({o, file.substr(static_cast<size_t>(o), static_cast<size_t>(n))});
        }
    return tiles;
}

class ResultFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GDALAllRegister(); }
    TempDir dir_;
};

TEST_F(ResultFileTest, CompressedTilesAreGdalsByteForByte) {
    struct Case {
        const char *name;
        core::CellType type;
        int rows, cols;
        const char *predictor;
    };
    const std::vector<Case> cases = {
        {"angles", core::CellType::float32, 150, 203, "3"},
        {"counts", core::CellType::int32, 97, 130, "2"},
        {"no predictor", core::CellType::float32, 112, 100, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool ints = c.type == core::CellType::int32;
        // The file's cells: nulls in runs and alone, values that change
        // little and much, rows of nulls (every 13th, and a whole block row
        // of them), rows of which only columns 9 to cols - 12 come (every
        // 4th), and two block rows of which only columns 40 to 70 come, as
        // around a small window (whole tiles of nulls never written).
        std::vector<uint32_t> cells(static_cast<size_t>(c.rows) * c.cols);
        const auto null_row = [](int r) { return r % 13 == 5 || (r >= 32 && r < 48); };
        const auto given = [&](int r) {
            if (r >= 64 && r < 96) return std::make_pair(40, 71);
            if (r % 4 == 1) return std::make_pair(9, c.cols - 11);
            return std::make_pair(0, c.cols);
        };
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) {
                const bool null = null_row(r) || col < given(r).first || col >= given(r).second ||
                                  (r * 7 + col * 3) % 11 == 0 || (col > 40 && col < 60);
                const float f = null ? std::numeric_limits<float>::quiet_NaN()
                                     : static_cast<float>(std::sin(r * 0.05) * 90.0 + col * 0.125);
                const int32_t i =
                    null ? std::numeric_limits<int32_t>::min() : (r * c.cols + col) % 977;
                std::memcpy(&cells[static_cast<size_t>(r) * c.cols + col],
                            ints ? static_cast<const void *>(&i) : &f, 4);
            }
        std::vector<std::string> options = {"TILED=YES", "COMPRESS=DEFLATE",
                                            std::string("PREDICTOR=") + c.predictor,
                                            "BLOCKXSIZE=32", "BLOCKYSIZE=16"};
        const auto write = [&](const std::string &path, bool threads) {
            files::ResultFile file;
            file.path = path;
            file.format = "GTiff";
            file.type = c.type;
            file.rows = c.rows;
            file.cols = c.cols;
            file.creation_options = options;
            if (threads) file.creation_options.push_back("NUM_THREADS=3");
            file.items = {{"TITLE", "a view"}};
            files::ResultRows rows(file);
            for (int r = 0; r < c.rows; ++r) {
                core::ResultRow row{r, given(r).first, given(r).second - given(r).first, nullptr,
                                    nullptr};
                if (!null_row(r))
                    row.cells = &cells[static_cast<size_t>(r) * c.cols + row.first_col];
                rows.put(row);
            }
            rows.finish();
        };
        const std::string own = dir_.file("own.tif"), driver = dir_.file("driver.tif"),
                          gdal = dir_.file("gdal.tif");
        write(own, true);
        write(driver, false);
        // The same cells as GDAL writes them, at once, through its cache.
        {
            CPLStringList create;
            for (const std::string &o : options) create.AddString(o.c_str());
            std::unique_ptr<GDALDataset> ds(
                GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                    gdal.c_str(), c.cols, c.rows, 1, ints ? GDT_Int32 : GDT_Float32,
                    create.List()));
            ASSERT_TRUE(ds);
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, c.cols, c.rows, cells.data(),
                                                     c.cols, c.rows, ints ? GDT_Int32 : GDT_Float32,
                                                     0, 0, nullptr),
                      CE_None);
        }
        const std::vector<Tile> got = tiles_of(own), through = tiles_of(driver),
                                want = tiles_of(gdal);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(through.size(), want.size());
        ASSERT_GT(got.size(), 12u);
        for (size_t t = 0; t < got.size(); ++t) {
            SCOPED_TRACE("tile " + std::to_string(t));
            EXPECT_TRUE(got[t].bytes == want[t].bytes);
            EXPECT_TRUE(through[t].bytes == want[t].bytes);
            // In the file in the order of the tiles, where the driver puts them.
            EXPECT_EQ(got[t].offset, through[t].offset);
            if (t > 0) {
                EXPECT_GT(got[t].offset, got[t - 1].offset);
            }
        }
    }
}

}  // namespace
