// Coordinate system texts through GDAL's spatial reference library.
#include "crs_text.h"

#include <ogr_spatialref.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>

#include <lookout/gis.h>

#include "command_line.h"

namespace lookout::ws {

std::string crs_wkt_from_user_text(const std::string &text) {
    OGRSpatialReference srs;
    // The text is the definition itself: GDAL would otherwise read a file of
    // that name or fetch a URL, whose content is then anyone's.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Clears any older message, so that the reason read below can only come from this parse. The
    // quiet handler stops GDAL from printing it, but GDAL still records it.
    CPLErrorReset();
    const OGRErr parsed = srs.SetFromUserInput(
        text.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get());
    // Copied at once, because the buffer belongs to GDAL and later calls may overwrite it.
    const std::string reason = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    if (parsed != OGRERR_NONE) {
        struct stat st;
        // The text has already failed to parse; the URL and file tests only choose a more helpful
        // message. stat opens nothing and also succeeds for a directory.
        if (text.find("://") != std::string::npos)
            G_fatal_error(_("--crs %s is a URL; give the coordinate system itself (e.g. "
                            "EPSG:32633, WKT or a PROJ string)"),
                          text.c_str());
        if (stat(text.c_str(), &st) == 0)
            G_fatal_error(_("--crs %s is a file; give the coordinate system itself (e.g. "
                            "EPSG:32633, WKT or a PROJ string), or a raster file whose system to "
                            "take with --from"),
                          text.c_str());
        const std::string refusal = message(
            _("'%s' is not a coordinate system (give e.g. EPSG:32633, WKT or a PROJ string)"),
            {text});
        // G_fatal_error ends the process, so the next line runs only when GDAL gave a reason. Both
        // texts pass through "%s" since they may contain '%'.
        if (reason.empty()) G_fatal_error("%s", refusal.c_str());
        G_fatal_error("%s: %s", refusal.c_str(), reason.c_str());
    }
    char *wkt = nullptr;
    const char *const options[] = {"FORMAT=WKT2", nullptr};
    if (srs.exportToWkt(&wkt, options) != OGRERR_NONE) {
        // exportToWkt hands over a buffer that the caller frees with CPLFree, which accepts null.
        CPLFree(wkt);
        G_fatal_error(_("The coordinate system '%s' cannot be written as WKT"), text.c_str());
    }
    std::string result = wkt;
    CPLFree(wkt);
    return result;
}

std::string utm_crs_wkt_at_centre(const RasterFileInfo &info, const std::string &path) {
    OGRSpatialReference file, geographic;
    if (info.crs_wkt.empty() || file.importFromWkt(info.crs_wkt.c_str()) != OGRERR_NONE)
        G_fatal_error(_("<%s> has no coordinate system, so no UTM zone can be chosen for it"),
                      path.c_str());
    // Makes x the longitude and y the latitude on the geographic side. By its own definition
    // EPSG:4326 puts latitude first, and the zone would then be worked out from the latitude.
    file.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geographic.importFromEPSG(4326);
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> to_degrees(
        OGRCreateCoordinateTransformation(&file, &geographic));
    // The middle of the grid in the file's own units; Transform then overwrites x and y with
    // degrees.
    double x = (info.grid.west + info.grid.east) / 2.0;
    double y = (info.grid.north + info.grid.south) / 2.0;
    if (!to_degrees || !to_degrees->Transform(1, &x, &y))
        G_fatal_error(_("The centre of <%s> has no longitude and latitude"), path.c_str());
    // Zone 1 starts at 180 degrees west; a centre on 180 east is in zone 60.
    const int zone = std::min(60, static_cast<int>(std::floor((x + 180.0) / 6.0)) + 1);
    // A centre at 15 east, 52 north gives floor(195 / 6) + 1 = 33 and so EPSG:32633; at 52 south
    // it is EPSG:32733. The equator counts as north.
    return crs_wkt_from_user_text("EPSG:" + std::to_string((y >= 0.0 ? 32600 : 32700) + zone));
}

bool is_latitude_longitude(const std::string &wkt) {
    OGRSpatialReference srs;
    // False also covers an empty or unreadable WKT, so it does not prove that the system is
    // projected.
    return !wkt.empty() && srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.IsGeographic();
}

std::string crs_description(const std::string &wkt) {
    if (wkt.empty()) return "none (unreferenced XY)";
    OGRSpatialReference srs;
    // Descriptions also go into messages and map history, so a bad WKT gives a phrase here, not a
    // fatal error.
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return "unrecognised WKT";
    std::string text = srs.GetName() ? srs.GetName() : "unnamed";
    const char *authority = srs.GetAuthorityName(nullptr);
    const char *code = srs.GetAuthorityCode(nullptr);
    // A system without an authority code, as a custom PROJ string may give, is described by its
    // name alone.
    if (authority && code) text += std::string(" (") + authority + ":" + code + ")";
    return text;
}

}  // namespace lookout::ws
