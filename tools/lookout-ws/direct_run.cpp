// lookout-ws run straight from DEM file to result file (direct_run.h).
#include "direct_run.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <lookout/output_files.h>
#include <lookout/raster.h>
#include <lookout/usable_cores.h>
#include <lookout/workspace.h>

#include "commands.h"
#include "crs_text.h"
#include "engine_choice.h"
#include "gdal_result_file.h"
#include "gdal_source.h"
#include "host_io.h"
#include "mode_table.h"
#include "run_sight.h"
#include "text.h"

namespace fs = std::filesystem;

namespace lookout::ws {
namespace {

constexpr const char *kInputMap = "dem";
constexpr GIntBig kGdalCache = 4 << 20;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A number as the workspace prints it in a map's metadata.
std::string printed(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

bool same_grid(const Cell_head &a, const Cell_head &b) {
    return a.rows == b.rows && a.cols == b.cols && a.north == b.north && a.south == b.south &&
           a.east == b.east && a.west == b.west;
}

// The facts of DEM's first band the result takes: its vertical unit, and
// whether it holds whole numbers.
struct DemBand {
    std::string units;
    bool integer = false;
};

DemBand dem_band(const std::string &dem) {
    GDALDatasetUniquePtr ds(GDALDataset::Open(dem.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds || ds->GetRasterCount() < 1)
        G_fatal_error("%s: %s", format_text(_("Cannot open raster file <%s>"), dem.c_str()).c_str(),
                      CPLGetLastErrorMsg());
    GDALRasterBand *band = ds->GetRasterBand(1);
    const char *units = band->GetUnitType();
    return {units ? units : "", GDALDataTypeIsInteger(band->GetRasterDataType()) != 0};
}

// The title, categories and history the module gives its result map, and
// the units, as the map's metadata items (map_metadata's keys), so that
// OUT carries what an export of that map carries.
void add_metadata(files::ResultFile &file, const DirectRun &run, const core::Plan &plan,
                  const core::ModeInfo &mode, const DemBand &dem) {
    std::map<std::string, std::string> items;
    const int length = std::snprintf(nullptr, 0, mode.title_format, plan.options.obs_elev,
                                     run.module->coordinates.c_str());
    std::string title(static_cast<size_t>(length), '\0');
    std::snprintf(&title[0], title.size() + 1, mode.title_format, plan.options.obs_elev,
                  run.module->coordinates.c_str());
    items["TITLE"] = title;

    Categories cats;
    Rast_init_cats("", &cats);
    const bool has_cats = *mode.category_format || !mode.labels.empty();
    if (*mode.category_format) {
        Rast_set_cats_fmt(mode.category_format, 1.0, 0.0, 0.0, 0.0, &cats);
    } else {
        for (const core::Label &label : mode.labels)
            cats.labels.push_back({label.value, label.text});
    }
    if (has_cats) {
        items["CATEGORY_TITLE"] = cats.title;
        items["CATEGORY_FORMAT"] = cats.fmt;
        items["CATEGORY_COEFFICIENTS"] = printed("%.9g", cats.m1) + printed(" %.9g", cats.a1) +
                                         printed(" %.9g", cats.m2) + printed(" %.9g", cats.a2);
        for (size_t i = 0; i < cats.labels.size(); i++)
            items["CATEGORY_LABEL_" + std::to_string(i + 1)] =
                printed("%.17g ", cats.labels[i].first) + cats.labels[i].second;
    }

    History history;
    Rast_short_history(run.result_map.c_str(), "raster", &history);
    items["HISTORY_MAPID"] = history.mapid;
    items["HISTORY_TITLE"] = history.title;
    items["HISTORY_MAPSET"] = history.mapset;
    items["HISTORY_CREATOR"] = history.creator;
    items["HISTORY_MAPTYPE"] = history.maptype;
    items["HISTORY_LINE_1"] = run.command;
    file.items.assign(items.begin(), items.end());

    if (mode.units_of_elevation)
        file.units = dem.units.empty() ? "meters" : dem.units;
    else
        file.units = mode.units;
}

// The creation options of OUT as an export gives them: a GeoTIFF tiled and
// compressed with DEFLATE and a predictor unless the user's say otherwise,
// and compressed on the run's threads.
std::vector<std::string> creation_options(const ExportOptions &options, core::CellType type,
                                          int threads) {
    CPLStringList create;
    if (EQUAL(options.format.c_str(), "GTiff")) {
        create.SetNameValue("TILED", "YES");
        create.SetNameValue("COMPRESS", "DEFLATE");
        create.SetNameValue("PREDICTOR", type == core::CellType::int32 ? "2" : "3");
        create.SetNameValue("BIGTIFF", "IF_SAFER");
        create.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
    }
    for (const std::string &option : options.creation_options) {
        const size_t eq = option.find('=');
        if (eq != std::string::npos && eq > 0)
            create.SetNameValue(option.substr(0, eq).c_str(), option.substr(eq + 1).c_str());
    }
    std::vector<std::string> list;
    for (int i = 0; i < create.size(); ++i) list.emplace_back(create[i]);
    return list;
}

files::ResultFile result_file(const DirectRun &run, const core::Plan &plan, const Cell_head &grid,
                              const core::ModeInfo &mode, const DemBand &dem, int threads) {
    files::ResultFile file;
    file.type = mode.cell_type;
    file.rows = grid.rows;
    file.cols = grid.cols;
    const double transform[6] = {grid.west, grid.ew_res, 0.0, grid.north, 0.0, -grid.ns_res};
    std::copy(transform, transform + 6, file.transform);
    file.crs_wkt = workspace_crs_wkt();
    add_metadata(file, run, plan, mode, dem);
    if (EQUAL(run.export_options.format.c_str(), "GTiff")) {
        file.format = "GTiff";
        file.creation_options = creation_options(run.export_options, mode.cell_type, threads);
    } else {
        // A GeoTIFF of the run's own, which the format's driver copies, as
        // the export copies a map's.
        file.format = "GTiff";
        file.creation_options = {"TILED=YES", "BIGTIFF=IF_SAFER"};
    }
    return file;
}

void warn_of_unheld(long long unheld, bool integer, const std::string &path) {
    if (unheld == 0) return;
    if (integer)
        G_warning(_("%s holds a value beyond what a map of whole numbers can hold (%d to %d) in "
                    "%lld cells within reach: they are taken as no data"),
                  path.c_str(), INT32_MIN + 1, INT32_MAX, unheld);
    else
        G_warning(_("%s holds a value that is infinite or not a number in %lld cells within "
                    "reach: they are taken as no data"),
                  path.c_str(), unheld);
}

// The host's progress, which stops the run once OUT cannot take its rows.
class WritingFeedback : public HostFeedback {
public:
    explicit WritingFeedback(const files::ResultRows &rows) : rows_(rows) {}
    bool progress(double fraction) override {
        return HostFeedback::progress(fraction) && !rows_.failed();
    }

private:
    const files::ResultRows &rows_;
};

int report_progress(double done, const char *, void *closure) {
    long &last = *static_cast<long *>(closure);
    const long n = static_cast<long>(done * 1000.0 + 0.5);
    if (n > last) {
        last = n;
        G_percent(n, 1000, 5);
    }
    return 1;
}

// The run's GeoTIFF at from copied into to in OUT's format, as an export
// copies a map.
void copy_into(const std::string &from, const std::string &to, const ExportOptions &options,
               const std::string &out) {
    GDALDatasetUniquePtr source(GDALDataset::Open(from.c_str(), GDAL_OF_RASTER));
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(options.format.c_str());
    CPLStringList create;
    for (const std::string &option : creation_options(options, core::CellType::float32, 1))
        create.AddString(option.c_str());
    long last = -1;
    CPLErrorReset();
    // Strict, as the export: a format that cannot hold the values is an
    // error, not a file of numbers silently converted.
    GDALDatasetUniquePtr copy(source && driver
                                  ? driver->CreateCopy(to.c_str(), source.get(), TRUE,
                                                       create.List(), report_progress, &last)
                                  : nullptr);
    bool failed = !copy;
    if (copy) {
        GDALClose(GDALDataset::ToHandle(copy.release()));
        failed = CPLGetLastErrorType() >= CE_Failure;
    }
    if (failed) {
        const char *reason = CPLGetLastErrorMsg();
        G_fatal_error(_("Cannot write %s: %s"), out.c_str(),
                      *reason ? reason : _("GDAL gave no reason"));
    }
}

// The picture of the result over DEM's hillshade, from maps of both
// imported into the throw-away workspace.
int draw_picture(const DirectRun &run) {
    ImportOptions dem, view;
    dem.name = kInputMap;
    dem.progress = view.progress = false;
    dem.set_region = true;
    view.name = run.result_map;
    import_map(run.dem, dem);
    import_map(run.out, view);
    std::string shade = std::string("shade=") + kInputMap;
    std::vector<char *> words = {const_cast<char *>(run.result_map.c_str()),
                                 const_cast<char *>(run.picture.c_str()), shade.data()};
    return cmd_render(static_cast<int>(words.size()), words.data());
}

}  // namespace

bool reads_directly(const DirectRun &run, const Cell_head &grid) {
    const RasterFileInfo dem = read_raster_file_info(run.dem);
    if (is_latitude_longitude(dem.crs_wkt) || !same_grid(dem.grid, grid)) return false;
    if (run.pattern.empty()) return true;
    const RasterFileInfo pattern = read_raster_file_info(run.pattern);
    return pattern.crs_wkt == dem.crs_wkt && same_grid(pattern.grid, dem.grid);
}

int run_directly(const DirectRun &run, const core::Plan &plan, const Cell_head &grid,
                 const fs::path &dir) {
    const core::ModeInfo &mode = core::mode_info(plan.options.mode);
    const EngineChoice engine = choose_engine();
    const int threads = engine.threads > 0 ? engine.threads : lookout::usable_cores();
    const bool gtiff = EQUAL(run.export_options.format.c_str(), "GTiff");
    std::vector<std::string> inputs = {run.dem};
    if (!run.pattern.empty()) inputs.push_back(run.pattern);

    // Every block of DEM is read once and every block of OUT written once:
    // GDAL's cache of blocks would only hold the file's cells beside the
    // window's, and the result's beside the rows being made.
    if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr)) GDALSetCacheMax64(kGdalCache);
    const DemBand dem = dem_band(run.dem);
    files::ResultFile file = result_file(run, plan, grid, mode, dem, threads);
    WholeFiles out(run.out, inputs);
    file.path = gtiff ? out.path_of_target() : (dir / "result.tif").string();
    file.shown = run.out;
    files::GdalElevation elevation(run.dem, 1, threads);
    std::optional<files::GdalPattern> pattern;
    if (!run.pattern.empty()) pattern.emplace(run.pattern, 1, threads);

    G_message("%s", _("Computing the line of sight"));
    try {
        files::ResultRows rows(file);
        WritingFeedback feedback(rows);
        const core::Outcome outcome = run_sight(plan, elevation, pattern ? &*pattern : nullptr,
                                                rows, feedback, engine.threads);
        if (rows.failed()) rows.finish();
        if (outcome) G_fatal_error("%s", outcome->message.c_str());
        warn_of_unheld(elevation.unheld(), dem.integer, run.dem);
        if (pattern) warn_of_unheld(pattern->unheld(), true, run.pattern);
        G_message(_("Writing %s"), run.out.c_str());
        if (gtiff) G_percent(0, 1, 5);
        const Clock::time_point start = Clock::now();
        rows.finish();
        G_debug(1, "lookout-ws run: %s closed in %.3f s", run.out.c_str(), seconds_since(start));
    } catch (const files::ReadError &e) {
        G_fatal_error("%s", e.what());
    } catch (const files::WriteError &e) {
        G_fatal_error("%s", e.what());
    }
    if (gtiff)
        G_percent(1, 1, 5);
    else
        copy_into(file.path, out.path_of_target(), run.export_options, run.out);
    out.commit();

    if (!run.picture.empty())
        if (int status = draw_picture(run)) return status;
    std::error_code ec;
    G_message(_("Result: %s"), fs::absolute(run.out, ec).c_str());
    if (!run.picture.empty()) G_message(_("Picture: %s"), fs::absolute(run.picture, ec).c_str());
    return 0;
}

}  // namespace lookout::ws
