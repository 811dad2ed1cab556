// The colour ramp of pictures: perceptually uniform (equal steps of value
// look like equal steps of colour, also in grey and to most colour-blind
// eyes), from dark blue-violet through teal and green to yellow.
#pragma once

namespace lookout::ws {

struct Rgb {
    double r, g, b;  // 0 to 1
};

// The ramp's colour at t, 0 (low) to 1 (high); t outside is clamped.
Rgb ramp_colour(double t);

}  // namespace lookout::ws
