// lookout-fractal-dem: the benchmark's DEM writer, observer finder and
// bit-for-bit result checker, in one small program so bench/run.sh needs
// nothing beyond GDAL's own tools.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fractal_dem_file.h"
#include "program_main.h"
#include "raster_compare.h"

namespace {

using lookout::bench::FractalDemOptions;

// The defaults quoted here repeat those in FractalDemOptions, so a change to either has to be made
// in both.
const char kUsage[] =
    "Usage: lookout-fractal-dem [--rows N] [--cols N] [--seed N] [--roughness R]\n"
    "                           [--relief M] [--null-corners N] OUTPUT.tif\n"
    "       lookout-fractal-dem --centre FILE\n"
    "       lookout-fractal-dem --compare A B\n"
    "\n"
    "Writes a fractal DEM as a tiled Float32 GeoTIFF, 10 m cells in EPSG:32616;\n"
    "the same options always give the same file.\n"
    "  --rows N, --cols N  grid size in cells (default 1001 x 1001)\n"
    "  --seed N            generator seed, 0 to 18446744073709551615 (default 1)\n"
    "  --roughness R       share of the displacement kept at each halving of\n"
    "                      scale, 0 < R < 1 (default 0.5)\n"
    "  --relief M          displacement at the largest scale in metres (default 600)\n"
    "  --null-corners N    nodata (NaN) in two corners, as reprojection leaves it:\n"
    "                      cells less than N rows plus columns from the north-west\n"
    "                      corner, or N / 2 from the south-east one (default 0)\n"
    "\n"
    "--centre prints \"EASTING NORTHING RADIUS\": the centre of FILE's centre cell\n"
    "and a distance from there that reaches past every cell.\n"
    "--compare compares the grids and every cell's bits, NaN payloads included.\n"
    "\n"
    "Exit status: 0 on success (or identical rasters), 1 when --compare finds a\n"
    "difference, 2 on a usage error or failure.\n";

// A type of its own lets main() tell a wrong command line, which is answered with the usage text,
// from a failure while working, which is not.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whole-text numbers only: "1.5x", "nan" and "inf" are refused.
double parse_double(const std::string &option, const char *text) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Empty text needs its own test, because strtod then stops at the terminator just as it does
    // after a complete number. ERANGE catches values such as 1e999.
    if (*text == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        throw UsageError(option + " needs a number, not '" + text + "'");
    return value;
}

uint64_t parse_unsigned(const std::string &option, const char *text, uint64_t min, uint64_t max) {
    char *end = nullptr;
    errno = 0;
    // strtoull would quietly wrap a leading minus sign.
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Testing the first character also refuses empty text, a plus sign and leading blanks, which
    // strtoull would accept. errno is needed because an overflow returns the largest value, which
    // --seed allows as a real one.
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || value < min || value > max)
        throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return value;
}

int parse_size(const std::string &option, const char *text) {
    // The upper limit fits an int, so the cast loses nothing.
    return static_cast<int>(parse_unsigned(option, text, 1, 1000000));
}

// Collects the options and the one output path in any order, and writes nothing until every
// argument has been accepted.
int generate(const std::vector<std::string> &args) {
    FractalDemOptions options;
    std::string output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            if (!output.empty()) throw UsageError("more than one output file given");
            output = arg;
            continue;
        }
        // Checked before the option's name is looked at, so the ++i below stays in range; a
        // misspelt option in last place is therefore reported as lacking a value.
        if (i + 1 == args.size()) throw UsageError(arg + " needs a value");
        // The next argument is taken as the value whatever it looks like, so "--relief -50" reads
        // as a negative number and not as another option.
        const char *value = args[++i].c_str();
        if (arg == "--rows") {
            options.rows = parse_size(arg, value);
        } else if (arg == "--cols") {
            options.cols = parse_size(arg, value);
        } else if (arg == "--seed") {
            options.seed = parse_unsigned(arg, value, 0, UINT64_MAX);
        } else if (arg == "--roughness") {
            options.roughness = parse_double(arg, value);
            // Both ends are excluded, the range that FractalDemOptions asks for.
            if (options.roughness <= 0.0 || options.roughness >= 1.0)
                throw UsageError("--roughness must lie between 0 and 1");
        } else if (arg == "--relief") {
            options.relief = parse_double(arg, value);
        } else if (arg == "--null-corners") {
            // The limit is the sum of the largest --rows and --cols. In the largest grid row + col
            // reaches 1999998, so the limit is enough to cover every cell.
            options.null_corners = static_cast<int>(parse_unsigned(arg, value, 0, 2000000));
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    if (output.empty()) throw UsageError("no output file given");
    lookout::bench::write_fractal_dem(output, options);
    return 0;
}

int print_centre(const std::string &path) {
    // For the default 1001 x 1001 grid the centre cell is row 500, column 500, so this prints
    // 705005 4094995 14157: 500.5 cells of 10 m from each edge, and the 14156.3 m diagonal rounded
    // up.
    const auto v = lookout::bench::centre_viewpoint(path);
    // %.17g keeps every coordinate exact, and whole numbers print plainly.
    std::printf("%.17g %.17g %.17g\n", v.east, v.north, v.radius);
    return 0;
}

int compare(const std::string &a, const std::string &b) {
    const auto result = lookout::bench::compare_rasters(a, b);
    std::printf("%s\n", result.summary.c_str());
    // A difference returns 1 and leaves 2 to failures, so a script can tell unequal rasters from
    // ones that could not be compared.
    return result.same ? 0 : 1;
}

// The first argument alone picks the mode. Anything else goes to generate(), which refuses
// --centre or --compare in a later place as an unknown option.
int run(const std::vector<std::string> &args) {
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--centre") {
        if (args.size() != 2) throw UsageError("--centre takes one file");
        return print_centre(args[1]);
    }
    if (!args.empty() && args[0] == "--compare") {
        if (args.size() != 3) throw UsageError("--compare takes two files");
        return compare(args[1], args[2]);
    }
    return generate(args);
}

}  // namespace

int main(int argc, char **argv) {
    return lookout::bench::program_main(argc, argv, [](const std::vector<std::string> &args) {
        // Caught inside the callback because program_main() would handle a UsageError as any
        // std::exception and print its message without the usage text. Other exceptions pass
        // through to it.
        try {
            return run(args);
        } catch (const UsageError &e) {
            std::fprintf(stderr, "%sERROR: %s\n", kUsage, e.what());
            return 2;
        }
    });
}
