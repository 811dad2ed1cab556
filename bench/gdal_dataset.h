// The benchmark helpers' handle on GDAL datasets: closed when it goes out
// of scope, and failures that carry GDAL's own reason.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <cpl_error.h>
#include <gdal_priv.h>

namespace lookout::bench {

struct DatasetCloser {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// "WHAT PATH: GDAL's last error message", for the error GDAL just raised.
inline std::runtime_error gdal_failure(const std::string &what, const std::string &path) {
    std::string reason = CPLGetLastErrorMsg();
    return std::runtime_error(what + " " + path + (reason.empty() ? "" : ": " + reason));
}

// Opens a raster for reading; throws when GDAL cannot.
inline Dataset open_raster(const std::string &path) {
    CPLErrorReset();
    Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds) throw gdal_failure("cannot open", path);
    return ds;
}

}  // namespace lookout::bench
