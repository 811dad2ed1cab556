// The scale bar of a picture: a round length in metres or kilometres (or
// map units, when the map's are no lengths), in four alternating segments.
#include <cmath>
#include <string>

#include "render/nice_numbers.h"
#include "render/picture_parts.h"

namespace lookout::ws {

double draw_scale_bar(cairo_t *cr, double x, double y, double units_per_pixel, double room,
                      double metres_per_unit, double s) {
    const double per_unit = metres_per_unit > 0 ? metres_per_unit : 1;
    const double per_pixel = units_per_pixel * per_unit;
    const double length = nice_floor(per_pixel * room * 0.3);
    const double bar = length / per_pixel, h = 7 * s;

    cairo_set_line_width(cr, std::max(1.0, s));
    for (int i = 0; i < 4; ++i) {
        cairo_rectangle(cr, x + i * bar / 4, y, bar / 4, h);
        if (i % 2 == 0)
            cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        else
            cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
        cairo_stroke(cr);
    }

    std::string unit = _("map units");
    double shown = length;
    if (metres_per_unit > 0) {
        unit = length >= 1000 ? "km" : "m";
        shown = length >= 1000 ? length / 1000 : length;
    }
    const double label_y = y + h + 16 * s;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    draw_text(cr, x, label_y, "0", 12 * s, false, Align::centre);
    // The middle mark only where the labels cannot run into each other.
    if (bar > 140 * s)
        draw_text(cr, x + bar / 2, label_y, plain_number(shown / 2), 12 * s, false, Align::centre);
    draw_text(cr, x + bar, label_y, plain_number(shown) + " " + unit, 12 * s, false, Align::centre);
    return h + 20 * s;
}

}  // namespace lookout::ws
