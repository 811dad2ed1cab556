// The region file reader on any file.  A region it accepts must be a real
// one (finite bounds in order, positive resolutions, at least one cell), and
// written back and read again it must come back exactly.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using lookout_fuzz::require;
    const std::string region_file = lookout_fuzz::workspace() + "/base/region";
    lookout_fuzz::write_file(region_file, data, size);
    lookout_fuzz::refused_or_done([] {
        Cell_head region = lookout::read_region();
        require(std::isfinite(region.north) && std::isfinite(region.south) &&
                    std::isfinite(region.east) && std::isfinite(region.west),
                "the bounds are finite");
        require(region.north > region.south && region.east > region.west,
                "the bounds are in order");
        require(region.ns_res > 0.0 && region.ew_res > 0.0, "the resolutions are positive");
        require(region.rows >= 1 && region.cols >= 1, "the region has cells");
        lookout::write_region(region);
        Cell_head again = lookout::read_region();
        require(std::memcmp(&region, &again, sizeof region) == 0,
                "a region written reads back exactly");
    });
    return 0;
}
