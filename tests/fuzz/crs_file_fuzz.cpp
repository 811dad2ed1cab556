// The workspace's coordinate system file on any text: the projection code,
// UTM zone and ellipsoid the host reads from it must be ones it promises.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using lookout_fuzz::require;
    lookout_fuzz::write_file(lookout_fuzz::workspace() + "/crs.wkt", data, size);
    lookout_fuzz::refused_or_done([] {
        int proj = G_projection();
        require(proj == PROJECTION_XY || proj == PROJECTION_UTM || proj == PROJECTION_LL ||
                    proj == PROJECTION_OTHER,
                "the projection code is one of 0, 1, 3 and 99");
        int zone = G_zone();
        require(proj == PROJECTION_UTM ? zone != 0 && zone >= -60 && zone <= 60 : zone == 0,
                "a UTM zone is given for UTM alone, within -60..60");
        double a = -1.0, e2 = -1.0;
        G_get_ellipsoid_parameters(&a, &e2);
        require(std::isfinite(a) && a >= 0.0, "the semi-major axis is a length or 0");
        require(proj != PROJECTION_XY || a == 0.0, "an unreferenced workspace has no ellipsoid");
        lookout::workspace_crs_wkt();
    });
    return 0;
}
