/*
 * Warping a raster file into the workspace's coordinate system for import,
 * through GDAL's warped virtual datasets.
 */
#include "raster/import_warp.h"

#include <gdalwarper.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <limits>

#include "gdal/gdal_support.h"
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/workspace.h"

namespace lookout {

namespace {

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

// Returns a result with no dataset when the file already fits, and otherwise a virtual dataset
// with the values in band 1 and alpha in band 2. A res of zero or less means that the cell size is
// to be worked out from the file.
WarpedSource warp_for_import(GDALDataset &src, int band_number, double res,
                             const std::string &path) {
    const std::string ws_wkt = workspace_crs_wkt();
    const OGRSpatialReference *srs = src.GetSpatialRef();
    OGRSpatialReference ws;
    bool reproject = false;
    // An unreferenced workspace takes the file's coordinates as they are, though the cells may
    // still be resampled below.
    if (!ws_wkt.empty()) {
        if (ws.importFromWkt(ws_wkt.c_str()) != OGRERR_NONE)
            G_fatal_error("%s", host_text("The workspace's coordinate system cannot be read"));
        if (!srs)
            G_fatal_error(host_text("<%s> has no coordinate system; this workspace's is %s. "
                                    "Georeference the file first, or import it into an "
                                    "unreferenced workspace"),
                          path.c_str(), srs_name(ws).c_str());
        // Without these, a geographic system given as latitude, longitude would differ from the
        // same one given as longitude, latitude, and the file would be warped for nothing.
        const char *const criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                                        "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
        reproject = !srs->IsSame(&ws, criteria);
    }

    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    src.GetGeoTransform(gt);
    // gt[5] is negative in a north-up file, hence the sign. With res 30, cells of 30 x 30 are left
    // alone, but cells of 30 x 20 are resampled.
    const bool resample = res > 0.0 && (res != gt[1] || res != -gt[5]);
    WarpedSource result;
    if (!reproject && !resample) return result;

    CPLStringList options;
    if (reproject) options.SetNameValue("DST_SRS", ws_wkt.c_str());
    CPLErrorReset();
    // With no destination dataset the transformer yields coordinates in target units, not pixels.
    // The cell size and the extent below rely on that, so both must be found before the
    // destination geotransform is set.
    void *transformer = GDALCreateGenImgProjTransformer2(&src, nullptr, options.List());
    if (!transformer)
        gdal_fatal(format(host_text("Cannot warp <%s> into the workspace's coordinate system"),
                          path.c_str()));

    double ew = res, ns = res;
    if (res <= 0.0) centre_cell_size(src, transformer, path, ew, ns);

    double suggested[6];
    double extent[4];
    int px = 0, ln = 0;
    // Only the extent (west, south, east, north) is used from this; the grid is laid out below
    // from ew and ns.
    if (GDALSuggestedWarpOutput2(&src, GDALGenImgProjTransform, transformer, suggested, &px, &ln,
                                 extent, 0) != CE_None) {
        GDALDestroyGenImgProjTransformer(transformer);
        gdal_fatal(format(host_text("Cannot find the extent of <%s> in the workspace's "
                                    "coordinate system"),
                          path.c_str()));
    }
    /* The extent in whole cells of the size chosen; a hair of rounding
     * error must not add a column of nulls. */
    const int cols = std::max(1, static_cast<int>(std::ceil((extent[2] - extent[0]) / ew - 1e-6)));
    const int rows = std::max(1, static_cast<int>(std::ceil((extent[3] - extent[1]) / ns - 1e-6)));
    // The grid is anchored at the north-west corner, so a part cell left over sticks out to the
    // east or south: a width of 1004 in cells of 10 gives 101 columns.
    double dst_gt[6] = {extent[0], ew, 0.0, extent[3], 0.0, -ns};
    // From here on the transformer yields pixels and lines of the new grid, as the warper needs.
    GDALSetGenImgProjTransformerDstGeoTransform(transformer, dst_gt);

    GDALRasterBand &band = *src.GetRasterBand(band_number);
    const GDALDataType type = band.GetRasterDataType();
    const bool integer = GDALDataTypeIsInteger(type);
    GDALWarpOptions *wo = GDALCreateWarpOptions();
    wo->hSrcDS = &src;
    // Integer cells may be codes: bilinear weighting between 1 and 3 could make a 2 that the file
    // never held.
    wo->eResampleAlg = integer ? GRA_NearestNeighbour : GRA_Bilinear;
    wo->eWorkingDataType = type;
    wo->nBandCount = 1;
    // GDALDestroyWarpOptions frees these arrays with CPLFree, so they must come from CPLMalloc.
    wo->panSrcBands = static_cast<int *>(CPLMalloc(sizeof(int)));
    wo->panSrcBands[0] = band_number;
    wo->panDstBands = static_cast<int *>(CPLMalloc(sizeof(int)));
    wo->panDstBands[0] = 1;
    /* Cells the file does not cover come out with alpha 0, which import
     * reads as null whatever the file's nodata value. */
    wo->nDstAlphaBand = 2;
    int has_nodata = 0;
    const double nodata = band.GetNoDataValue(&has_nodata);
    // Source cells equal to nodata take no part in the resampling, and the output starts out as
    // nodata, so that places nothing is written to keep that value.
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
    // The virtual dataset keeps its own copy of the options, so ours are released whether or not
    // it was made. This does not free the transformer.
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
