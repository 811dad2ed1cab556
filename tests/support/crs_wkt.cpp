// Coordinate systems for tests, through GDAL's own reading of their names.
#include "crs_wkt.h"

#include <stdexcept>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

namespace lookout_test {

std::string crs_wkt(const std::string &definition) {
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(definition.c_str()) != OGRERR_NONE)
        throw std::runtime_error("unknown coordinate system " + definition);
    char *wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string text = wkt;
    CPLFree(wkt);
    return text;
}

}  // namespace lookout_test
