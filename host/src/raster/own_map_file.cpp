/*
 * The workspace's own map files read with the TIFF library; see
 * own_map_file.h.  Every test here errs towards GDAL: a file is taken only
 * when GDAL would read the same grid, type and nodata value from it, and
 * would open it without a complaint.
 */
#include "raster/own_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "raster/kept_open.h"
#include "raster/map_files.h"
#include "raster/tiff_tags.h"

namespace lookout {
namespace {

/* The GeoTIFF key that says whether cells are areas or points, and its
 * value for areas. */
constexpr std::uint16_t kRasterTypeKey = 1025;
constexpr std::uint16_t kPixelIsArea = 1;

/* The nodata value in the text GDAL writes for it: "nan", or a number as
 * %.18g prints it.  Other texts, which GDAL may read otherwise, are left to
 * it. */
bool nodata_of(const std::string &text, double &value) {
    if (text == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    const char *p = text.c_str(), *end = p + text.size();
    const auto digits = [&p] {
        const char *from = p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        return p > from;
    };
    if (*p == '-') ++p;
    if (!digits()) return false;
    if (*p == '.' && (++p, !digits())) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!digits()) return false;
    }
    if (p != end) return false;
    const std::from_chars_result parsed = std::from_chars(text.c_str(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

/* The GeoTIFF keys leave the cells as areas: a well-formed directory whose
 * raster type key, if any, says so. */
bool cells_are_areas(TIFF *tiff) {
    std::vector<std::uint16_t> dir;
    std::vector<double> doubles;
    std::string ascii;
    const Tag keys = read_tag(tiff, kKeyDirectoryTag, TIFF_SHORT, dir);
    if (keys == Tag::absent) return true;
    if (keys == Tag::odd || read_tag(tiff, kDoubleParamsTag, TIFF_DOUBLE, doubles) == Tag::odd ||
        read_text(tiff, kAsciiParamsTag, ascii) == Tag::odd)
        return false;
    /* A header (version 1, revisions, key count), then four shorts a key
     * (id, where its value is, count, value or offset), in order of id. */
    if (dir.size() < 4 || dir[0] != 1 || dir.size() != 4 + 4 * size_t{dir[3]}) return false;
    for (size_t k = 4; k < dir.size(); k += 4) {
        const std::uint16_t id = dir[k], where = dir[k + 1], count = dir[k + 2],
                            offset = dir[k + 3];
        if (k > 4 && id <= dir[k - 4]) return false;
        const size_t held = where == 0                  ? 1
                            : where == kDoubleParamsTag ? doubles.size()
                            : where == kAsciiParamsTag  ? ascii.size() + 1
                            : where == kKeyDirectoryTag ? dir.size()
                                                        : 0;
        if (where == 0 ? count != 1 : size_t{offset} + count > held) return false;
        if (id == kRasterTypeKey && (where != 0 || offset != kPixelIsArea)) return false;
    }
    return true;
}

/* The grid of the file as GDAL makes it from the cell size and a tie point
 * of the corner of cell 0,0, and grid_of from GDAL's, operation for
 * operation; false for any other georeferencing. */
bool grid_from_tags(TIFF *tiff, std::uint32_t cols, std::uint32_t rows, Cell_head &grid) {
    std::vector<double> scale, tie, matrix;
    if (read_tag(tiff, kPixelScaleTag, TIFF_DOUBLE, scale) != Tag::read ||
        read_tag(tiff, kTiepointTag, TIFF_DOUBLE, tie) != Tag::read ||
        read_tag(tiff, kTransformationTag, TIFF_DOUBLE, matrix) != Tag::absent)
        return false;
    if (scale.size() != 3 || tie.size() != 6 || tie[0] != 0.0 || tie[1] != 0.0) return false;
    if (!(std::isfinite(scale[0]) && scale[0] > 0.0 && std::isfinite(scale[1]) && scale[1] > 0.0 &&
          std::isfinite(tie[3]) && std::isfinite(tie[4])))
        return false;
    const double gt[6] = {tie[3] - tie[0] * scale[0],  scale[0], 0.0,
                          tie[4] - tie[1] * -scale[1], 0.0,      -scale[1]};
    grid = grid_of_transform(static_cast<int>(rows), static_cast<int>(cols), gt);
    return true;
}

/* The file's cells and tiles, when read_direct_tiles reads them. */
bool layout_of(TIFF *tiff, std::uint32_t cols, std::uint32_t rows, off_t file_bytes,
               OwnMapFile &file) {
    std::uint16_t compression = 0, predictor = 0, samples = 0, bits = 0, format = SAMPLEFORMAT_UINT;
    std::uint32_t subfile = 0, tile_cols = 0, tile_rows = 0;
    if (!TIFFIsTiled(tiff) || TIFFIsByteSwapped(tiff)) return false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile) || subfile != 0) return false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression) ||
        compression != COMPRESSION_ZSTD)
        return false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor) ||
        (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL))
        return false;
    if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) || samples != 1 ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format))
        return false;
    if (bits == 32 && format == SAMPLEFORMAT_INT)
        file.type = CELL_TYPE;
    else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP)
        file.type = FCELL_TYPE;
    else if (bits == 64 && format == SAMPLEFORMAT_IEEEFP)
        file.type = DCELL_TYPE;
    else
        return false;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_cols) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_rows) || tile_cols == 0 || tile_rows == 0 ||
        tile_cols > 1u << 16 || tile_rows > 1u << 16)
        return false;

    TileLayout &layout = file.layout;
    layout.tile_cols = static_cast<int>(tile_cols);
    layout.tile_rows = static_cast<int>(tile_rows);
    layout.tiles_across = static_cast<int>((cols + tile_cols - 1) / tile_cols);
    layout.cell_bytes = bits / 8;
    layout.floats = format == SAMPLEFORMAT_IEEEFP;
    layout.differenced = predictor == PREDICTOR_HORIZONTAL;
    const std::uint64_t tiles = std::uint64_t{static_cast<std::uint32_t>(layout.tiles_across)} *
                                ((std::uint64_t{rows} + tile_rows - 1) / tile_rows);
    if (tiles != TIFFNumberOfTiles(tiff)) return false;
    layout.offsets.resize(tiles);
    layout.bytes.resize(tiles);
    for (std::uint32_t t = 0; t < tiles; ++t) {
        layout.offsets[t] = TIFFGetStrileOffset(tiff, t);
        layout.bytes[t] = TIFFGetStrileByteCount(tiff, t);
        /* A tile beyond the end: a file cut short, which GDAL reports. */
        if (layout.bytes[t] > static_cast<std::uint64_t>(file_bytes) ||
            layout.offsets[t] > static_cast<std::uint64_t>(file_bytes) - layout.bytes[t])
            return false;
    }
    return true;
}

/* A file beside the map that GDAL would read its georeferencing or nodata
 * value from, or a setting of GDAL's that changes where it looks. */
bool gdal_reads_more(const std::string &path) {
    if (std::getenv("GDAL_GEOREF_SOURCES") || std::getenv("GDAL_PAM_PROXY_DIR")) return true;
    std::string stem = path;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && stem.find('/', dot) == std::string::npos) stem.erase(dot);
    for (const std::string &beside : {path + ".aux.xml", path + ".aux", stem + ".aux"})
        if (access(beside.c_str(), F_OK) == 0) return true;
    return false;
}

}  // namespace

std::optional<OwnMapFile> read_own_map_file(const std::string &path) {
    close_kept(path);
    if (gdal_reads_more(path)) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) return std::nullopt;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    /* Whatever the TIFF library says marks the file as GDAL's. */
    TiffSaid said;
    const TiffHandle tiff = open_tiff(fd, path, "rm", said);
    if (!tiff) return std::nullopt;

    OwnMapFile file;
    std::uint32_t cols = 0, rows = 0;
    std::string nodata;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &cols) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &rows) || cols == 0 || rows == 0 ||
        cols > std::numeric_limits<int>::max() || rows > std::numeric_limits<int>::max())
        return std::nullopt;
    if (!layout_of(tiff.get(), cols, rows, st.st_size, file) ||
        !grid_from_tags(tiff.get(), cols, rows, file.grid) || !cells_are_areas(tiff.get()))
        return std::nullopt;
    switch (read_text(tiff.get(), kNodataTag, nodata)) {
        case Tag::odd: return std::nullopt;
        case Tag::absent: break;
        case Tag::read:
            if (!nodata_of(nodata, file.nodata)) return std::nullopt;
            /* GDAL keeps a Float32 band's nodata value as a float: one
             * that is not a float it may round otherwise. */
            if (file.type == FCELL_TYPE && !std::isnan(file.nodata) &&
                static_cast<double>(static_cast<float>(file.nodata)) != file.nodata)
                return std::nullopt;
            file.has_nodata = true;
    }
    if (said.complained) return std::nullopt;
    return file;
}

}  // namespace lookout
