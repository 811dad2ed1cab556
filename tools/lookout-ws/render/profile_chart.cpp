/*
 * Draws a link profile as a chart of fixed size and writes it as a PNG. The ranges of distance and
 * elevation are worked out first from the samples, and the resulting Axes turn metres into pixels
 * for everything placed in the plot. Painting goes from back to front: grid and frame, terrain,
 * Fresnel zone, sight line, end dots, obstruction and headings, so a change of order changes what
 * covers what. Terrain, zone and sight line are clipped to the frame, while the rest is drawn
 * unclipped.
 */
#include "profile_chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include <lookout/gis.h>
#include <lookout/output_files.h>

#include "nice_numbers.h"

namespace lookout::ws {

namespace {

constexpr double kWidth = 1100, kHeight = 600;
// The margins leave a plot of 980 by 450 pixels, from x 90 to 1070 and from y 80 to 530.
constexpr double kLeft = 90, kRight = 30, kTop = 80, kBottom = 70;

// Chart coordinates of distances and elevations.
struct Axes {
    double d0, d1, e0, e1;
    double x(double d) const { return kLeft + (d - d0) / (d1 - d0) * (kWidth - kLeft - kRight); }
    // Cairo's y grows downwards, so the elevation is subtracted from the bottom edge: e0 lands at
    // 530 and e1 at 80.
    double y(double e) const {
        return kHeight - kBottom - (e - e0) / (e1 - e0) * (kHeight - kTop - kBottom);
    }
};

// Null terrain is left out of the range, but the sight line and its zone still count at that
// sample. The margin is 8 % of the range and at least 1 m: 100 to 200 becomes 92 to 208, and a
// flat 100 becomes 99 to 101, which keeps Axes::y from dividing by zero.
Axes axes_of(const core::Profile &p) {
    double low = INFINITY, high = -INFINITY;
    for (const core::ProfileSample &s : p.samples) {
        if (std::isfinite(s.curved)) {
            low = std::min(low, static_cast<double>(s.curved));
            high = std::max(high, static_cast<double>(s.curved));
        }
        low = std::min(low, s.sight - s.fresnel);
        high = std::max(high, s.sight + s.fresnel);
    }
    const double pad = std::max(1.0, (high - low) * 0.08);
    return {0.0, p.length, low - pad, high + pad};
}

void text_at(cairo_t *cr, const std::string &text, double x, double y, double size, bool bold,
             double align) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_move_to(cr, x - align * ext.x_advance, y);
    cairo_show_text(cr, text.c_str());
}

void draw_axes(cairo_t *cr, const Axes &a) {
    cairo_set_line_width(cr, 1.0);
    const double dstep = nice_step(a.d1 - a.d0, 8), estep = nice_step(a.e1 - a.e0, 6);
    for (double d = std::ceil(a.d0 / dstep) * dstep; d <= a.d1 + 1e-9; d += dstep) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, a.x(d), a.y(a.e0));
        cairo_line_to(cr, a.x(d), a.y(a.e1));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text_at(cr, step_text(d, dstep), a.x(d), a.y(a.e0) + 18, 12, false, 0.5);
    }
    // Lines stand on multiples of the step, not on the chart's edge: from e0 = 92 with a step of
    // 20 the first is ceil(4.6) * 20 = 100. The 1e-9 keeps a last line that repeated adding has
    // pushed just past the end.
    for (double e = std::ceil(a.e0 / estep) * estep; e <= a.e1 + 1e-9; e += estep) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, a.x(a.d0), a.y(e));
        cairo_line_to(cr, a.x(a.d1), a.y(e));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text_at(cr, step_text(e, estep), a.x(a.d0) - 8, a.y(e) + 4, 12, false, 1.0);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, a.x(a.d0), a.y(a.e1), a.x(a.d1) - a.x(a.d0), a.y(a.e0) - a.y(a.e1));
    cairo_stroke(cr);
    text_at(cr, _("Distance from FROM (m)"), (a.x(a.d0) + a.x(a.d1)) / 2, kHeight - 22, 13, false,
            0.5);
    cairo_save(cr);
    // The origin moves to the label's centre before the quarter turn, so the text can be centred
    // on 0, 0 and reads upwards. The restore brings back plain chart coordinates for what follows.
    cairo_translate(cr, 24, (a.y(a.e0) + a.y(a.e1)) / 2);
    cairo_rotate(cr, -M_PI / 2);
    text_at(cr, _("Elevation (m)"), 0, 0, 13, false, 0.5);
    cairo_restore(cr);
}

void draw(cairo_t *cr, const core::Profile &p, const std::string &title,
          const std::string &subtitle) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const Axes a = axes_of(p);
    draw_axes(cr, a);

    cairo_save(cr);
    cairo_rectangle(cr, a.x(a.d0), a.y(a.e1), a.x(a.d1) - a.x(a.d0), a.y(a.e0) - a.y(a.e1));
    cairo_clip(cr);

    // The curved terrain, filled down to the chart's floor; a null cell
    // breaks the fill.
    size_t k = 0;
    // Each round fills one unbroken run of terrain. With samples 0 and 1 known, 2 null and 3
    // known, it fills 0 to 1, then 3 alone. The inner loop stops one past the run, hence k - 1 for
    // the corner where the outline drops back to the floor.
    while (k < p.samples.size()) {
        while (k < p.samples.size() && std::isnan(p.samples[k].curved)) ++k;
        if (k == p.samples.size()) break;
        cairo_move_to(cr, a.x(p.samples[k].distance), a.y(a.e0));
        for (; k < p.samples.size() && !std::isnan(p.samples[k].curved); ++k)
            cairo_line_to(cr, a.x(p.samples[k].distance), a.y(p.samples[k].curved));
        cairo_line_to(cr, a.x(p.samples[k - 1].distance), a.y(a.e0));
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.62, 0.55, 0.40);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.40, 0.33, 0.22);
        cairo_set_line_width(cr, 1.2);
        cairo_stroke(cr);
    }

    // The first Fresnel zone around the sight line.
    const bool fresnel = std::any_of(p.samples.begin(), p.samples.end(),
                                     [](const core::ProfileSample &s) { return s.fresnel > 0.0; });
    if (fresnel) {
        // The outline runs along the upper edge to the target and back along the lower edge in
        // reverse, which makes a single closed shape.
        cairo_move_to(cr, a.x(0), a.y(p.samples.front().sight));
        for (const core::ProfileSample &s : p.samples)
            cairo_line_to(cr, a.x(s.distance), a.y(s.sight + s.fresnel));
        for (auto s = p.samples.rbegin(); s != p.samples.rend(); ++s)
            cairo_line_to(cr, a.x(s->distance), a.y(s->sight - s->fresnel));
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0.25, 0.50, 0.90, 0.22);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.25, 0.45, 0.85);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
    }

    // The sight line from the eye to the target.
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, a.x(0), a.y(p.eye));
    cairo_line_to(cr, a.x(p.length), a.y(p.target));
    cairo_stroke(cr);
    cairo_restore(cr);

    // The dots come after the restore because their centres lie on the frame's left and right
    // edges, where the clip would cut them in half.
    cairo_set_source_rgb(cr, 0.80, 0.10, 0.10);
    cairo_arc(cr, a.x(0), a.y(p.eye), 4, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, a.x(p.length), a.y(p.target), 4, 0, 2 * M_PI);
    cairo_fill(cr);

    // A negative index means that there is no obstruction to mark.
    if (p.obstruction >= 0) {
        const core::ProfileSample &o = p.samples[static_cast<size_t>(p.obstruction)];
        const double x = a.x(o.distance);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_set_line_width(cr, 1.5);
        const double dash[] = {4.0, 3.0};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, x, a.y(o.curved));
        cairo_line_to(cr, x, a.y(o.sight));
        cairo_stroke(cr);
        // The dash pattern stays set in the context, so without this the circle would be dashed
        // too.
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_arc(cr, x, a.y(o.curved), 5, 0, 2 * M_PI);
        cairo_stroke(cr);
        const std::string label = std::string(_("least clearance")) + " " +
                                  plain_number(std::round(o.clearance * 100) / 100) + " m";
        // The label's centre is kept between x 180 and 980, so a label up to 180 pixels wide stays
        // inside the plot even when the obstruction is next to an end.
        const double lx = std::min(std::max(x, kLeft + 90), kWidth - kRight - 90);
        // Smaller y is higher up: the label goes 10 pixels above the higher of terrain and sight
        // line and at least 12 above the circle's centre. For terrain at y 300 and sight at 320
        // that is min(290, 288) = 288. The later max with kTop + 14 keeps it below the top edge.
        const double ly =
            std::min(a.y(std::max<double>(o.curved, o.sight)) - 10, a.y(o.curved) - 12);
        text_at(cr, label, lx, std::max(ly, kTop + 14), 12, true, 0.5);
    }

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text_at(cr, title, kWidth / 2, 30, 17, true, 0.5);
    // The subtitle is green when the target is visible and red when it is not.
    cairo_set_source_rgb(cr, p.visible ? 0.1 : 0.7, p.visible ? 0.5 : 0.1, 0.1);
    text_at(cr, subtitle, kWidth / 2, 56, 14, false, 0.5);
}

}  // namespace

void draw_profile_chart(const core::Profile &profile, const std::string &title,
                        const std::string &subtitle, const std::string &png) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t *cr = cairo_create(surface);
    draw(cr, profile, title, subtitle);
    cairo_destroy(cr);
    WholeFile file(png);
    // The picture goes to the path that WholeFile gives, and commit() is reached only after a
    // successful write. The status is a plain value, so the surface can be released before it is
    // checked.
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.path().c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        G_fatal_error(_("Cannot write %s: %s"), png.c_str(), cairo_status_to_string(status));
    file.commit();
}

}  // namespace lookout::ws
