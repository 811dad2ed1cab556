/*
 * The metadata of a map file through GDAL: of a dataset another part of the
 * host owns, or of one opened or made for it and closed by close().
 */
#pragma once

#include <gdal_priv.h>

#include "raster/map_items.h"

namespace lookout {

class GdalMapFile final : public MapFileItems {
public:
    /* Borrows ds: close() leaves it to its owner. */
    explicit GdalMapFile(GDALDataset &ds) : ds_(&ds) {}
    explicit GdalMapFile(GDALDatasetUniquePtr ds) : owned_(std::move(ds)), ds_(owned_.get()) {}

    std::optional<std::string> item(Of of, const std::string &key) const override;
    void set_item(Of of, const std::string &key, const std::string &value) override;
    std::vector<std::string> keys(Of of) const override;
    std::string units() const override;
    void set_units(const std::string &units) override;
    std::string close() override;

private:
    GDALMajorObject &object(Of of) const;

    GDALDatasetUniquePtr owned_;
    GDALDataset *ds_;
};

}  // namespace lookout
