/* The map tags beyond the TIFF library's own; see tiff_tags.h. */
#include "raster/tiff_tags.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace lookout {
namespace {

// Returning 1 tells the TIFF library the message is dealt with, so its process-wide handler does
// not print it as well. A later error replaces an earlier one, and text past 511 characters is
// cut.
int on_error(TIFF *, void *said, const char *, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    static_cast<TiffSaid *>(said)->complained = true;
    static_cast<TiffSaid *>(said)->error = text;
    return 1;
}

int on_warning(TIFF *, void *said, const char *, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // Leaving off the first letter matches the word with or without a capital. Other warnings set
    // the flag, but their text is not kept.
    if (!std::strstr(text, "nknown field")) static_cast<TiffSaid *>(said)->complained = true;
    return 1;
}

char *name_of(const char *name) { return const_cast<char *>(name); }

}  // namespace

TiffHandle open_tiff(int fd, const std::string &path, const char *mode, TiffSaid &said) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions *)> options(TIFFOpenOptionsAlloc(),
                                                                          TIFFOpenOptionsFree);
    TIFF *tiff = nullptr;
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &said);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &said);
        tiff = TIFFFdOpenExt(fd, path.c_str(), mode, options.get());
    }
    // Reached also when the options could not be allocated. No handle owns fd then, so it is
    // closed here; a null TiffHandle never runs its deleter.
    if (!tiff) close(fd);
    return TiffHandle(tiff);
}

// Call before setting any of these tags. The -1 counts mean a variable 16-bit count: numeric tags
// take a count and then a pointer, while texts take just a NUL-terminated string, which read_tag
// measures with strlen.
void know_map_tags(TIFF *tiff) {
    /* Counted arrays with a short count, and texts, as GDAL declares them. */
    static const TIFFFieldInfo fields[] = {
        {kPixelScaleTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, name_of("ModelPixelScale")},
        {kTiepointTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, name_of("ModelTiepoint")},
        {kTransformationTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
         name_of("ModelTransformation")},
        {kKeyDirectoryTag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, name_of("GeoKeyDirectory")},
        {kDoubleParamsTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, name_of("GeoDoubleParams")},
        {kAsciiParamsTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name_of("GeoASCIIParams")},
        {kMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name_of("GDALMetadata")},
        {kNodataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, name_of("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tiff, fields, sizeof fields / sizeof fields[0]);
}

Tag read_text(TIFF *tiff, std::uint32_t tag, std::string &text) {
    std::vector<char> chars;
    const Tag got = read_tag(tiff, tag, TIFF_ASCII, chars);
    // A count that includes the terminator is trimmed: "-9999" stored as 6 bytes gives 5
    // characters. Unless the tag was read, chars is empty and text is cleared.
    text.assign(chars.begin(), std::find(chars.begin(), chars.end(), '\0'));
    return got;
}

}  // namespace lookout
