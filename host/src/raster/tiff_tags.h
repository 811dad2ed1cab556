/*
 * The tags of a map's GeoTIFF beyond the TIFF library's own (the GeoTIFF
 * georeferencing and keys, GDAL's nodata value and metadata), read and
 * written with the TIFF library alone, and TIFF files opened with every
 * complaint of the library's noted instead of printed.
 */
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lookout {

/* Tile size of map files. */
inline constexpr int kMapBlockSize = 256;

constexpr std::uint32_t kPixelScaleTag = 33550;
constexpr std::uint32_t kTiepointTag = 33922;
constexpr std::uint32_t kTransformationTag = 34264;
constexpr std::uint32_t kKeyDirectoryTag = 34735;
constexpr std::uint32_t kDoubleParamsTag = 34736;
constexpr std::uint32_t kAsciiParamsTag = 34737;
constexpr std::uint32_t kMetadataTag = 42112;
constexpr std::uint32_t kNodataTag = 42113;

struct CloseTiff {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, CloseTiff>;

/* What the TIFF library said of a file: whether it complained (an error,
 * or a warning other than the one about tags it does not know, which GDAL
 * ignores too), and its last error. */
struct TiffSaid {
    bool complained = false;
    std::string error;
};

/* The file fd (closed with the handle, or here when it cannot be opened),
 * named path in messages, opened in mode; what the library says goes to
 * said, which must outlive the handle.  Null when it cannot be opened. */
TiffHandle open_tiff(int fd, const std::string &path, const char *mode, TiffSaid &said);

/* Teaches the TIFF library the types of the tags above for this file, as
 * GDAL's GeoTIFF driver knows them, so that they can be written. */
void know_map_tags(TIFF *tiff);

enum class Tag { absent, read, odd };

/* The values of a tag of TIFF type type, however the TIFF library knows
 * it: as know_map_tags or GDAL's GeoTIFF driver taught it, or as a tag it
 * met in the file. */
template <class T>
Tag read_tag(TIFF *tiff, std::uint32_t tag, TIFFDataType type, std::vector<T> &values) {
    const TIFFField *field = TIFFFindField(tiff, tag, TIFF_ANY);
    if (!field) return Tag::absent;
    if (TIFFFieldDataType(field) != type) return Tag::odd;
    void *data = nullptr;
    std::uint32_t count = 0;
    if (!TIFFFieldPassCount(field)) {
        if (type != TIFF_ASCII) return Tag::odd;
        if (!TIFFGetField(tiff, tag, &data)) return Tag::absent;
        count = data ? static_cast<std::uint32_t>(std::strlen(static_cast<char *>(data))) : 0;
    } else if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        if (!TIFFGetField(tiff, tag, &count, &data)) return Tag::absent;
    } else if (TIFFFieldReadCount(field) == TIFF_VARIABLE) {
        std::uint16_t short_count = 0;
        if (!TIFFGetField(tiff, tag, &short_count, &data)) return Tag::absent;
        count = short_count;
    } else {
        return Tag::odd;
    }
    if (!data && count > 0) return Tag::odd;
    const T *first = static_cast<const T *>(data);
    values.assign(first, first + count);
    return Tag::read;
}

/* A text tag, to its first NUL. */
Tag read_text(TIFF *tiff, std::uint32_t tag, std::string &text);

}  // namespace lookout
