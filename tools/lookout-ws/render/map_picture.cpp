// Laying out and drawing a picture of a map with cairo, and writing it as a
// PNG with its world file.
#include "render/map_picture.h"

#include <cairo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <lookout/output_files.h>

#include "render/picture_parts.h"

namespace lookout::ws {
namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Grey of a hillshade: never black nor white, so that colours and text on
// it stay readable; level ground (light sin 45) comes out light grey.
constexpr double kShadeDark = 0.16, kShadeSpan = 0.82;
// How much of the relief shows through coloured cells: their colour is
// darkened by this share of the shadow.
constexpr double kReliefInColour = 0.45;

// Where things go, in pixels.
struct Layout {
    double s = 1;       // scale: 1 at 1200 pixels wide
    double margin = 0;  // around everything
    int map_x = 0, map_y = 0, map_w = 0, map_h = 0;
    int room_w = 0;              // the widest the map may be
    double units_per_pixel = 1;  // the map's scale
    double legend_x = 0, legend_w = 0;
    double title_y = 0, subtitle_y = 0;
    double below_y = 0;  // top of the scale bar
    int height = 0;
};

Layout layout_for(int width) {
    Layout l;
    // Text smaller than this would not be read in a narrow picture.
    l.s = std::max(0.75, width / 1200.0);
    l.margin = std::round(24 * l.s);
    l.title_y = l.margin + 26 * l.s;
    l.subtitle_y = l.title_y + 24 * l.s;
    l.map_x = static_cast<int>(l.margin);
    l.map_y = static_cast<int>(std::round(l.subtitle_y + 18 * l.s));
    l.legend_w = std::round(240 * l.s);
    const double gap = std::round(28 * l.s);
    l.room_w = std::max(1, static_cast<int>(width - 2 * l.margin - gap - l.legend_w));
    l.legend_x = l.map_x + l.room_w + gap;
    return l;
}

// Below the map (or the legend, if longer): the scale bar and the footnote.
double below_map(const Layout &l) { return 14 * l.s; }
double below_bar(const Layout &l) { return 52 * l.s + l.margin; }

// The tallest the map may be, in a picture no taller than kMaxPictureSide.
int tallest_map(const Layout &l) {
    return std::max(
        1, static_cast<int>(std::floor(kMaxPictureSide - l.map_y - below_map(l) - below_bar(l))));
}

MapBox box_in(const Layout &l, const Cell_head &grid) {
    const double across = grid.east - grid.west, down = grid.north - grid.south;
    MapBox box;
    box.units_per_pixel = std::max(across / l.room_w, down / tallest_map(l));
    box.width = std::max(1, static_cast<int>(std::lround(across / box.units_per_pixel)));
    box.height = std::max(1, static_cast<int>(std::lround(down / box.units_per_pixel)));
    return box;
}

// An image of rows x cols premultiplied pixels, one a cell.
Surface cell_image(const Cell_head &grid, const std::vector<Rgba> &colours) {
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, grid.cols, grid.rows));
    unsigned char *data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    cairo_surface_flush(image.get());
    for (int r = 0; r < grid.rows; ++r) {
        auto *row = reinterpret_cast<std::uint32_t *>(data + static_cast<size_t>(r) * stride);
        for (int c = 0; c < grid.cols; ++c) {
            const Rgba &p = colours[static_cast<size_t>(r) * grid.cols + c];
            auto byte = [](double v) {
                return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            row[c] =
                byte(p.a) << 24 | byte(p.r * p.a) << 16 | byte(p.g * p.a) << 8 | byte(p.b * p.a);
        }
    }
    cairo_surface_mark_dirty(image.get());
    return image;
}

// The relief over coloured cells, to be multiplied in: white where fully
// lit, greyer in shadow.
std::vector<Rgba> relief_colours(const Picture &picture) {
    std::vector<Rgba> colours(picture.shade.size(), Rgba{1, 1, 1, 1});
    for (size_t i = 0; i < picture.shade.size(); ++i) {
        if (std::isnan(picture.shade[i])) continue;
        const double g = 1 - kReliefInColour * (1 - picture.shade[i]);
        colours[i] = {g, g, g, 1};
    }
    return colours;
}

std::vector<Rgba> shade_colours(const Picture &picture) {
    std::vector<Rgba> colours(static_cast<size_t>(picture.grid.rows) * picture.grid.cols,
                              Rgba{kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1});
    for (size_t i = 0; i < picture.shade.size(); ++i) {
        if (std::isnan(picture.shade[i])) continue;
        const double g = kShadeDark + kShadeSpan * picture.shade[i];
        colours[i] = {g, g, g, 1};
    }
    return colours;
}

// A cell image as a pattern over the map's box (under the scale set by
// map_space); cells larger than a pixel are drawn as blocks (cells) or
// smoothly (the hillshade, a surface).
cairo_pattern_t *layer_pattern(cairo_surface_t *image, const Layout &l, const Cell_head &grid,
                               bool smooth) {
    cairo_pattern_t *pattern = cairo_pattern_create_for_surface(image);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    const bool enlarged = l.map_w > grid.cols;
    cairo_pattern_set_filter(pattern,
                             enlarged && !smooth ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    return pattern;
}

// Drawing in cells: clipped to the map's box, one unit a cell.
void map_space(cairo_t *cr, const Layout &l, const Cell_head &grid) {
    cairo_rectangle(cr, l.map_x, l.map_y, l.map_w, l.map_h);
    cairo_clip(cr);
    cairo_translate(cr, l.map_x, l.map_y);
    cairo_scale(cr, static_cast<double>(l.map_w) / grid.cols,
                static_cast<double>(l.map_h) / grid.rows);
}

// The hillshade (or background), the coloured cells over it, and the
// relief multiplied into the coloured cells.
void paint_map(cairo_t *cr, const Picture &picture, const Layout &l) {
    const Cell_head &grid = picture.grid;
    Surface base = cell_image(grid, shade_colours(picture));
    Surface cells = cell_image(grid, picture.cells);
    cairo_save(cr);
    map_space(cr, l, grid);
    cairo_pattern_t *pattern = layer_pattern(base.get(), l, grid, true);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
    cairo_pattern_t *mask = layer_pattern(cells.get(), l, grid, false);
    cairo_set_source(cr, mask);
    cairo_paint(cr);
    if (picture.relief_in_cells && !picture.shade.empty()) {
        Surface relief = cell_image(grid, relief_colours(picture));
        pattern = layer_pattern(relief.get(), l, grid, true);
        cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
        cairo_set_source(cr, pattern);
        cairo_mask(cr, mask);
        cairo_pattern_destroy(pattern);
    }
    cairo_pattern_destroy(mask);
    cairo_restore(cr);
}

void draw_north_arrow(cairo_t *cr, double x, double y, double s) {
    // An arrow of grid north, white-edged so that it reads on any colour.
    for (int pass = 0; pass < 2; ++pass) {
        cairo_new_path(cr);
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + 8 * s, y + 22 * s);
        cairo_line_to(cr, x, y + 17 * s);
        cairo_line_to(cr, x - 8 * s, y + 22 * s);
        cairo_close_path(cr);
        if (pass == 0) {
            cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
            cairo_set_line_width(cr, 3 * s);
            cairo_stroke(cr);
        } else {
            cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
            cairo_fill(cr);
        }
    }
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_set_line_width(cr, 3 * s);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13 * s);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "N", &ext);
    cairo_move_to(cr, x - ext.width / 2 - ext.x_bearing, y + 38 * s);
    cairo_text_path(cr, "N");
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    draw_text(cr, x, y + 38 * s, "N", 13 * s, true, Align::centre);
}

void draw(cairo_t *cr, const Picture &picture, const Layout &l) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    const double text_width = picture.width - 2 * l.margin;
    draw_text(cr, l.margin, l.title_y, picture.title, 26 * l.s, true, Align::left, text_width);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    draw_text(cr, l.margin, l.subtitle_y, picture.subtitle, 15 * l.s, false, Align::left,
              text_width);

    paint_map(cr, picture, l);

    // The frame, but not over a map a few pixels across, which it would hide.
    const double frame = std::max(1.0, l.s);
    if (std::min(l.map_w, l.map_h) > 4 * frame) {
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_set_line_width(cr, frame);
        cairo_rectangle(cr, l.map_x + 0.5, l.map_y + 0.5, l.map_w - 1, l.map_h - 1);
        cairo_stroke(cr);
    }

    const Cell_head &g = picture.grid;
    if (!picture.lines.empty()) {
        cairo_save(cr);
        cairo_rectangle(cr, l.map_x, l.map_y, l.map_w, l.map_h);
        cairo_clip(cr);
        std::vector<double> xy;
        for (const std::vector<MapPoint> &line : picture.lines) {
            xy.clear();
            for (const MapPoint &p : line) {
                xy.push_back(l.map_x + (p.east - g.west) / (g.east - g.west) * l.map_w);
                xy.push_back(l.map_y + (g.north - p.north) / (g.north - g.south) * l.map_h);
            }
            draw_line(cr, xy.data(), line.size(), l.s);
        }
        cairo_restore(cr);
    }
    if (picture.has_observer) {
        const double x = l.map_x + (picture.observer_east - g.west) / (g.east - g.west) * l.map_w;
        const double y =
            l.map_y + (g.north - picture.observer_north) / (g.north - g.south) * l.map_h;
        draw_observer(cr, x, y, l.s);
    }
    // In the map's top right corner, or beside a map too narrow for it.
    draw_north_arrow(cr, std::max(l.map_x + l.map_w - 24 * l.s, l.map_x + 12 * l.s),
                     l.map_y + 14 * l.s, l.s);

    draw_legend(cr, picture.legend, l.legend_x, l.map_y, l.s);
    draw_scale_bar(cr, l.map_x, l.below_y, l.units_per_pixel, l.room_w, picture.metres_per_unit,
                   l.s);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    draw_text(cr, l.map_x, l.below_y + 48 * l.s, picture.footnote, 12 * l.s, false, Align::left,
              text_width);
}

// A file's temporary opened for writing; never through a link put there
// since it was made.
std::FILE *open_temporary(const WholeFile &file) {
    const int fd = open(file.path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    std::FILE *stream = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!stream)
        G_fatal_error(_("Cannot write %s: %s"), file.target().c_str(), std::strerror(errno));
    return stream;
}

// Closes what open_temporary opened; fatal error, with the OS's reason,
// when any of the writing failed.
void close_temporary(std::FILE *stream, const WholeFile &file, int err = 0) {
    if (!err && std::ferror(stream)) err = errno ? errno : EIO;
    if (std::fclose(stream) != 0 && !err) err = errno;
    if (err) G_fatal_error(_("Cannot write %s: %s"), file.target().c_str(), std::strerror(err));
}

struct PngStream {
    std::FILE *file;
    int err = 0;  // errno of the first write that failed
};

cairo_status_t write_to_file(void *closure, const unsigned char *data, unsigned int length) {
    auto *stream = static_cast<PngStream *>(closure);
    if (std::fwrite(data, 1, length, stream->file) == length) return CAIRO_STATUS_SUCCESS;
    if (!stream->err) stream->err = errno ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

void write_png(cairo_surface_t *surface, const WholeFile &file) {
    PngStream stream{open_temporary(file)};
    errno = 0;
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface, write_to_file, &stream);
    if (status != CAIRO_STATUS_SUCCESS && !stream.err) {
        std::fclose(stream.file);
        G_fatal_error(_("Cannot write %s: %s"), file.target().c_str(),
                      cairo_status_to_string(status));
    }
    close_temporary(stream.file, file, stream.err);
}

// Held while a picture and its world file are put in place: two renders
// to one name at once leave the picture and the world file of one of them,
// never one's picture with the other's world file.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string &file)
        : fd_(open(std::filesystem::path(file).parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // A directory this process may not read is written unlocked.
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) continue;
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

private:
    int fd_;
};

// Six lines: the pixel's width, two rotations, its height (negative: rows
// go south), and the centre of the top left pixel.
void write_world_file(const Picture &picture, const Layout &l, const WholeFile &file) {
    const Cell_head &g = picture.grid;
    const double px = (g.east - g.west) / l.map_w, py = (g.north - g.south) / l.map_h;
    std::FILE *stream = open_temporary(file);
    std::fprintf(stream, "%.17g\n0\n0\n%.17g\n%.17g\n%.17g\n", px, -py,
                 g.west - (l.map_x - 0.5) * px, g.north + (l.map_y - 0.5) * py);
    close_temporary(stream, file);
}

}  // namespace

MapBox map_box(int width, const Cell_head &grid) { return box_in(layout_for(width), grid); }

bool is_png_path(const std::string &path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

std::string world_file_path(const std::string &png_path) {
    const size_t dot = png_path.find_last_of("./");
    const bool has_ext = dot != std::string::npos && png_path[dot] == '.';
    return (has_ext ? png_path.substr(0, dot) : png_path) + ".pgw";
}

int write_picture(const Picture &picture, const std::string &png_path) {
    Layout l = layout_for(picture.width);
    const MapBox box = box_in(l, picture.grid);
    l.map_w = box.width;
    l.map_h = box.height;
    l.units_per_pixel = box.units_per_pixel;

    // The legend's height, measured by drawing it where nothing is kept.
    Surface scratch(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
    Context measure(cairo_create(scratch.get()));
    const double legend_h = draw_legend(measure.get(), picture.legend, 0, 0, l.s);

    l.below_y = l.map_y + std::max<double>(l.map_h, legend_h) + below_map(l);
    l.height = static_cast<int>(std::ceil(l.below_y + below_bar(l)));

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, l.height));
    Context cr(cairo_create(surface.get()));
    draw(cr.get(), picture, l);
    cairo_surface_flush(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        G_fatal_error(_("Cannot draw the picture: %s"),
                      cairo_status_to_string(cairo_status(cr.get())));
    // Both written whole before either replaces an earlier one.
    WholeFile png(png_path), world(world_file_path(png_path));
    write_png(surface.get(), png);
    write_world_file(picture, l, world);
    DirectoryLock lock(png.target());
    png.commit();
    world.commit();
    return l.height;
}

}  // namespace lookout::ws
