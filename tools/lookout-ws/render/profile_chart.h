// The chart of a link profile: the terrain filled, the sight line, the
// first Fresnel zone's ellipse, the highest obstruction marked, axes in
// metres, the title naming both ends and the verdicts.
#pragma once

#include <string>

#include "profile.h"

namespace lookout::ws {

// Draws the profile into the PNG file png (written whole or not at all);
// title and subtitle head the chart.  Fatal error when it cannot be written.
void draw_profile_chart(const core::Profile &profile, const std::string &title,
                        const std::string &subtitle, const std::string &png);

}  // namespace lookout::ws
