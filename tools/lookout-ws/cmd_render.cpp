// lookout-ws render: a picture of a map for a report.  A line-of-sight
// result shows its visible cells coloured by vertical angle, a binary one
// its visible and hidden cells, any other map its values; over the
// hillshade of an elevation map when shade= names one; the lines of a
// vector layer over it when lines= names one.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include <lookout/map_io.h>
#include <lookout/output_files.h>
#include <lookout/workspace.h>

#include "command_line.h"
#include "commands.h"
#include "crs_text.h"
#include "number_text.h"
#include "render/colour_ramp.h"
#include "render/hillshade.h"
#include "render/map_picture.h"
#include "render/nice_numbers.h"
#include "text_format.h"

namespace lookout::ws {

static const CommandSyntax kRender = {
    "render",
    "Usage: lookout-ws render NAME OUT.png [shade=ELEV] [observer=EAST,NORTH]\n"
    "                         [lines=FILE [where=FILTER]] [width=PIXELS]\n"
    "\n"
    "Draws map NAME (or NAME@MAPSET) as a PNG picture for a report: the map\n"
    "with a legend, a scale bar, a north arrow and the map's title.  A line of\n"
    "sight shows its visible cells coloured by their vertical angle and the\n"
    "observer; a binary line of sight its visible and hidden cells; any other\n"
    "map its values.  Beside OUT.png goes its world file (OUT.pgw), which\n"
    "places the picture on the map in GIS tools.  An existing OUT is\n"
    "replaced.\n"
    "  shade=ELEV       draw the map over the hillshade of elevation map ELEV\n"
    "                   (else over a plain background)\n"
    "  observer=E,N     mark the observer there (default for a line of sight:\n"
    "                   the cell that holds 180)\n"
    "  lines=FILE       draw the lines of the first layer of vector file FILE\n"
    "                   (any format GDAL reads: the pairs of lookout-many, roads,\n"
    "                   links), moved into the workspace's coordinate system\n"
    "  where=FILTER     only the features FILTER selects, an attribute filter as\n"
    "                   GDAL takes it: where=\"a_sees_b = 1 AND b_sees_a = 1\"\n"
    "  width=PIXELS     width of the picture, 400 to 10000 (default: 1200); the\n"
    "                   height follows from the map's shape, up to 10000 (a\n"
    "                   taller map is drawn narrower, on the same scale)\n",
    /*words*/ {"NAME", "OUT.png"},
    /*keys*/ {"shade", "observer", "lines", "where", "width"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ false,
};

namespace {

constexpr double kObserverCode = 180.0;  // a line of sight's value at the observer
constexpr double kPi = 3.14159265358979323846;

enum class Kind { angles, binary, values };

Kind kind_of(const MapInfo &map) {
    if (map.units == "degrees" && map.title.rfind("Line of sight", 0) == 0) return Kind::angles;
    if (map.type == CELL_TYPE)
        for (const auto &label : map.cats.labels)
            if (label.first == 1 && label.second == "visible") return Kind::binary;
    return Kind::values;
}

int parse_width(const std::string &text) {
    const bool digits =
        !text.empty() && text.size() <= 6 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    const int width = digits ? std::stoi(text) : 0;
    if (width < 400 || width > 10000)
        usage_error(kRender,
                    message(_("option 'width=' must be a whole number of pixels from 400 to "
                              "10000, not '%s'"),
                            {text}));
    return width;
}

// The map's extent in cells no smaller than the picture's pixels: a map
// larger than the picture is read at the picture's resolution.
Cell_head picture_grid(const Cell_head &map, const MapBox &box) {
    Cell_head grid = map;
    grid.cols = std::min(map.cols, box.width);
    grid.rows = std::min(map.rows, box.height);
    grid.ew_res = (map.east - map.west) / grid.cols;
    grid.ns_res = (map.north - map.south) / grid.rows;
    return grid;
}

std::vector<double> read_cells(const std::string &name, const Cell_head &grid) {
    std::vector<double> cells(static_cast<size_t>(grid.rows) * grid.cols);
    read_map_rows(name, grid, [&](int row, const double *values) {
        std::copy(values, values + grid.cols, cells.begin() + static_cast<size_t>(row) * grid.cols);
    });
    return cells;
}

// What only the map's own cells tell: where the observer is (a coarser
// picture may have passed its cell by) and how many cells are 1 and 0.
struct OwnCells {
    bool has_observer = false;
    double observer_east = 0, observer_north = 0;
    long long ones = 0, zeros = 0;
};

OwnCells scan_own_cells(const std::string &name, const Cell_head &grid) {
    OwnCells own;
    read_map_rows(name, grid, [&](int row, const double *cells) {
        for (int c = 0; c < grid.cols; ++c) {
            own.ones += cells[c] == 1;
            own.zeros += cells[c] == 0;
            if (cells[c] != kObserverCode || own.has_observer) continue;
            own.has_observer = true;
            own.observer_east = grid.west + (c + 0.5) * grid.ew_res;
            own.observer_north = grid.north - (row + 0.5) * grid.ns_res;
        }
    });
    return own;
}

// Lengths in the workspace: metres in a map unit, east-west across the map
// (for the scale bar), and the cell size on the ground (for the hillshade).
struct Ground {
    double metres_per_unit = 0;  // 0: unreferenced
    double ew_factor = 1, ns_factor = 1;
    std::string unit;  // short name of the map's unit of length
};

Ground ground_of(const Cell_head &map) {
    Ground ground;
    const std::string wkt = workspace_crs_wkt();
    OGRSpatialReference srs;
    if (wkt.empty() || srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return ground;
    if (srs.IsGeographic()) {
        // Degrees: the length of one at the map's middle latitude.
        const double lat = (map.north + map.south) / 2 * kPi / 180;
        ground.ew_factor = 111320 * std::cos(lat);
        ground.ns_factor = 110574;
        ground.metres_per_unit = ground.ew_factor;
        ground.unit = "degrees";
        return ground;
    }
    const char *name = nullptr;
    ground.metres_per_unit = srs.GetLinearUnits(&name);
    ground.unit = ground.metres_per_unit == 1.0 ? "m" : (name ? name : "");
    return ground;
}

struct Colouring {
    std::vector<Rgba> cells;
    Legend legend;
};

Rgba ramp_rgba(double t, double alpha) {
    Rgb c = ramp_colour(t);
    return {c.r, c.g, c.b, alpha};
}

// Visible cells coloured by vertical angle.  Most of a view lies within a
// few degrees of level, so the ramp spans the middle 96% of the angles and
// the few steep cells beyond take the colours of its ends.
Colouring colour_angles(const std::vector<double> &cells) {
    std::vector<double> angles;
    for (double v : cells)
        if (!std::isnan(v) && v != kObserverCode) angles.push_back(v);
    std::sort(angles.begin(), angles.end());
    RampLegend ramp;
    ramp.heading = _("Vertical angle (degrees)");
    ramp.note = _("90 is level; more looks upwards");
    if (angles.empty()) {
        ramp.lo = 89;
        ramp.hi = 91;
    } else {
        const double lo = angles[angles.size() * 2 / 100];
        const double hi = angles[(angles.size() - 1) * 98 / 100];
        const double step = nice_step(hi > lo ? hi - lo : 1, 6);
        ramp.lo = std::floor(lo / step) * step;
        ramp.hi = std::max(std::ceil(hi / step) * step, ramp.lo + step);
        ramp.below = angles.front() < ramp.lo;
        ramp.above = angles.back() > ramp.hi;
    }
    Colouring out;
    out.cells.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        if (!std::isnan(cells[i]) && cells[i] != kObserverCode)
            out.cells[i] = ramp_rgba((cells[i] - ramp.lo) / (ramp.hi - ramp.lo), 1);
    out.legend.has_ramp = true;
    out.legend.ramp = ramp;
    out.legend.swatches.push_back({Rgba{}, _("not visible, or beyond reach")});
    return out;
}

std::string category_label(const MapInfo &map, double value, const char *fallback) {
    for (const auto &label : map.cats.labels)
        if (label.first == value) return label.second;
    return fallback;
}

// Visible cells in the ramp's bright end; hidden ones under a translucent
// veil of its dark end, through which the terrain still shows.
Colouring colour_binary(const MapInfo &map, const std::vector<double> &cells) {
    const Rgba visible = ramp_rgba(1, 1), hidden = ramp_rgba(0, 0.45);
    Colouring out;
    out.cells.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == 1) out.cells[i] = visible;
        if (cells[i] == 0) out.cells[i] = hidden;
    }
    out.legend.swatches = {{visible, category_label(map, 1, "visible")},
                           {hidden, category_label(map, 0, "hidden")},
                           {Rgba{}, _("beyond reach, or no data")}};
    return out;
}

// Any map: its values on the ramp from its least to its greatest value,
// translucent over a hillshade.
Colouring colour_values(const MapInfo &map, const std::vector<double> &cells, bool shaded) {
    RampLegend ramp;
    ramp.heading = map.units.empty() ? std::string(_("Value"))
                                     : text_format(_("Value (%s)"), map.units.c_str());
    ramp.lo = map.has_range ? map.min : 0;
    ramp.hi = map.has_range && map.max > map.min ? map.max : ramp.lo + 1;
    ramp.alpha = shaded ? 0.6 : 1;
    Colouring out;
    out.cells.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        if (!std::isnan(cells[i]))
            out.cells[i] = ramp_rgba((cells[i] - ramp.lo) / (ramp.hi - ramp.lo), ramp.alpha);
    out.legend.has_ramp = true;
    out.legend.ramp = ramp;
    out.legend.swatches.push_back({Rgba{}, _("no data")});
    return out;
}

// The picture's size and the observer given on the command line.
Picture picture_options(CommandLine &line) {
    Picture picture;
    if (line.has("width")) picture.width = parse_width(line.keys["width"]);
    if (line.has("observer")) {
        const std::string &text = line.keys["observer"];
        const size_t comma = text.find(',');
        if (comma == std::string::npos)
            usage_error(kRender,
                        message(_("option 'observer=' needs EAST,NORTH, not '%s'"), {text}));
        picture.observer_east = parse_number(kRender, "observer", text.substr(0, comma));
        picture.observer_north = parse_number(kRender, "observer", text.substr(comma + 1));
        picture.has_observer = true;
    }
    return picture;
}

void check_observer_on_map(const Picture &picture, const std::string &name, const Cell_head &own) {
    if (!picture.has_observer) return;
    if (picture.observer_east >= own.west && picture.observer_east <= own.east &&
        picture.observer_north >= own.south && picture.observer_north <= own.north)
        return;
    G_fatal_error(_("The observer %s,%s is outside map <%s> (west %s, east %s, south %s, "
                    "north %s)"),
                  number_text(picture.observer_east).c_str(),
                  number_text(picture.observer_north).c_str(), name.c_str(),
                  number_text(own.west).c_str(), number_text(own.east).c_str(),
                  number_text(own.south).c_str(), number_text(own.north).c_str());
}

struct DatasetClose {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};

// The lines of the first layer of a vector file (those where selects),
// in the workspace's coordinate system; the legend's entry for them.
// Fatal error when the file cannot be read, a feature is no line or its
// places cannot be moved.
std::vector<std::vector<MapPoint>> read_lines(const std::string &path, const std::string &where,
                                              std::string &label) {
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    struct PopHandler {
        ~PopHandler() { CPLPopErrorHandler(); }
    } pop;
    auto reason = [] {
        const char *msg = CPLGetLastErrorMsg();
        return std::string(msg && *msg ? msg : _("GDAL gives no reason"));
    };
    CPLErrorReset();
    std::unique_ptr<GDALDataset, DatasetClose> ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds || ds->GetLayerCount() < 1)
        G_fatal_error(_("Cannot read the lines of %s: %s"), path.c_str(),
                      ds ? _("it holds no layer") : reason().c_str());
    OGRLayer *layer = ds->GetLayer(0);
    if (!where.empty() && layer->SetAttributeFilter(where.c_str()) != OGRERR_NONE)
        G_fatal_error(_("where=%s is no filter of the attributes of %s: %s"), where.c_str(),
                      path.c_str(), reason().c_str());

    std::unique_ptr<OGRCoordinateTransformation> to_map;
    const std::string wkt = workspace_crs_wkt();
    if (const OGRSpatialReference *own = layer->GetSpatialRef(); own && !wkt.empty()) {
        OGRSpatialReference from(*own), target;
        target.importFromWkt(wkt.c_str());
        from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (!from.IsSame(&target)) {
            to_map.reset(OGRCreateCoordinateTransformation(&from, &target));
            if (!to_map)
                G_fatal_error(_("The lines of %s cannot be moved into the workspace's coordinate "
                                "system: %s"),
                              path.c_str(), reason().c_str());
        }
    }
    std::vector<std::vector<MapPoint>> lines;
    auto add = [&](const OGRLineString &line) {
        std::vector<MapPoint> points;
        for (const OGRPoint &p : line) {
            double x = p.getX(), y = p.getY();
            if (to_map && !to_map->Transform(1, &x, &y))
                G_fatal_error(_("A line of %s cannot be moved into the workspace's coordinate "
                                "system"),
                              path.c_str());
            points.push_back({x, y});
        }
        if (!points.empty()) lines.push_back(std::move(points));
    };
    for (auto &f : *layer) {
        const OGRGeometry *g = f->GetGeometryRef();
        if (!g || g->IsEmpty()) continue;
        const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
        if (type == wkbLineString)
            add(*g->toLineString());
        else if (type == wkbMultiLineString)
            for (const OGRLineString *part : *g->toMultiLineString()) add(*part);
        else
            G_fatal_error(_("Feature %lld of %s is a %s, not a line"),
                          static_cast<long long>(f->GetFID()), path.c_str(), g->getGeometryName());
    }
    label = text_format(_("%s: %zu lines"), layer->GetName(), lines.size());
    return lines;
}

// Title, subtitle and footnote; and the observer of a line of sight, from
// the cell that holds 180, when none was given.
void describe(Picture &picture, const MapInfo &map, Kind kind, const Ground &ground) {
    const std::string full_name = map.name + "@" + map.mapset;
    const Cell_head &own = map.grid;
    picture.title = map.title.empty() ? full_name : map.title;
    const long long all = static_cast<long long>(own.rows) * own.cols;
    if (kind == Kind::angles) {
        picture.subtitle = text_format(_("%s: %lld of %lld cells visible"), full_name.c_str(),
                                       all - static_cast<long long>(map.null_count), all);
        if (!picture.has_observer) {
            OwnCells cells = scan_own_cells(full_name, own);
            picture.has_observer = cells.has_observer;
            picture.observer_east = cells.observer_east;
            picture.observer_north = cells.observer_north;
        }
    } else if (kind == Kind::binary) {
        OwnCells cells = scan_own_cells(full_name, own);
        picture.subtitle = text_format(_("%s: %lld cells visible, %lld hidden"), full_name.c_str(),
                                       cells.ones, cells.zeros);
    } else if (map.has_range) {
        picture.subtitle =
            text_format(_("%s: %s to %s %s"), full_name.c_str(), plain_number(map.min).c_str(),
                        plain_number(map.max).c_str(), map.units.c_str());
    } else {
        picture.subtitle = text_format(_("%s: no data"), full_name.c_str());
    }
    if (picture.has_observer) picture.legend.observer = _("observer");
    picture.footnote = text_format(_("%s; %d x %d cells of %s x %s %s"),
                                   crs_description(workspace_crs_wkt()).c_str(), own.cols, own.rows,
                                   plain_number(own.ew_res).c_str(),
                                   plain_number(own.ns_res).c_str(), ground.unit.c_str());
}

}  // namespace

int cmd_render(int argc, char **argv) {
    CommandLine line = parse_command_line(kRender, argc, argv);
    const std::string &name = line.words[0], &out = line.words[1];
    if (!is_png_path(out))
        usage_error(kRender, message(_("OUT must be a .png file, not '%s'"), {out}));
    Picture picture = picture_options(line);
    const MapInfo map = map_info(name);
    check_observer_on_map(picture, name, map.grid);
    const bool shaded = line.has("shade");
    if (line.has("where") && !line.has("lines"))
        usage_error(kRender, _("where= selects among the lines: give lines= too"));
    // Missing maps, and outputs that would replace a map or other file that
    // must stay, fail before any cell is read.
    std::vector<std::string> inputs = {map.path};
    if (shaded) inputs.push_back(map_info(line.keys["shade"]).path);
    if (line.has("lines")) inputs.push_back(line.keys["lines"]);
    const std::string problem = outputs_problem({out, world_file_path(out)}, inputs);
    if (!problem.empty()) usage_error(kRender, problem);
    std::string lines_label;
    std::vector<std::vector<MapPoint>> lines;
    if (line.has("lines"))
        lines = read_lines(line.keys["lines"],
                           line.has("where") ? line.keys["where"] : std::string(), lines_label);

    const Kind kind = kind_of(map);
    const Ground ground = ground_of(map.grid);
    picture.grid = picture_grid(map.grid, map_box(picture.width, map.grid));
    picture.metres_per_unit = ground.metres_per_unit;
    if (shaded)
        picture.shade = hillshade(read_cells(line.keys["shade"], picture.grid), picture.grid.rows,
                                  picture.grid.cols, picture.grid.ew_res * ground.ew_factor,
                                  picture.grid.ns_res * ground.ns_factor);
    const std::vector<double> cells = read_cells(name, picture.grid);
    Colouring colouring = kind == Kind::angles   ? colour_angles(cells)
                          : kind == Kind::binary ? colour_binary(map, cells)
                                                 : colour_values(map, cells, shaded);
    picture.cells = std::move(colouring.cells);
    picture.legend = std::move(colouring.legend);
    picture.legend.over_hillshade = shaded;
    // Opaque colours hide the terrain; translucent ones and the single
    // colour of a binary map need no relief of their own.
    picture.relief_in_cells = kind == Kind::angles;
    describe(picture, map, kind, ground);
    picture.lines = std::move(lines);
    picture.legend.lines = lines_label;

    const int height = write_picture(picture, out);
    G_message(_("Wrote %s (%d x %d pixels) and its world file %s"), out.c_str(), picture.width,
              height, world_file_path(out).c_str());
    return 0;
}

}  // namespace lookout::ws
