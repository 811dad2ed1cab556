/*
 * The metadata of a map file through GDAL: of a dataset another part of the
 * host owns (GdalItems), or of one opened or made for it (GdalMapFile).
 */
#pragma once

#include <gdal_priv.h>

#include "raster/map_items.h"

namespace lookout {

class GdalItems : public MapItems {
public:
    explicit GdalItems(GDALDataset &ds) : ds_(&ds) {}

    std::optional<std::string> item(Of of, const std::string &key) const override;
    void set_item(Of of, const std::string &key, const std::string &value) override;
    std::vector<std::string> keys(Of of) const override;
    std::string units() const override;
    void set_units(const std::string &units) override;

protected:
    GDALMajorObject &object(Of of) const;

    GDALDataset *ds_;
};

class GdalMapFile final : public MapFileItems {
public:
    explicit GdalMapFile(GDALDatasetUniquePtr ds) : ds_(std::move(ds)), items_(*ds_) {}

    std::optional<std::string> item(Of of, const std::string &key) const override {
        return items_.item(of, key);
    }
    void set_item(Of of, const std::string &key, const std::string &value) override {
        items_.set_item(of, key, value);
    }
    std::vector<std::string> keys(Of of) const override { return items_.keys(of); }
    std::string units() const override { return items_.units(); }
    void set_units(const std::string &units) override { items_.set_units(units); }
    std::string close() override;

private:
    GDALDatasetUniquePtr ds_;
    GdalItems items_;
};

}  // namespace lookout
