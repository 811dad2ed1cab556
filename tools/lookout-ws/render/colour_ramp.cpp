// The colour ramp, interpolated between ten evenly spaced control colours
// of a published perceptually uniform ramp (the "viridis" map).
#include "render/colour_ramp.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lookout::ws {
namespace {

// sRGB, 0 to 255.  Neighbouring stops are close enough that straight lines
// between them keep the ramp's even lightness steps.
constexpr unsigned char kStops[][3] = {
    {0x44, 0x01, 0x54}, {0x48, 0x28, 0x78}, {0x3e, 0x49, 0x89}, {0x31, 0x68, 0x8e},
    {0x26, 0x82, 0x8e}, {0x1f, 0x9e, 0x89}, {0x35, 0xb7, 0x79}, {0x6e, 0xce, 0x58},
    {0xb5, 0xde, 0x2b}, {0xfd, 0xe7, 0x25},
};
constexpr int kStopCount = static_cast<int>(std::size(kStops));

}  // namespace

Rgb ramp_colour(double t) {
    if (!(t > 0.0)) t = 0.0;  // NaN too
    t = std::min(t, 1.0);
    const double at = t * (kStopCount - 1);
    const int i = std::min(static_cast<int>(at), kStopCount - 2);
    const double f = at - i;
    auto mix = [&](int k) { return ((1.0 - f) * kStops[i][k] + f * kStops[i + 1][k]) / 255.0; };
    return {mix(0), mix(1), mix(2)};
}

}  // namespace lookout::ws
