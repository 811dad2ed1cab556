/*
 * A map's metadata as the text of GDAL's metadata tag, character for
 * character as GDAL writes it into a GeoTIFF: the dataset's items, then the
 * band's, each list in GDAL's order, and the band's unit type.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lookout {

using MetadataList = std::vector<std::pair<std::string, std::string>>;

/* Whether key a comes before key b in GDAL's sorted lists: letters compared
 * without case, a key before the longer keys it begins. */
bool metadata_key_before(const std::string &a, const std::string &b);

/* The tag's text; empty when there is nothing to write (GDAL then writes
 * no tag). */
std::string metadata_xml(const MetadataList &dataset, const MetadataList &band,
                         const std::string &units);

}  // namespace lookout
