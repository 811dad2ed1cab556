/* The metadata of a map file through GDAL; see gdal_map_items.h. */
#include "gdal/gdal_map_items.h"

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"

namespace lookout {

GDALMajorObject &GdalMapFile::object(Of of) const {
    if (of == Of::dataset) return *ds_;
    return *ds_->GetRasterBand(1);
}

std::optional<std::string> GdalMapFile::item(Of of, const std::string &key) const {
    const char *value = object(of).GetMetadataItem(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void GdalMapFile::set_item(Of of, const std::string &key, const std::string &value) {
    // An empty value goes to GDAL as null, which removes the item, so item() then finds nothing
    // rather than an empty text.
    object(of).SetMetadataItem(key.c_str(), value.empty() ? nullptr : value.c_str());
}

std::vector<std::string> GdalMapFile::keys(Of of) const {
    std::vector<std::string> keys;
    for (char **md = object(of).GetMetadata(); md && *md; md++) {
        // Entries read KEY=VALUE and are cut at the first '=': "a=b=c" gives "a".
        const std::string entry = *md;
        keys.push_back(entry.substr(0, entry.find('=')));
    }
    return keys;
}

std::string GdalMapFile::units() const {
    const char *units = ds_->GetRasterBand(1)->GetUnitType();
    return units ? units : "";
}

void GdalMapFile::set_units(const std::string &units) {
    ds_->GetRasterBand(1)->SetUnitType(units.c_str());
}

// Empty means success. A borrowed dataset is neither closed nor flushed here; after an owned one
// is closed, only close() may still be called, and it does nothing.
std::string GdalMapFile::close() {
    if (!owned_) return std::string();
    ds_ = nullptr;
    // Closing writes out changed metadata, and a failure is read from GDAL's error state, so an
    // older error must be cleared first.
    CPLErrorReset();
    GDALClose(GDALDataset::ToHandle(owned_.release()));
    if (CPLGetLastErrorType() < CE_Failure) return std::string();
    const std::string reason = gdal_reason();
    // A failure without a message still needs a text, or the caller would take it for success.
    return reason.empty() ? host_text("GDAL gave no reason") : reason;
}

}  // namespace lookout
