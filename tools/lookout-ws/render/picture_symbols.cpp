// Text, the observer's mark and lines in pictures.
#include "render/picture_parts.h"

#include <utility>

namespace lookout::ws {

// The width is measured before anything is drawn, because cairo's text starts at the left end of
// the baseline and centred or right-aligned text has to be moved left by half or all of its
// advance.
double draw_text(cairo_t *cr, double x, double y, const std::string &text, double size, bool bold,
                 Align align, double max_width) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    if (max_width > 0 && ext.x_advance > max_width) {
        // Text 300 wide at size 12 with a max_width of 200 is set at 12 * 200 / 300 = 8. It is
        // measured again because the alignment and the returned width must fit the new size.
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
    // Keeping the path lets the stroke follow the same circle. The stroke then clears it, so the
    // centre's arc starts without a line joining it to the ring.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    cairo_set_line_width(cr, 2.5 * s);
    cairo_stroke(cr);
    cairo_arc(cr, x, y, 3 * s, 0, 2 * 3.14159265358979323846);
    cairo_fill(cr);
}

void draw_line(cairo_t *cr, const double *xy, size_t n, double s) {
    // This also protects the end marks below: with n of 0, n - 1 would wrap round to a huge index.
    if (n < 2) return;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The wide light pass must come first, so that the narrow dark one lies on top and leaves 1.1
    // * s of halo on either side.
    for (const auto &[width, grey] : {std::make_pair(4.0, 1.0), std::make_pair(1.8, 0.0)}) {
        cairo_new_path(cr);
        cairo_move_to(cr, xy[0], xy[1]);
        for (size_t i = 1; i < n; ++i) cairo_line_to(cr, xy[2 * i], xy[2 * i + 1]);
        if (grey > 0)
            cairo_set_source_rgba(cr, grey, grey, grey, 0.85);
        else
            cairo_set_source_rgb(cr, 0.05, 0.15, 0.45);
        cairo_set_line_width(cr, width * s);
        cairo_stroke(cr);
    }
    for (size_t end : {size_t(0), n - 1}) {
        cairo_new_path(cr);
        cairo_arc(cr, xy[2 * end], xy[2 * end + 1], 3.2 * s, 0, 2 * 3.14159265358979323846);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.05, 0.15, 0.45);
        cairo_set_line_width(cr, 1.4 * s);
        cairo_stroke(cr);
    }
}

}  // namespace lookout::ws
