/* The statistics of a result's cells (lookout/cell_stats.h). */
#include "lookout/cell_stats.h"

#include <cmath>
#include <cstdio>

namespace lookout {

namespace {

/* A number as printf prints it with format, in the C locale of the
 * program. */
std::string printed(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

double CellStats::mean() const {
    const std::int64_t n = cells - nulls;
    // The sum holds offsets from shift: cells 10, 12 and 14 leave shift 10 and sum 6, so the mean
    // is 10 + 6 / 3 = 12.
    return n > 0 ? shift + sum / static_cast<double>(n) : 0.0;
}

double CellStats::stddev() const {
    const std::int64_t n = cells - nulls;
    if (n <= 0) return 0.0;
    // Subtracting a constant leaves a variance unchanged, so shift plays no part: for 10, 12 and
    // 14, (20 - 6 * 6 / 3) / 3 = 8/3. The divisor is n, not n - 1.
    const double var = (sum2 - sum * sum / static_cast<double>(n)) / static_cast<double>(n);
    // Rounding can leave a tiny negative variance when the cells are nearly equal, and its root
    // would be NaN.
    return var > 0.0 ? std::sqrt(var) : 0.0;
}

std::vector<std::pair<std::string, std::string>> CellStats::items() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (seen) {
        out.emplace_back("STATISTICS_MINIMUM", printed("%.17g", min));
        out.emplace_back("STATISTICS_MAXIMUM", printed("%.17g", max));
        out.emplace_back("STATISTICS_MEAN", printed("%.14g", mean()));
        out.emplace_back("STATISTICS_STDDEV", printed("%.14g", stddev()));
        const double valid =
            100.0 * static_cast<double>(cells - nulls) / static_cast<double>(cells);
        out.emplace_back("STATISTICS_VALID_PERCENT", printed("%.17g", valid));
    }
    out.emplace_back("NULL_COUNT", std::to_string(nulls));
    return out;
}

}  // namespace lookout
