// Text and the observer's mark in pictures.
#include "render/picture_parts.h"

namespace lookout::ws {

double draw_text(cairo_t *cr, double x, double y, const std::string &text, double size, bool bold,
                 Align align, double max_width) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    if (max_width > 0 && ext.x_advance > max_width) {
        cairo_set_font_size(cr, size * max_width / ext.x_advance);
        cairo_text_extents(cr, text.c_str(), &ext);
    }
    double left = x;
    if (align == Align::centre) left = x - ext.x_advance / 2;
    if (align == Align::right) left = x - ext.x_advance;
    cairo_move_to(cr, left, y);
    cairo_show_text(cr, text.c_str());
    return ext.x_advance;
}

void draw_observer(cairo_t *cr, double x, double y, double s) {
    // A white ring with a dark edge and a dark centre: it stands out on
    // every colour of the ramp and on the hillshade.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, 8 * s, 0, 2 * 3.14159265358979323846);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    cairo_set_line_width(cr, 2.5 * s);
    cairo_stroke(cr);
    cairo_arc(cr, x, y, 3 * s, 0, 2 * 3.14159265358979323846);
    cairo_fill(cr);
}

}  // namespace lookout::ws
