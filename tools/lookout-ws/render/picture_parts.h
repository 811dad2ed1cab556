// The parts of a picture that map_picture.cpp places: text, the legend and
// the scale bar, each drawn with cairo at a scale of s (1 at 1200 pixels
// wide).
#pragma once

#include <cairo.h>

#include <string>

#include "render/map_picture.h"

namespace lookout::ws {

enum class Align { left, centre, right };

// The map's grey where there is no hillshade.
constexpr double kBackgroundGrey = 0.94;

// One line of text with its baseline at y, made smaller if it would be
// wider than max_width (0: any width); returns its width.
double draw_text(cairo_t *cr, double x, double y, const std::string &text, double size,
                 bool bold = false, Align align = Align::left, double max_width = 0);

// The observer's mark centred on x, y.
void draw_observer(cairo_t *cr, double x, double y, double s);

// A line through the n points xy (x0, y0, x1, y1, ...), dark on a light
// halo so that it shows on every colour, and the marks of its two ends.
void draw_line(cairo_t *cr, const double *xy, size_t n, double s);

// The legend in the column from x, y down; returns its height.
double draw_legend(cairo_t *cr, const Legend &legend, double x, double y, double s);

// A scale bar for a map drawn at units_per_pixel, of a round length up to
// 0.3 of room pixels, from x, y (its top left); returns its height.
double draw_scale_bar(cairo_t *cr, double x, double y, double units_per_pixel, double room,
                      double metres_per_unit, double s);

}  // namespace lookout::ws
