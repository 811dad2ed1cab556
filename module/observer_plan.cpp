/*
 * Turns the text of an observer's position into workspace coordinates, and such coordinates, with
 * a region, into a plan for the sight core. The east and north that read_observer yields are what
 * plan_over takes and fits to the grid from region_grid. Unusable text is a fatal error, whereas a
 * position outside the region comes back as a value, leaving the caller to report it.
 */
#include "observer_plan.h"

#include "earth_radius.h"
#include "text.h"

void read_observer(const char *easting, const char *northing, const char *coordinates, bool lonlat,
                   double &east, double &north) {
    if (!lonlat) {
        if (!G_scan_easting(easting, &east, G_projection()))
            G_fatal_error(_("Option <coordinates>: <%s> is not a number"), easting);
        if (!G_scan_northing(northing, &north, G_projection()))
            G_fatal_error(_("Option <coordinates>: <%s> is not a number"), northing);
        return;
    }
    // The range test on the longitude is written negated so that it also refuses NaN, for which
    // both comparisons are false.
    double lon = 0.0, lat = 0.0;
    /* Held to -180..180 as the latitude is to -90..90: 360 would otherwise
     * be carried once around the earth and placed as 0. */
    if (!G_scan_easting(easting, &lon, PROJECTION_LL) || !(lon >= -180.0 && lon <= 180.0) ||
        !G_scan_northing(northing, &lat, PROJECTION_LL))
        G_fatal_error(_("coordinates=%s is not a longitude and a latitude (give degrees, e.g. "
                        "-84.53,36.58 or 84:31:48W,36:34:48N)"),
                      coordinates);
    if (!G_lonlat_to_workspace(lon, lat, &east, &north))
        G_fatal_error(_("coordinates=%s cannot be placed in the workspace's coordinate system, %s"),
                      coordinates, G_workspace_crs_name());
    G_verbose_message(_("Longitude and latitude %s are %.3f,%.3f in %s"), coordinates, east, north,
                      G_workspace_crs_name());
}

core::Grid region_grid(const Cell_head &region) {
    core::Grid grid;
    grid.rows = region.rows;
    grid.cols = region.cols;
    grid.ns_res = region.ns_res;
    grid.ew_res = region.ew_res;
    grid.north = region.north;
    grid.south = region.south;
    grid.east = region.east;
    grid.west = region.west;
    return grid;
}

core::Expected<core::Plan> plan_over(const Cell_head &region, double east, double north,
                                     core::Options options) {
    const core::Grid grid = region_grid(region);
    core::Cell observer;
    // With north 100 and ns_res 10, a northing of 75 lies 2.5 cells down and falls in row 2.
    if (!core::cell_of(grid, east, north, observer))
        return core::invalid(format_text(
            _("%s The observer is at %.3f,%.3f; the region spans %.3f to %.3f east and %.3f to "
              "%.3f north, in %s."),
            _("Specified observer coordinate is outside current region bounds."), east, north,
            region.west, region.east, region.south, region.north, G_workspace_crs_name()));
    // options is a copy, so the radius set here does not reach the caller's own; without curvature
    // the radius passed in goes on unchanged.
    if (options.curvature) options.earth_radius = curvature_radius();
    return core::plan(grid, observer, options);
}
