// A trial export of a few cells like a line-of-sight result's, read back.
#include "result_format.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "number_text.h"
#include "observers.h"

namespace fs = std::filesystem;

namespace lookout::ws {
namespace {

// The trial raster is kSide by kSide, so both lists in trial_cells must keep exactly 16 values:
// RasterIO reads that many from the vector.
constexpr int kSide = 4;

// Cells like a result's, nulls among them: angles, the observer's 180,
// heights and elevations, all exact in Float32; visible (1) and hidden (0).
std::vector<double> trial_cells(RASTER_MAP_TYPE type) {
    // INT_MIN stands for null in integer cells and NaN in the floating-point ones. Doubles hold
    // every 32-bit integer exactly, so one vector type serves all cell types.
    if (type == CELL_TYPE)
        return {INT_MIN, 0, 1, 0, 1, INT_MIN, 1, 0, 0, 1, INT_MIN, 1, 1, 0, 0, INT_MIN};
    return {NAN,  90.25, 180, 0,       1,   1234.5, -12.75, 89.0625,
            91.5, NAN,   0.5, 2750.25, NAN, 45,     135,    300};
}

GDALDataType gdal_type(RASTER_MAP_TYPE type) {
    return type == CELL_TYPE ? GDT_Int32 : type == FCELL_TYPE ? GDT_Float32 : GDT_Float64;
}

// GDAL's complaints while the trial runs, failures first.
struct Complaints {
    std::string failures, warnings;
    // Warnings are shown only when no failure was reported.
    std::string text() const { return failures.empty() ? warnings : failures; }
};

// GDAL calls this for each message, with the Complaints object registered beside the handler.
// Final full stops and white space are dropped and line breaks become spaces, so that several
// messages fit into one sentence: "Bad option." and "No file." give "Bad option; No file".
void gather(CPLErr level, CPLErrorNum, const char *text) {
    auto *complaints = static_cast<Complaints *>(CPLGetErrorHandlerUserData());
    std::string &to = level >= CE_Failure ? complaints->failures : complaints->warnings;
    std::string complaint = text;
    while (!complaint.empty() &&
           (complaint.back() == '.' || std::isspace(static_cast<unsigned char>(complaint.back()))))
        complaint.pop_back();
    for (char &c : complaint)
        if (c == '\n') c = ' ';
    if (!to.empty()) to += "; ";
    to += complaint;
}

// The trial's cells as an in-memory dataset of bands bands on grid's
// georeferencing.
GDALDatasetUniquePtr trial_source(RASTER_MAP_TYPE type, const Cell_head &grid,
                                  const std::string &crs_wkt, std::vector<double> &cells,
                                  int bands) {
    GDALDriver *mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDatasetUniquePtr source(mem->Create("", kSide, kSide, bands, gdal_type(type), nullptr));
    // Only the corner and the cell size are taken from grid, not its extent. The row step is
    // negative because rows run from north to south.
    double transform[6] = {grid.west, grid.ew_res, 0, grid.north, 0, -grid.ns_res};
    source->SetGeoTransform(transform);
    if (!crs_wkt.empty()) source->SetProjection(crs_wkt.c_str());
    // Every band gets the same cells and the same nodata value, so any one of them can be compared
    // with the one vector.
    for (int number = 1; number <= bands; ++number) {
        GDALRasterBand *band = source->GetRasterBand(number);
        band->SetNoDataValue(type == CELL_TYPE ? INT_MIN : NAN);
        if (band->RasterIO(GF_Write, 0, 0, kSide, kSide, cells.data(), kSide, kSide, GDT_Float64, 0,
                           0) != CE_None)
            return nullptr;
    }
    return source;
}

const char *nodata_text(RASTER_MAP_TYPE type) { return type == CELL_TYPE ? "-2147483648" : "nan"; }

std::string cell_text(double value) { return std::isnan(value) ? "nan" : number_text(value); }

// What became of the trial's cells in the file read back, in its last
// band of bands, or empty when all came back as they were.
std::string read_back_problem(const std::string &format, const std::string &path,
                              RASTER_MAP_TYPE type, const std::vector<double> &written, int bands) {
    // A file that does not open, has another number of bands or another size, or fails to read
    // gives the same message. The tests run in an order that never touches a missing dataset or
    // band.
    GDALDatasetUniquePtr file(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    std::vector<double> read(written.size());
    GDALRasterBand *band =
        file && file->GetRasterCount() == bands ? file->GetRasterBand(bands) : nullptr;
    if (!band || file->GetRasterXSize() != kSide || file->GetRasterYSize() != kSide ||
        band->RasterIO(GF_Read, 0, 0, kSide, kSide, read.data(), kSide, kSide, GDT_Float64, 0, 0) !=
            CE_None)
        return message(_("GDAL cannot read back a %s file of the result's cells (%s cells, null "
                         "cells as nodata %s)"),
                       {format, GDALGetDataTypeName(gdal_type(type)), nodata_text(type)});
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // A cell counts as null if it is NaN or equals the nodata value that the file declares, so a
    // format may record nulls with a different marker from the one written.
    auto is_null = [&](double v) { return std::isnan(v) || (has_nodata && v == nodata); };
    for (size_t i = 0; i < written.size(); ++i) {
        // Three losses are told apart. A null of INT_MIN in a file that declares no nodata comes
        // back as the value -2147483648; a 0 in a file whose nodata is 0 comes back as null; and
        // 90.25 kept in whole numbers comes back as 90. The comparison can be exact because the
        // trial's values are exact in Float32.
        const bool null = type == CELL_TYPE ? written[i] == INT_MIN : std::isnan(written[i]);
        if (null && !is_null(read[i]))
            return message(_("The %s format does not keep the result's null cells (nodata %s): "
                             "they would be read as the value %s"),
                           {format, nodata_text(type), cell_text(read[i])});
        if (!null && is_null(read[i]))
            return message(_("The %s format does not keep the result's values: %s would be read "
                             "as no data"),
                           {format, cell_text(written[i])});
        if (!null && read[i] != written[i])
            return message(_("The %s format does not keep the result's values: %s would be read "
                             "as %s (%s cells)"),
                           {format, cell_text(written[i]), cell_text(read[i]),
                            GDALGetDataTypeName(band->GetRasterDataType())});
    }
    return std::string();
}

// The driver is used without a null check, so options.format must already name one that GDAL has.
std::string trial(const ExportOptions &options, RASTER_MAP_TYPE type, const Cell_head &grid,
                  const std::string &crs_wkt, const std::string &path, int bands) {
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(options.format.c_str());
    const std::string format = driver->GetDescription();
    std::vector<double> cells = trial_cells(type);
    GDALDatasetUniquePtr source = trial_source(type, grid, crs_wkt, cells, bands);
    if (!source) return message(_("cannot make the cells of a trial %s file"), {format});

    CPLStringList create;
    for (const std::string &option : options.creation_options) create.AddString(option.c_str());
    Complaints complaints;
    // The handler points at a local object, so it must be popped before this function returns.
    // Nothing between here and the pop returns early, and a return added there would leave GDAL
    // with a dangling pointer.
    CPLPushErrorHandlerEx(gather, &complaints);
    // Clearing the last error makes the check after closing see only what this trial caused.
    CPLErrorReset();
    // TRUE asks for a strict copy: the driver is to fail where it cannot keep the data equivalent,
    // not to approximate it.
    GDALDatasetUniquePtr copy(
        driver->CreateCopy(path.c_str(), source.get(), TRUE, create.List(), nullptr, nullptr));
    bool failed = !copy;
    if (copy) {
        // Drivers may write much of the file only on closing, so an error can still turn up here
        // after CreateCopy returned a dataset. Closing also completes the file before it is opened
        // again for reading.
        GDALClose(GDALDataset::ToHandle(copy.release()));
        failed = CPLGetLastErrorType() >= CE_Failure;
    }
    // A format whose driver can write but not open files is judged by the writing alone.
    std::string problem;
    if (failed)
        problem =
            message(_("The %s format cannot hold the result (%s cells, null cells as nodata "
                      "%s): %s"),
                    {format, GDALGetDataTypeName(gdal_type(type)), nodata_text(type),
                     complaints.text().empty() ? _("GDAL gave no reason") : complaints.text()});
    else if (driver->GetMetadataItem(GDAL_DCAP_OPEN))
        problem = read_back_problem(format, path, type, cells, bands);
    CPLPopErrorHandler();
    return problem;
}

}  // namespace

// Runs the trial with the wanted number of bands and, if that fails for several bands, once more
// with one band to find the better explanation.
std::string result_format_problem(const ExportOptions &options, RASTER_MAP_TYPE type,
                                  const Cell_head &grid, const std::string &crs_wkt,
                                  const std::string &out, const std::string &dir, int bands) {
    std::error_code ec;
    // Keeping out's file name, extension included, lets the driver meet the same name as in the
    // real export.
    const std::string path = (fs::path(dir) / fs::path(out).filename()).string();
    // Each trial makes dir itself and removes it with everything in it, so the second starts
    // without files from the first. create_directory also returns false for a directory that
    // already exists, which ends in the fatal error.
    auto tried = [&](int count) {
        if (!fs::create_directory(dir, ec))
            G_fatal_error(_("Cannot make the directory %s: %s"), dir.c_str(), ec.message().c_str());
        const std::string problem = trial(options, type, grid, crs_wkt, path, count);
        fs::remove_all(dir, ec);
        return problem;
    };
    // If the trial with one band fails too, the number of bands is not the cause and the first
    // message is returned unchanged.
    std::string problem = tried(bands);
    // A format that holds the cells in one band but not in several is
    // named as such, with one that holds them.
    if (!problem.empty() && bands > 1 && tried(1).empty())
        problem = message(_("The %s format holds one band only, and a result of mode=observers "
                            "is a band for every %s observers; a GeoTIFF (.tif) holds them all"),
                          {options.format, std::to_string(many::observers_per_band)});
    return problem;
}

}  // namespace lookout::ws
