// A picture of a map for a report: the map's cells coloured over a
// hillshade (or a plain background), lines over them (a vector layer's),
// the observer, a legend, a scale bar, a north arrow and the title, laid out for a given width and
// written as a PNG with a world file beside it, so that GIS tools place it on the map.
#pragma once

#include <string>
#include <vector>

#include <lookout/gis.h>

namespace lookout::ws {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // 0 to 1; a = 0: nothing drawn
};

// A continuous ramp from lo to hi; values beyond were drawn in the colours
// of its ends, which the legend then shows as points.
struct RampLegend {
    std::string heading;  // "Vertical angle (degrees)"
    std::string note;     // a line below the heading, may be empty
    double lo = 0, hi = 1;
    bool below = false, above = false;
    double alpha = 1;  // as drawn over the hillshade
};

// One entry of a legend: a colour over the hillshade (a = 0: the hillshade
// alone) and what it means.
struct Swatch {
    Rgba colour;
    std::string label;
};

struct Legend {
    bool over_hillshade = false;  // what a swatch of a = 0 shows
    bool has_ramp = false;
    RampLegend ramp;
    std::vector<Swatch> swatches;  // below the ramp
    std::string observer;          // the observer's entry; empty: none
    std::string lines;             // the lines' entry; empty: none
};

// A place on the map, in its coordinates.
struct MapPoint {
    double east = 0, north = 0;
};

struct Picture {
    int width = 1200;  // pixels; the height follows from the map's shape
    std::string title, subtitle, footnote;
    Cell_head grid{};              // the cells below, on the map's extent
    std::vector<float> shade;      // light of each cell, 0 to 1, NaN for none; empty: no hillshade
    std::vector<Rgba> cells;       // colour of each cell over the shade
    bool relief_in_cells = false;  // darken opaque cells by the shade, for relief
    bool has_observer = false;
    double observer_east = 0, observer_north = 0;
    // Lines drawn over the cells, each from its first place through the
    // others, the ends marked.
    std::vector<std::vector<MapPoint>> lines;
    // Metres in a map unit across the map, for the scale bar; 0 when the
    // map's units are no lengths (unreferenced), which the bar then counts.
    double metres_per_unit = 1;
    Legend legend;
};

// The longest side of a picture, in pixels: the largest width, and the
// height beyond which a tall map is drawn narrower instead of taller.
constexpr int kMaxPictureSide = 10000;

// The map itself in a picture: its size in pixels, at one scale both ways
// (but never less than a pixel across), which also tells how many cells
// are worth reading.
struct MapBox {
    int width = 1, height = 1;
    double units_per_pixel = 1;  // the scale, in the map's units
};

// The box of a map with the extent of grid in a picture of width pixels:
// as wide as the legend leaves room for, or as tall as kMaxPictureSide
// leaves room for, whichever is smaller.
MapBox map_box(int width, const Cell_head &grid);

// Draws the picture and writes it to png_path, and its world file (.pgw)
// beside it, each whole before either replaces an earlier file; returns the
// picture's height in pixels.  Fatal error, earlier files left as they
// were, when either cannot be written.
int write_picture(const Picture &picture, const std::string &png_path);

// Whether path names a PNG file: it ends in ".png", in any case.
bool is_png_path(const std::string &path);

// The world file's path for a PNG: "view.png" -> "view.pgw".
std::string world_file_path(const std::string &png_path);

}  // namespace lookout::ws
