// Reads both rasters a block row at a time in their own cell type and
// compares raw bytes, so NaNs with different payloads, -0 and +0, and values
// that differ in the last bit all count as different.
#include "raster_compare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <cpl_error.h>
#include <gdal_priv.h>

#include "gdal_dataset.h"

namespace lookout::bench {
namespace {

// Shows a cell as one hexadecimal number, two digits per byte with leading zeros kept. The bytes
// are copied to the start of a zeroed integer, which on a little-endian machine makes a Float32
// 1.0 print as 0x3f800000.
std::string cell_bits(const unsigned char *cell, int size) {
    uint64_t bits = 0;
    std::memcpy(&bits, cell, std::min<size_t>(size, sizeof bits));
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, size * 2, bits);
    return text;
}

// The count stays 0 here, so same == false with no differing cells means that the grids did not
// match and no cell was compared.
RasterComparison differ(std::string summary) { return {false, std::move(summary), 0}; }

// Grid, georeferencing and nodata: a mismatch here makes the cells
// incomparable, so it is reported on its own.
RasterComparison compare_grids(GDALDataset &a, GDALDataset &b) {
    auto size = [](GDALDataset &ds) {
        return std::to_string(ds.GetRasterXSize()) + " x " + std::to_string(ds.GetRasterYSize());
    };
    // Size and band count come first because the band loops, here and in compare_rasters(), run
    // over both rasters with the first one's numbers.
    if (a.GetRasterXSize() != b.GetRasterXSize() || a.GetRasterYSize() != b.GetRasterYSize())
        return differ("sizes differ: " + size(a) + " vs " + size(b));
    if (a.GetRasterCount() != b.GetRasterCount())
        return differ("band counts differ: " + std::to_string(a.GetRasterCount()) + " vs " +
                      std::to_string(b.GetRasterCount()));

    double ta[6], tb[6];
    const bool has_a = a.GetGeoTransform(ta) == CE_None;
    const bool has_b = b.GetGeoTransform(tb) == CE_None;
    // Coefficients must be exactly equal, with no tolerance. Two rasters that both lack
    // georeferencing match, and their arrays are then not looked at.
    if (has_a != has_b || (has_a && !std::equal(ta, ta + 6, tb)))
        return differ("georeferencing differs");

    for (int i = 1; i <= a.GetRasterCount(); ++i) {
        GDALRasterBand *ba = a.GetRasterBand(i);
        GDALRasterBand *bb = b.GetRasterBand(i);
        const std::string band = "band " + std::to_string(i);
        // Equal types are what lets compare_rasters() read both bands with a single type and cell
        // size.
        if (ba->GetRasterDataType() != bb->GetRasterDataType())
            return differ(band +
                          " cell types differ: " + GDALGetDataTypeName(ba->GetRasterDataType()) +
                          " vs " + GDALGetDataTypeName(bb->GetRasterDataType()));
        // The flags tell a band without a nodata value from one that has it; when neither is set,
        // the returned values are ignored.
        int set_a = 0, set_b = 0;
        const double nodata_a = ba->GetNoDataValue(&set_a);
        const double nodata_b = bb->GetNoDataValue(&set_b);
        // NaN nodata must match NaN nodata, hence the bytes, not ==.
        if (set_a != set_b || (set_a && std::memcmp(&nodata_a, &nodata_b, sizeof nodata_a) != 0))
            return differ(band + " nodata differs");
    }
    return {true, "identical", 0};
}

}  // namespace

RasterComparison compare_rasters(const std::string &path_a, const std::string &path_b) {
    GDALAllRegister();
    Dataset a = open_raster(path_a);
    Dataset b = open_raster(path_b);
    // On a match this already holds the "identical" result, which is returned unchanged unless a
    // cell differs.
    RasterComparison result = compare_grids(*a, *b);
    if (!result.same) return result;

    const int cols = a->GetRasterXSize();
    const int rows = a->GetRasterYSize();
    std::string first;
    for (int i = 1; i <= a->GetRasterCount(); ++i) {
        GDALRasterBand *ba = a->GetRasterBand(i);
        GDALRasterBand *bb = b->GetRasterBand(i);
        // Reading in the band's own type keeps RasterIO from converting values, which could alter
        // the bits being compared.
        const GDALDataType type = ba->GetRasterDataType();
        const int cell = GDALGetDataTypeSizeBytes(type);
        // A block row at a time keeps each tile decoded once.
        int block_cols = 0, block_rows = 0;
        ba->GetBlockSize(&block_cols, &block_rows);
        // Blocks taller than the raster are cut to its height. The height comes from the first
        // raster's blocks; the second is read in the same chunks however it is tiled.
        const int chunk = std::clamp(block_rows, 1, rows);
        std::vector<unsigned char> buf_a(static_cast<size_t>(cols) * chunk * cell);
        std::vector<unsigned char> buf_b(buf_a.size());

        for (int row0 = 0; row0 < rows; row0 += chunk) {
            // The last chunk may be short: 1001 rows in chunks of 256 leave 233. Only that many
            // rows are read and compared, since the rest of the buffers still holds the chunk
            // before.
            const int n = std::min(chunk, rows - row0);
            auto read = [&](GDALRasterBand *band, std::vector<unsigned char> &buf,
                            const std::string &path) {
                if (band->RasterIO(GF_Read, 0, row0, cols, n, buf.data(), cols, n, type, 0, 0,
                                   nullptr) != CE_None)
                    throw std::runtime_error("cannot read " + path + ": " + CPLGetLastErrorMsg());
            };
            read(ba, buf_a, path_a);
            read(bb, buf_b, path_b);
            const size_t bytes = static_cast<size_t>(cols) * n * cell;
            // Equal chunks are settled by one comparison; the cell-by-cell search runs only where
            // something differs.
            if (std::memcmp(buf_a.data(), buf_b.data(), bytes) == 0) continue;

            for (size_t k = 0; k < bytes; k += cell) {
                if (std::memcmp(&buf_a[k], &buf_b[k], cell) == 0) continue;
                // Only the first difference is described, but counting goes on through all bands
                // for the total.
                if (result.differing_cells++ == 0) {
                    // With 1001 columns of 4-byte cells, byte 8016 is cell 2004, which is row 2 of
                    // the chunk, column 2. Rows and columns are reported from 0, bands from 1.
                    const size_t index = k / cell;
                    first = "first at band " + std::to_string(i) + ", row " +
                            std::to_string(row0 + index / cols) + ", column " +
                            std::to_string(index % cols) + ": " + cell_bits(&buf_a[k], cell) +
                            " vs " + cell_bits(&buf_b[k], cell);
                }
            }
        }
    }
    if (result.differing_cells == 0) return result;
    result.same = false;
    // The total counts a cell once per band, so two bands of 1001 x 1001 make 2004002. Widening
    // rows first keeps the product from overflowing an int.
    result.summary = std::to_string(result.differing_cells) + " of " +
                     std::to_string(static_cast<uint64_t>(rows) * cols * a->GetRasterCount()) +
                     " cells differ; " + first;
    return result;
}

}  // namespace lookout::bench
