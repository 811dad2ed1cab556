// Hillshading: the slope of each cell from its eight neighbours (Horn's
// weights, which smooth the noise of single cells), lit by a distant sun.
#include "render/hillshade.h"

#include <cmath>

namespace lookout::ws {

std::vector<float> hillshade(const std::vector<double> &elevation, int rows, int cols, double ew,
                             double ns) {
    // The sun at azimuth 315 (clockwise from north) and altitude 45: a unit
    // vector east, north, up.
    const double deg = 3.14159265358979323846 / 180.0;
    const double sun_e = std::sin(315 * deg) * std::cos(45 * deg);
    const double sun_n = std::cos(315 * deg) * std::cos(45 * deg);
    const double sun_up = std::sin(45 * deg);

    std::vector<float> light(elevation.size(), NAN);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double centre = elevation[static_cast<size_t>(r) * cols + c];
            if (std::isnan(centre)) continue;
            auto z = [&](int dr, int dc) {
                const int rr = r + dr, cc = c + dc;
                if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) return centre;
                const double v = elevation[static_cast<size_t>(rr) * cols + cc];
                return std::isnan(v) ? centre : v;
            };
            // Rise towards the east and towards the north (row -1).
            const double de =
                ((z(-1, 1) + 2 * z(0, 1) + z(1, 1)) - (z(-1, -1) + 2 * z(0, -1) + z(1, -1))) /
                (8 * ew);
            const double dn =
                ((z(-1, -1) + 2 * z(-1, 0) + z(-1, 1)) - (z(1, -1) + 2 * z(1, 0) + z(1, 1))) /
                (8 * ns);
            // The surface's upward normal is (-de, -dn, 1), normalised.
            const double lit =
                (-de * sun_e - dn * sun_n + sun_up) / std::sqrt(de * de + dn * dn + 1);
            light[static_cast<size_t>(r) * cols + c] = static_cast<float>(lit > 0 ? lit : 0);
        }
    }
    return light;
}

}  // namespace lookout::ws
