// Map import on any file: whatever GDAL makes of it, the import either
// refuses it with a fatal error or makes a map that reads back on the
// file's grid.  Files of more than a million cells are left out: their
// import takes long, and what is fuzzed here is reading damaged files.
#include <gdal_priv.h>

#include <cstdint>

#include "fuzz_support.h"
#include "lookout/map_io.h"
#include "lookout/raster.h"
#include "lookout/workspace.h"

namespace {

bool small_enough(const std::string &path) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    CPLPopErrorHandler();
    return !ds || (static_cast<int64_t>(ds->GetRasterXSize()) * ds->GetRasterYSize() <= 1000000 &&
                   ds->GetRasterCount() <= 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using lookout_fuzz::require;
    const std::string file = lookout_fuzz::workspace() + "/../input.tif";
    lookout_fuzz::write_file(file, data, size);
    GDALAllRegister();
    if (!small_enough(file)) return 0;
    lookout_fuzz::refused_or_done([&] {
        lookout::ImportOptions options;
        options.name = "fuzzed";
        options.overwrite = true;
        options.progress = false;
        const std::string name = lookout::import_map(file, options);
        const lookout::RasterFileInfo info = lookout::read_raster_file_info(file);
        const lookout::MapInfo map = lookout::map_info(name);
        require(map.grid.rows == info.grid.rows && map.grid.cols == info.grid.cols,
                "the map has the file's grid");
        lookout::remove_map(name);
    });
    return 0;
}
