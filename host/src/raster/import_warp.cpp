/*
 * Opening a raster file for import, with the checks that keep what is not
 * terrain out of the workspace, and warping it into the workspace's
 * coordinate system through GDAL's warped virtual datasets.
 */
#include "raster/import_warp.h"

#include <gdalwarper.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/workspace.h"
#include "raster/map_files.h"

namespace lookout {

namespace {

/* GDAL's complaints on this thread while it lives, passed on to the debug
 * output as ever. */
class Complaints {
public:
    Complaints() { CPLPushErrorHandlerEx(keep, this); }
    ~Complaints() { CPLPopErrorHandler(); }
    Complaints(const Complaints &) = delete;
    Complaints &operator=(const Complaints &) = delete;

    /* The first complaint that a part of the file could not be read (a
     * failure, or what libtiff and GDAL's file layer say when a file ends
     * before what its header points to); empty when there was none. */
    std::string of_reading() const {
        for (const auto &[level, text] : said_) {
            std::string lower;
            for (unsigned char c : text) lower += static_cast<char>(std::tolower(c));
            if (level >= CE_Failure || lower.find("io error") != std::string::npos ||
                lower.find("read error") != std::string::npos ||
                lower.find("short read") != std::string::npos)
                return text;
        }
        return std::string();
    }

private:
    static void CPL_STDCALL keep(CPLErr level, CPLErrorNum number, const char *text) {
        auto *self = static_cast<Complaints *>(CPLGetErrorHandlerUserData());
        self->said_.emplace_back(level, text ? text : "");
        G_debug(1, "GDAL %s %d: %s", level >= CE_Failure ? "error" : "warning",
                static_cast<int>(number), text ? text : "");
    }

    std::vector<std::pair<CPLErr, std::string>> said_;
};

/* GDAL's reason without the file name it often starts with. */
std::string reason_about(const std::string &reason, const std::string &path) {
    if (reason.rfind(path + ": ", 0) == 0) return reason.substr(path.size() + 2);
    return reason;
}

bool is_readable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

/* Nine significant digits: a bound a hair beyond a limit must not print as
 * the limit. */
std::string degrees_text(double value) { return format("%.9g", value); }

/* Why a grid whose coordinates are angles, degrees of them in a unit,
 * leaves the globe; empty when it does not.  Longitudes may run from -360
 * to 360, so that a grid across the antimeridian can be written either
 * way, but not more than once around.  Latitudes are held to the poles
 * exactly, as the region is. */
std::string globe_problem(const Cell_head &grid, double degrees) {
    const double north = grid.north * degrees, south = grid.south * degrees;
    const double west = grid.west * degrees, east = grid.east * degrees;
    if (north > 90.0 || south < -90.0)
        return format(host_text("its latitudes reach from %s to %s degrees, beyond the poles at "
                                "-90 and 90"),
                      degrees_text(south).c_str(), degrees_text(north).c_str());
    const double slack = 1e-9;
    if (west < -360.0 - slack || east > 360.0 + slack || east - west > 360.0 + slack)
        return format(host_text("its longitudes reach from %s to %s degrees, beyond -360 and 360 "
                                "or more than once around the globe"),
                      degrees_text(west).c_str(), degrees_text(east).c_str());
    return std::string();
}

// GetName returns null for a system without a name, and a std::string must not be built from null.
std::string srs_name(const OGRSpatialReference &srs) {
    return srs.GetName() ? srs.GetName() : "unnamed";
}

/* Six significant digits: enough to tell cell sizes apart in a message. */
std::string size_text(double value) { return format("%.6g", value); }

/* The cell size of the file at its centre in the target's units: the
 * distances from the centre cell's centre to the centres of its eastern and
 * northern neighbours, carried through the transformer. */
void centre_cell_size(GDALDataset &src, void *transformer, const std::string &path, double &ew,
                      double &ns) {
    // Transformer coordinates count from the upper left corner of the raster, with cell centres at
    // halves: 101 columns give 50.5, the centre of cell 50, while 100 columns give 50.0, the
    // border between cells 49 and 50. Either way the points below lie one whole cell apart.
    const double cx = src.GetRasterXSize() / 2.0, cy = src.GetRasterYSize() / 2.0;
    // Rows count downwards, so the northern neighbour is at cy - 1.
    double x[3] = {cx, cx + 1.0, cx}, y[3] = {cy, cy, cy - 1.0}, z[3] = {0.0, 0.0, 0.0};
    int ok[3] = {0, 0, 0};
    // FALSE asks for source to destination. Each point has its own success flag, and a size can
    // only be measured when all three came through.
    if (!GDALGenImgProjTransform(transformer, FALSE, 3, x, y, z, ok) || !ok[0] || !ok[1] || !ok[2])
        G_fatal_error(host_text("Cannot carry the centre of <%s> into the workspace's coordinate "
                                "system"),
                      path.c_str());
    // The straight-line distance holds even if the warp turns the grid: a neighbour displaced by 8
    // and 6 units is a cell of 10.
    ew = std::hypot(x[1] - x[0], y[1] - y[0]);
    ns = std::hypot(x[2] - x[0], y[2] - y[0]);
}

}  // namespace

GDALDatasetUniquePtr open_import_file(const std::string &path) {
    gdal_setup_all_formats();
    GDALDatasetUniquePtr ds;
    std::string reading;
    {
        const Complaints complaints;
        CPLErrorReset();
        ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR));
        /* A VRT's complaints are of the files it takes its cells from. */
        if (ds && !EQUAL(ds->GetDriver()->GetDescription(), "VRT"))
            reading = complaints.of_reading();
    }
    /* A file of a format GDAL knows that it cannot open, or opens only with
     * parts of its header unread, ends early or was damaged: the header
     * said to be missing would otherwise be reported, as no coordinate
     * system or no georeferencing. */
    if (!ds) {
        const std::string reason = gdal_reason();
        if (is_readable_file(path) &&
            GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr))
            reading = reason.empty() ? host_text("GDAL cannot open it") : reason;
        else if (reason.empty())
            G_fatal_error(host_text("Cannot open raster file <%s>"), path.c_str());
        else
            G_fatal_error("%s: %s",
                          format(host_text("Cannot open raster file <%s>"), path.c_str()).c_str(),
                          reason.c_str());
    }
    if (!reading.empty())
        G_fatal_error(host_text("<%s> is damaged or truncated: %s"), path.c_str(),
                      reason_about(reading, path).c_str());
    if (ds->GetRasterCount() < 1)
        G_fatal_error(host_text("Raster file <%s> has no bands"), path.c_str());

    double gt[6];
    if (ds->GetGeoTransform(gt) == CE_None) {
        for (double v : gt)
            if (!std::isfinite(v))
                G_fatal_error(host_text("<%s> has a geotransform that is not all finite numbers "
                                        "(%.10g, %.10g, %.10g, %.10g, %.10g, %.10g)"),
                              path.c_str(), gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]);
    }
    const Cell_head grid = grid_of(*ds, path);
    for (double v : {grid.north, grid.south, grid.east, grid.west})
        if (!std::isfinite(v))
            G_fatal_error(host_text("<%s> has bounds that are not finite numbers (north %.10g, "
                                    "south %.10g, east %.10g, west %.10g)"),
                          path.c_str(), grid.north, grid.south, grid.east, grid.west);
    if (const OGRSpatialReference *srs = ds->GetSpatialRef(); srs && srs->IsGeographic()) {
        const std::string problem = globe_problem(grid, srs->GetAngularUnits() * 180.0 / M_PI);
        if (!problem.empty())
            G_fatal_error(host_text("<%s> reaches beyond the globe: %s"), path.c_str(),
                          problem.c_str());
    }
    return ds;
}

void check_map_grid(const Cell_head &grid, const std::string &path) {
    Cell_head region = grid;
    region.proj = G_projection();
    region.zone = G_zone();
    if (region.proj == PROJECTION_LL) {
        const std::string problem = globe_problem(grid, 1.0);
        if (!problem.empty())
            G_fatal_error(host_text("<%s> in the workspace's coordinate system reaches beyond the "
                                    "globe: %s"),
                          path.c_str(), problem.c_str());
    }
    if (const char *problem = G_adjust_Cell_head(&region))
        G_fatal_error(host_text("<%s> would make a map whose grid cannot be a region: %s"),
                      path.c_str(), problem);
}

WarpedSource warp_for_import(GDALDataset &src, int band_number, double res,
                             const std::string &path) {
    const std::string ws_wkt = workspace_crs_wkt();
    const OGRSpatialReference *srs = src.GetSpatialRef();
    OGRSpatialReference ws;
    bool reproject = false;
    if (!ws_wkt.empty()) {
        if (ws.importFromWkt(ws_wkt.c_str()) != OGRERR_NONE)
            G_fatal_error("%s", host_text("The workspace's coordinate system cannot be read"));
        if (!srs)
            G_fatal_error(host_text("<%s> has no coordinate system; this workspace's is %s. "
                                    "Georeference the file first, or import it into an "
                                    "unreferenced workspace"),
                          path.c_str(), srs_name(ws).c_str());
        const char *const criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                        "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
        reproject = !srs->IsSame(&ws, criteria);
    }

    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    src.GetGeoTransform(gt);
    const bool resample = res > 0.0 && (res != gt[1] || res != -gt[5]);
    WarpedSource result;
    if (!reproject && !resample) return result;

    CPLStringList options;
    if (reproject) options.SetNameValue("DST_SRS", ws_wkt.c_str());
    CPLErrorReset();
    void *transformer = GDALCreateGenImgProjTransformer2(&src, nullptr, options.List());
    if (!transformer)
        gdal_fatal(format(host_text("Cannot warp <%s> into the workspace's coordinate system"),
                          path.c_str()));

    double ew = res, ns = res;
    if (res <= 0.0) centre_cell_size(src, transformer, path, ew, ns);
    if (!(std::isfinite(ew) && ew > 0.0 && std::isfinite(ns) && ns > 0.0)) {
        GDALDestroyGenImgProjTransformer(transformer);
        G_fatal_error(host_text("The cells of <%s> have no size in the workspace's coordinate "
                                "system (%g x %g)"),
                      path.c_str(), ew, ns);
    }

    double suggested[6];
    double extent[4];
    int px = 0, ln = 0;
    if (GDALSuggestedWarpOutput2(&src, GDALGenImgProjTransform, transformer, suggested, &px, &ln,
                                 extent, 0) != CE_None ||
        !(extent[2] - extent[0] > 0.0 && extent[3] - extent[1] > 0.0 &&
          std::isfinite(extent[2] - extent[0]) && std::isfinite(extent[3] - extent[1]))) {
        GDALDestroyGenImgProjTransformer(transformer);
        gdal_fatal(format(host_text("Cannot find the extent of <%s> in the workspace's "
                                    "coordinate system"),
                          path.c_str()));
    }
    /* The extent in whole cells of the size chosen, counted before they
     * are made ints; a hair of rounding error must not add a column of
     * nulls. */
    const double width = extent[2] - extent[0], height = extent[3] - extent[1];
    const double tolerance = 1e-6;
    if (res > 0.0 && (width / ew < 1.0 - tolerance || height / ns < 1.0 - tolerance)) {
        GDALDestroyGenImgProjTransformer(transformer);
        G_fatal_error(host_text("Cells of %s are larger than <%s>, which is %s x %s in the "
                                "workspace's units: the map would have less than one cell"),
                      size_text(res).c_str(), path.c_str(), size_text(width).c_str(),
                      size_text(height).c_str());
    }
    const double cols_wanted = std::max(1.0, std::ceil(width / ew - tolerance));
    const double rows_wanted = std::max(1.0, std::ceil(height / ns - tolerance));
    if (cols_wanted > INT_MAX || rows_wanted > INT_MAX) {
        GDALDestroyGenImgProjTransformer(transformer);
        G_fatal_error(host_text("<%s> in cells of %s x %s would make a map of %.0f rows and %.0f "
                                "columns; a map can have at most %d of each"),
                      path.c_str(), size_text(ew).c_str(), size_text(ns).c_str(), rows_wanted,
                      cols_wanted, INT_MAX);
    }
    const int cols = static_cast<int>(cols_wanted), rows = static_cast<int>(rows_wanted);
    double dst_gt[6] = {extent[0], ew, 0.0, extent[3], 0.0, -ns};
    GDALSetGenImgProjTransformerDstGeoTransform(transformer, dst_gt);

    GDALRasterBand &band = *src.GetRasterBand(band_number);
    const GDALDataType type = band.GetRasterDataType();
    const bool integer = GDALDataTypeIsInteger(type);
    GDALWarpOptions *wo = GDALCreateWarpOptions();
    wo->hSrcDS = &src;
    wo->eResampleAlg = integer ? GRA_NearestNeighbour : GRA_Bilinear;
    wo->eWorkingDataType = type;
    wo->nBandCount = 1;
    wo->panSrcBands = static_cast<int *>(CPLMalloc(sizeof(int)));
    wo->panSrcBands[0] = band_number;
    wo->panDstBands = static_cast<int *>(CPLMalloc(sizeof(int)));
    wo->panDstBands[0] = 1;
    /* Cells the file does not cover come out with alpha 0, which import
     * reads as null whatever the file's nodata value. */
    wo->nDstAlphaBand = 2;
    int has_nodata = 0;
    const double nodata = band.GetNoDataValue(&has_nodata);
    if (has_nodata) {
        wo->padfSrcNoDataReal = static_cast<double *>(CPLMalloc(sizeof(double)));
        wo->padfSrcNoDataReal[0] = nodata;
        wo->padfDstNoDataReal = static_cast<double *>(CPLMalloc(sizeof(double)));
        wo->padfDstNoDataReal[0] = nodata;
        wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "NO_DATA");
    } else {
        wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "INIT_DEST", "0");
    }
    wo->pfnTransformer = GDALGenImgProjTransform;
    wo->pTransformerArg = transformer;

    /* The virtual dataset owns the transformer from here on. */
    CPLErrorReset();
    GDALDatasetH vrt = GDALCreateWarpedVRT(&src, cols, rows, dst_gt, wo);
    GDALDestroyWarpOptions(wo);
    if (!vrt) {
        GDALDestroyGenImgProjTransformer(transformer);
        gdal_fatal(format(host_text("Cannot warp <%s>"), path.c_str()));
    }
    result.ds.reset(GDALDataset::FromHandle(vrt));

    const char *method = integer ? host_text("nearest cell") : host_text("bilinear");
    if (reproject)
        result.what =
            format(host_text("from %s to %s, %s, cells of %s x %s"), srs_name(*srs).c_str(),
                   srs_name(ws).c_str(), method, size_text(ew).c_str(), size_text(ns).c_str());
    else
        result.what = format(host_text("resampled from cells of %s x %s to %s x %s, %s"),
                             size_text(gt[1]).c_str(), size_text(-gt[5]).c_str(),
                             size_text(ew).c_str(), size_text(ns).c_str(), method);
    return result;
}

}  // namespace lookout
