// The legend of a picture: a colour ramp with its scale, entries of single
// colours, and the observer's mark.
#include <cmath>

#include "render/colour_ramp.h"
#include "render/nice_numbers.h"
#include "render/picture_parts.h"

namespace lookout::ws {
namespace {

// The grey of level ground in the hillshade, under translucent colours.
constexpr double kLevelGrey = 0.74;

// Sets only the source; the caller fills afterwards. With t 0 or 1 it gives the colour of the
// bar's own end, so a point continues the bar without a change of hue.
void set_ramp_colour(cairo_t *cr, double t, double alpha) {
    Rgb c = ramp_colour(t);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A triangle pointing up (dir -1) or down (+1) from the bar's edge at y.
void draw_point(cairo_t *cr, double x, double y, double w, double dir, double s) {
    // Leaves a closed path and paints nothing: the caller must set a source and fill before
    // starting other shapes.
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w / 2, y + dir * 14 * s);
    cairo_line_to(cr, x + w, y);
    cairo_close_path(cr);
}

double draw_ramp(cairo_t *cr, const RampLegend &ramp, double x, double y, double s) {
    const double bar_w = 24 * s, bar_h = 230 * s;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    double at = y + 15 * s;
    draw_text(cr, x, at, ramp.heading, 15 * s, true);
    if (!ramp.note.empty()) {
        at += 19 * s;
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        draw_text(cr, x, at, ramp.note, 12 * s);
    }
    // A point is 14 * s tall, so the bar starts 14 * s lower when there is one above, and its tip
    // keeps the same distance from the text.
    const double top = at + (ramp.above ? 30 : 16) * s, bottom = top + bar_h;

    if (ramp.alpha < 1) {
        cairo_set_source_rgb(cr, kLevelGrey, kLevelGrey, kLevelGrey);
        cairo_rectangle(cr, x, top, bar_w, bar_h);
        cairo_fill(cr);
    }
    // Cairo's y grows downwards, so the gradient runs from bottom to top to put lo at the foot of
    // the bar.
    cairo_pattern_t *gradient = cairo_pattern_create_linear(0, bottom, 0, top);
    for (int i = 0; i <= 32; ++i) {
        Rgb c = ramp_colour(i / 32.0);
        cairo_pattern_add_color_stop_rgba(gradient, i / 32.0, c.r, c.g, c.b, ramp.alpha);
    }
    cairo_rectangle(cr, x, top, bar_w, bar_h);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    if (ramp.above) {
        draw_point(cr, x, top, bar_w, -1, s);
        set_ramp_colour(cr, 1, ramp.alpha);
        cairo_fill(cr);
    }
    if (ramp.below) {
        draw_point(cr, x, bottom, bar_w, +1, s);
        set_ramp_colour(cr, 0, ramp.alpha);
        cairo_fill(cr);
    }

    const double span = ramp.hi - ramp.lo;
    // A span of zero is replaced by 1, as the step divides ramp.lo below and must not be zero.
    const double step = nice_step(span > 0 ? span : 1, 6);
    cairo_set_line_width(cr, std::max(1.0, s));
    // Starts at the first multiple of step not below lo: for 3 to 12 with a step of 2, ceil(1.5) *
    // 2 = 4, then 6, 8, 10 and 12. The 1e-9 slack keeps a tick at either end that rounding would
    // push just outside.
    for (double v = std::ceil(ramp.lo / step - 1e-9) * step; v <= ramp.hi + step * 1e-9;
         v += step) {
        const double ty = span > 0 ? bottom - (v - ramp.lo) / span * bar_h : (top + bottom) / 2;
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_move_to(cr, x + bar_w, ty);
        cairo_line_to(cr, x + bar_w + 6 * s, ty);
        cairo_stroke(cr);
        draw_text(cr, x + bar_w + 10 * s, ty + 4.5 * s, step_text(v, step), 13 * s);
    }
    // The height used, measured from y and including a lower point: with s = 1, no note and no
    // points, 15 + 16 + 230 = 261.
    return bottom + (ramp.below ? 14 : 0) * s - y;
}

void draw_swatch(cairo_t *cr, const Swatch &swatch, bool over_hillshade, double x, double y,
                 double s) {
    const double w = 24 * s, h = 16 * s;
    if (swatch.colour.a <= 0 && !over_hillshade) {
        cairo_set_source_rgb(cr, kBackgroundGrey, kBackgroundGrey, kBackgroundGrey);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    } else if (swatch.colour.a <= 0) {
        // The hillshade alone: a slope from shadow into light.
        cairo_pattern_t *slope = cairo_pattern_create_linear(x, y, x + w, y + h);
        cairo_pattern_add_color_stop_rgb(slope, 0, 0.95, 0.95, 0.95);
        cairo_pattern_add_color_stop_rgb(slope, 1, 0.45, 0.45, 0.45);
        cairo_set_source(cr, slope);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_pattern_destroy(slope);
    } else {
        // Level-ground grey goes under the colour, so a translucent swatch looks as its cells do
        // over the hillshade.
        cairo_set_source_rgb(cr, kLevelGrey, kLevelGrey, kLevelGrey);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        const Rgba &c = swatch.colour;
        cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_set_line_width(cr, std::max(1.0, s));
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    draw_text(cr, x + w + 10 * s, y + h - 3 * s, swatch.label, 13 * s);
}

}  // namespace

// Moves at down past each entry and returns the total height. write_picture first calls this on a
// scratch surface to size the picture, so the height must depend on the legend and s alone, never
// on what cr draws to.
double draw_legend(cairo_t *cr, const Legend &legend, double x, double y, double s) {
    double at = y;
    if (legend.has_ramp) at += draw_ramp(cr, legend.ramp, x, at, s) + 22 * s;
    for (const Swatch &swatch : legend.swatches) {
        draw_swatch(cr, swatch, legend.over_hillshade, x, at, s);
        at += 26 * s;
    }
    if (!legend.observer.empty()) {
        draw_observer(cr, x + 12 * s, at + 8 * s, s);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        draw_text(cr, x + 34 * s, at + 13 * s, legend.observer, 13 * s);
        at += 26 * s;
    }
    if (!legend.lines.empty()) {
        // Two points as x, y pairs; draw_line takes the number of points, not of doubles.
        const double xy[] = {x + 3 * s, at + 12 * s, x + 21 * s, at + 4 * s};
        draw_line(cr, xy, 2, s);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        draw_text(cr, x + 34 * s, at + 13 * s, legend.lines, 13 * s);
        at += 26 * s;
    }
    return at - y;
}

}  // namespace lookout::ws
