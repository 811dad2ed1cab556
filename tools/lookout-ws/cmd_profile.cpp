// lookout-ws profile: the link profile between two points of a DEM, a map
// of the workspace or a raster file (imported into a throw-away workspace,
// as run does).  The verdict at TO is lookout's own for that cell, from the
// same engine; the profile follows the cells the segment crosses, curved as
// lookout curves them, and, at a frequency, the first Fresnel zone.  A short
// report is printed; csv= writes the samples, render= a chart.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lookout/map_io.h>
#include <lookout/output_files.h>
#include <lookout/raster.h>
#include <lookout/workspace.h>

#include "child_process.h"
#include "command_line.h"
#include "commands.h"
#include "crs_text.h"
#include "earth_radius.h"
#include "host_io.h"
#include "number_text.h"
#include "observer_plan.h"
#include "option_table.h"
#include "profile.h"
#include "render/map_picture.h"
#include "render/profile_chart.h"
#include "throwaway_dir.h"

namespace fs = std::filesystem;

namespace lookout::ws {

// Checks the words into a ProfileRequest, then computes one core::Profile from which the report,
// the CSV file and the chart are all made. A map of the workspace goes straight to profile_of_map.
// A raster file takes a detour through profile_of_file, which runs in a child process, builds a
// workspace in a temporary directory and ends in the same profile_of_map. The parent removes that
// directory once the child has ended.
static const CommandSyntax kProfile = {
    "profile",
    "Usage: lookout-ws profile DEM FROM TO [obs_elev=HEIGHT] [tgt_elev=HEIGHT]\n"
    "                          [-c] [refraction=K] [-e] [freq=MHZ] [-l]\n"
    "                          [csv=FILE] [render=PNG]\n"
    "\n"
    "The link profile from FROM to TO (each EAST,NORTH, or with -l\n"
    "longitude,latitude) over DEM, a map of the current workspace (read in\n"
    "its current region, as lookout reads it) or a raster file.  The verdict\n"
    "at TO is lookout's for that cell, whatever max_dist would be.  The\n"
    "profile samples every cell the straight segment crosses, lowered for the\n"
    "earth's curvature with -c as lookout lowers it, against the sight line\n"
    "from the eye (obs_elev above FROM) to the target (tgt_elev above TO),\n"
    "and reports the highest obstruction and the least clearance.\n"
    "  obs_elev=, tgt_elev=, -c, refraction=, -e  as lookout takes them\n"
    "                  ('lookout --help'); tgt_elev= defaults to 0\n"
    "  freq=MHZ        the radio frequency: the first Fresnel zone's radius at\n"
    "                  every sample, the least clearance as a share of it and\n"
    "                  the 60 % rule's verdict\n"
    "  csv=FILE        the samples: distance, x, y, ground, curved ground,\n"
    "                  sight line, Fresnel radius, clearance (metres)\n"
    "  render=PNG      a chart of the profile\n",
    /*words*/ {"DEM", "FROM", "TO"},
    /*keys*/ {"csv", "render", "freq"},
    /*flags*/ {},
    /*value_flags*/ {},
    /*pass_rest*/ true,
};

namespace {

// A fixed name for the imported file, so that its own name need not be a legal map name;
// request.dem still holds the path for the chart's title.
constexpr const char *kInputMap = "dem";

// Filled by check_request and read-only afterwards. An empty csv or picture means that output was
// not asked for.
struct ProfileRequest {
    std::string dem;
    std::string from, to;  // as given
    bool lonlat = false;
    core::Options options;
    double freq = 0.0;  // MHz; 0 without
    std::string csv, picture;
};

// The words after DEM FROM TO: lookout's options that a profile takes, read
// with the option table, and -l.
void read_rest(const std::vector<std::string> &rest, ProfileRequest &request) {
    // Only these keys reach the option table. Another option of lookout, such as max_dist=, gets
    // nullptr from row and is refused like an unknown word, even if the table has it.
    static const char *const taken[] = {"obs_elev", "tgt_elev", "refraction", "c", "e"};
    auto row = [](const std::string &key) -> const core::OptionInfo * {
        for (const char *name : taken)
            if (key == name) return core::find_option(key);
        return nullptr;
    };
    for (const std::string &word : rest) {
        // Accepted anywhere among the remaining words, without effect on the request.
        if (word == "--quiet" || word == "--verbose") continue;
        const size_t eq = word.find('=');
        // Single-dash words are clusters of one-letter flags: "-cl" sets the option c and then
        // lonlat. A lone "-", a word starting with "--" and a word holding "=" fall through to the
        // key=value part.
        if (word.size() > 1 && word[0] == '-' && word[1] != '-' && eq == std::string::npos) {
            for (char key : word.substr(1)) {
                const core::OptionInfo *info = row(std::string(1, key));
                // The letter l is this command's own and not in the taken list, so it is handled
                // before the null test that would reject it.
                if (key == 'l') {
                    request.lonlat = true;
                } else if (info && info->type == core::OptionType::flag) {
                    core::set_option(request.options, *info, "1");
                } else {
                    usage_error(kProfile,
                                message(_("unknown flag '%s'"), {std::string("-") + key}));
                }
            }
            continue;
        }
        // A word without "=" has no key to look up and is refused. So is a flag written as "c=1":
        // flags are taken in the dash form alone.
        const core::OptionInfo *info = eq == std::string::npos ? nullptr : row(word.substr(0, eq));
        if (!info || info->type == core::OptionType::flag)
            usage_error(kProfile, message(_("Unknown argument <%s>"), {word}));
        // Range and syntax checks belong to set_option, which answers with a message, empty when
        // the value was accepted.
        const std::string problem = core::set_option(request.options, *info, word.substr(eq + 1));
        if (!problem.empty()) usage_error(kProfile, problem);
    }
}

// Gathers and checks everything that can be judged from the words alone, before a workspace or DEM
// is opened. Positions are not parsed here, because placing them needs the grid; place does that
// later.
ProfileRequest check_request(const CommandLine &line) {
    ProfileRequest request;
    request.dem = line.words[0];
    request.from = line.words[1];
    request.to = line.words[2];
    read_rest(line.rest, request);
    if (line.has("freq")) {
        request.freq = parse_number(kProfile, "freq", line.keys.at("freq"));
        // The negated test catches NaN as well as zero and negatives. Zero has to be refused,
        // since a freq of 0 stands for no frequency in the rest of the code.
        if (!(request.freq > 0.0))
            usage_error(kProfile, message(_("freq= must be a frequency above 0 MHz, not %s"),
                                          {line.keys.at("freq")}));
    }
    if (line.has("csv")) request.csv = line.keys.at("csv");
    if (line.has("render")) request.picture = line.keys.at("render");
    if (!request.picture.empty() && !is_png_path(request.picture))
        usage_error(kProfile,
                    message(_("render= must name a .png file, not '%s'"), {request.picture}));
    std::vector<std::string> outputs;
    if (!request.csv.empty()) outputs.push_back(request.csv);
    if (!request.picture.empty()) outputs.push_back(request.picture);
    // The DEM is passed as given, be it a map name or a path, because cmd_profile decides only
    // later which of the two it is.
    const std::string problem = outputs_problem(outputs, {request.dem});
    if (!problem.empty()) usage_error(kProfile, problem);
    return request;
}

// A point of the profile as given, placed in the workspace and on the grid.
struct End {
    // In the workspace's coordinates, even when the position was given as longitude and latitude.
    double east = 0.0, north = 0.0;
    // The grid cell that holds the point; the engine is given this cell and not the exact
    // position.
    core::Cell cell;
};

// Accepts exactly one comma: "500000,4649776" is split in two, while "500000" and "1,2,3" are
// usage errors. A point outside the region is fatal, since it has no cell for a profile to start
// or end at.
End place(const std::string &text, bool lonlat, const core::Grid &grid) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        usage_error(kProfile, message(_("'%s' is no position: give EAST,NORTH"), {text}));
    End end;
    read_observer(text.substr(0, comma).c_str(), text.substr(comma + 1).c_str(), text.c_str(),
                  lonlat, end.east, end.north);
    if (!core::cell_of(grid, end.east, end.north, end.cell))
        G_fatal_error(_("%s lies outside the region (%.3f to %.3f east, %.3f to %.3f north)"),
                      text.c_str(), grid.west, grid.east, grid.south, grid.north);
    return end;
}

// Two decimals without a unit; print_report also uses it for a percentage.
std::string metres(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Written as east,north, the form in which FROM and TO are given without -l.
std::string position(const core::ProfileSample &s) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f,%.2f", s.x, s.y);
    return text;
}

std::string verdict_text(const core::Profile &p) {
    return p.visible ? _("TO is visible from FROM") : _("TO is hidden from FROM");
}

// "60 %" goes in as an argument, which keeps a bare percent sign out of the translated format
// string. Used by both the report and the chart's subtitle, so the two agree.
std::string fresnel_text(const core::Profile &p, double freq) {
    return message(p.fresnel_clear ? _("%s MHz: the first Fresnel zone passes the %s rule")
                                   : _("%s MHz: the first Fresnel zone fails the %s rule"),
                   {number_text(freq), "60 %"});
}

// Needs at least one sample, as front() and back() are taken at once; the first stands for FROM's
// cell and the last for TO's.
void print_report(const ProfileRequest &request, const core::Profile &p) {
    const core::ProfileSample &a = p.samples.front(), &b = p.samples.back();
    std::printf("%s\n", message(_("From:     %s (cell centre %s), ground %s m, eye %s m"),
                                {request.from, position(a), metres(a.ground), metres(p.eye)})
                            .c_str());
    std::printf("%s\n", message(_("To:       %s (cell centre %s), ground %s m, target %s m"),
                                {request.to, position(b), metres(b.ground), metres(p.target)})
                            .c_str());
    std::printf("%s\n", message(_("Distance: %s m, %s cells crossed"),
                                {metres(p.length), std::to_string(p.samples.size())})
                            .c_str());
    std::printf("%s\n", message(_("Verdict:  %s"), {verdict_text(p)}).c_str());
    // obstruction is an index into samples, negative when no cell lies between the ends. In that
    // case the clearance and Fresnel lines are left out too, as they stand in the other branch.
    if (p.obstruction < 0) {
        std::printf("%s\n", _("No cell lies between the two ends"));
    } else {
        const core::ProfileSample &o = p.samples[static_cast<size_t>(p.obstruction)];
        // Clearance is the sight line's height over the ground, so its sign picks the wording:
        // -3.2 prints as "3.20 m above the sight line", 3.2 as "3.20 m below" it, and 0 counts as
        // below.
        const std::string above =
            o.clearance < 0.0 ? message(_("%s m above the sight line"), {metres(-o.clearance)})
                              : message(_("%s m below the sight line"), {metres(o.clearance)});
        std::printf(
            "%s\n",
            message(_("Highest obstruction: %s m from FROM at %s, ground %s m (curved %s "
                      "m), %s"),
                    {metres(o.distance), position(o), metres(o.ground), metres(o.curved), above})
                .c_str());
        std::printf("%s\n",
                    message(_("Least clearance: %s m"), {metres(p.least_clearance)}).c_str());
        // The share is a fraction of the radius: 0.73 prints as "73.00 %".
        if (request.freq > 0.0) {
            std::printf("%s\n",
                        message(_("Least clearance over the first Fresnel zone's radius: %s"),
                                {metres(100.0 * p.least_fresnel_share) + " %"})
                            .c_str());
            std::printf("%s\n", fresnel_text(p, request.freq).c_str());
        }
    }
    // Sends the report out before the CSV file and the chart are begun, so it does not wait in the
    // buffer if one of them fails.
    std::fflush(stdout);
}

// Writes to the path WholeFile supplies and commits only when every row has gone through. The
// inner block closes the stream first, so that commit meets a finished file.
void write_csv(const std::string &path, const core::Profile &p) {
    WholeFile file(path);
    {
        std::ofstream out(file.path(), std::ios::trunc);
        out << "distance,x,y,ground,curved_ground,sight_line,fresnel_radius,clearance\n";
        char line[512];
        for (const core::ProfileSample &s : p.samples) {
            // The order must match the header line above. Nine significant digits are enough to
            // give back a float exactly, which keeps the ground heights as they were read.
            std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f,%.9g,%.9g,%.6f,%.6f,%.6f\n",
                          s.distance, s.x, s.y, static_cast<double>(s.ground),
                          static_cast<double>(s.curved), s.sight, s.fresnel, s.clearance);
            out << line;
        }
        // Stream errors stick, so this one test covers a failed open and any failed row. The flush
        // comes first because buffered data can fail as late as that.
        out.flush();
        if (!out) G_fatal_error(_("Cannot write %s: %s"), path.c_str(), std::strerror(errno));
    }
    file.commit();
}

// The profile over the map in the current region.
int profile_of_map(const ProfileRequest &request, const std::string &map) {
    Cell_head region;
    G_get_window(&region);
    // The ends are placed on the grid that is also passed to core::profile, so their cell numbers
    // mean the same to the engine. This is done before the map is opened.
    const core::Grid grid = region_grid(region);
    const End from = place(request.from, request.lonlat, grid);
    const End to = place(request.to, request.lonlat, grid);
    core::Options options = request.options;
    // The radius is looked up only when curvature was asked for.
    if (options.curvature) options.earth_radius = curvature_radius();

    const int fd = Rast_open_old(map.c_str(), "");
    // Reads through fd, so the map must stay open until core::profile has returned.
    MapElevation elevation(fd);
    /* The verdict's run of the engine says nothing of its own (its distance,
     * its progress): the report says what matters. */
    core::Feedback quiet;
    const core::Expected<core::Profile> p =
        core::profile(grid, from.cell, to.cell, options, request.freq, elevation, quiet);
    // Closed before p is tested, so the map is closed on success and failure alike.
    Rast_close(fd);
    if (!p) G_fatal_error("%s", p.problem().message.c_str());

    // Reached only with a valid profile: a failed computation prints no report and writes no file.
    print_report(request, *p);
    if (!request.csv.empty()) write_csv(request.csv, *p);
    if (!request.picture.empty()) {
        std::string subtitle = verdict_text(*p);
        if (request.freq > 0.0) subtitle += "; " + fresnel_text(*p, request.freq);
        draw_profile_chart(
            *p,
            message(_("Profile of %s from %s to %s"),
                    {fs::path(request.dem).filename().string(), request.from, request.to}),
            subtitle, request.picture);
    }
    return 0;
}

// The workspace's coordinate system for a DEM file: its own, or for one in
// latitude and longitude, the UTM zone of its centre (as run chooses).
std::string workspace_crs(const std::string &dem) {
    const RasterFileInfo info = read_raster_file_info(dem);
    // Degrees are no lengths, and the profile reckons in metres; any other coordinate system is
    // kept as the file has it.
    if (!is_latitude_longitude(info.crs_wkt)) return info.crs_wkt;
    return utm_crs_wkt_at_centre(info, dem);
}

// Meant for the child process: the environment changes and the workspace opened here end with it
// and do not reach the parent. The order is fixed, as the import needs the workspace to exist and
// to be the current one.
int profile_of_file(const ProfileRequest &request, const fs::path &dir) {
    create_workspace(dir.string(), workspace_crs(request.dem));
    setenv("LOOKOUT_WORKSPACE", dir.c_str(), 1);
    unsetenv("LOOKOUT_MAPSET");
    ImportOptions dem;
    dem.name = kInputMap;
    // profile_of_map reads the current region, so the region must be the DEM's own grid for the
    // profile to follow the file's cells.
    dem.set_region = true;
    dem.progress = false;
    import_map(request.dem, dem);
    return profile_of_map(request, kInputMap);
}

}  // namespace

int cmd_profile(int argc, char **argv) {
    const CommandLine line = parse_command_line(kProfile, argc, argv);
    const ProfileRequest request = check_request(line);
    // A map wins over a file of the same name. The workspace test comes first, so find_map is
    // asked only when there is a workspace to search.
    if (workspace_is_set() && !find_map(request.dem).empty())
        return profile_of_map(request, request.dem);
    std::error_code ec;
    // With ec given, a path that does not exist or cannot be examined yields false instead of an
    // exception, and ends in the message below.
    if (!fs::is_regular_file(request.dem, ec))
        G_fatal_error(_("DEM '%s' is neither a map of the workspace nor a raster file"),
                      request.dem.c_str());
    // Made by the parent, so that it outlasts the child. A fatal error inside the job ends only
    // the child and comes back as status 1, so remove() is still reached.
    ThrowawayDir dir;
    const int status = run_in_child([&] { return profile_of_file(request, dir.path()); });
    dir.remove();
    // The child's status becomes the command's, so a failed import or profile is seen by the
    // caller.
    return status;
}

}  // namespace lookout::ws
