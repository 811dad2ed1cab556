/* GeoTIFF keys read as they stand; see geotiff_keys.h. */
#include "raster/geotiff_keys.h"

#include <fcntl.h>

#include "raster/tiff_tags.h"

namespace lookout {

GeoTiffKeys read_geotiff_keys(const std::string &path) {
    GeoTiffKeys keys;
    if (path.empty()) return keys;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return keys;
    TiffSaid said;
    const TiffHandle tiff = open_tiff(fd, path, "r", said);
    if (!tiff) return keys;
    std::vector<std::uint16_t> directory;
    /* A directory is a header of four shorts and four for each key. */
    if (read_tag(tiff.get(), kKeyDirectoryTag, TIFF_SHORT, directory) != Tag::read ||
        directory.size() < 4 || directory.size() % 4)
        return keys;
    if (read_tag(tiff.get(), kDoubleParamsTag, TIFF_DOUBLE, keys.doubles) == Tag::odd ||
        read_text(tiff.get(), kAsciiParamsTag, keys.ascii) == Tag::odd)
        return GeoTiffKeys{};
    keys.directory = std::move(directory);
    return keys;
}

}  // namespace lookout
