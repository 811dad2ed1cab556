/*
 * The metadata of an open map file, as GDAL sees it in a map's GeoTIFF:
 * items of the dataset and of its band, and the band's unit type.  A map
 * file made by GDAL holds them in GDAL's dataset; one the host writes itself
 * (tiff_map_file.h) holds them until it is closed.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lookout {

class MapItems {
public:
    enum class Of { dataset, band };

    virtual ~MapItems() = default;
    /* The item's value; nothing when there is no such item. */
    virtual std::optional<std::string> item(Of of, const std::string &key) const = 0;
    /* Sets the item; an empty value removes it. */
    virtual void set_item(Of of, const std::string &key, const std::string &value) = 0;
    /* The keys of the items, in the order GDAL lists them. */
    virtual std::vector<std::string> keys(Of of) const = 0;
    virtual std::string units() const = 0;
    virtual void set_units(const std::string &units) = 0;
};

/* A map file open for its metadata, closed once. */
class MapFileItems : public MapItems {
public:
    /* Closes the file, writing what changed: the reason when that fails,
     * else nothing. */
    virtual std::string close() = 0;
};

}  // namespace lookout
