/*
 * The statistics a result records of its cells (range, mean, standard
 * deviation, the share and count of nulls), counted the one way every
 * writer counts them, so that a map of the workspace and a file written
 * straight from the result rows carry the same numbers to the last digit.
 * Null is NaN for floating-point cells and the least value for integer
 * ones.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lookout {

template <class T>
bool holds_value(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return v == v; /* not NaN */
    else
        return v != std::numeric_limits<T>::min();
}

/* Cells tested for null at once: most result maps are mostly null, in long
 * runs, which a test without branches of this many cells passes quickly. */
constexpr size_t kNullRun = 16;

/* Whether all kNullRun cells are null: a loop that compilers vectorise. */
template <class T>
bool all_null(const T *cells) {
    int values = 0;
    for (size_t k = 0; k < kNullRun; k++) values += holds_value(cells[k]) ? 1 : 0;
    return values == 0;
}

struct CellStats {
    std::int64_t cells = 0;
    std::int64_t nulls = 0;
    bool seen = false; /* any non-null cell yet */
    double min = 0.0, max = 0.0;
    /* Sums of (value - shift) and its square, shift being the first value:
     * shifting keeps the variance from cancelling away on data far from 0. */
    double shift = 0.0, sum = 0.0, sum2 = 0.0;

    /* Counts n cells. */
    template <class T>
    void add_row(const T *row, size_t n);
    void add_nulls(std::int64_t n) {
        cells += n;
        nulls += n;
    }
    double mean() const;
    double stddev() const;
    /* The band's metadata items that record them, as GDAL names them, in
     * the order they are written: the range to 17 digits so that it reads
     * back exact, mean and deviation to GDAL's 14; then NULL_COUNT.  Only
     * the count when no cell holds a value. */
    std::vector<std::pair<std::string, std::string>> items() const;
};

template <class T>
void CellStats::add_row(const T *row, size_t n) {
    cells += static_cast<std::int64_t>(n);
    /* The cells that are not null are added one by one in their order,
     * whatever nulls lie between them, so the sums round as in a plain loop
     * over the row; the nulls are only counted, a run at a time. */
    double values[kNullRun];
    for (size_t i = 0; i < n;) {
        const size_t run = std::min(kNullRun, n - i);
        if (run == kNullRun && all_null(row + i)) {
            nulls += static_cast<std::int64_t>(kNullRun);
            i += kNullRun;
            continue;
        }
        size_t k = 0;
        for (size_t j = 0; j < run; j++) {
            values[k] = static_cast<double>(row[i + j]);
            k += holds_value(row[i + j]) ? 1 : 0;
        }
        nulls += static_cast<std::int64_t>(run - k);
        i += run;
        if (k == 0) continue;
        if (!seen) {
            shift = min = max = values[0];
            seen = true;
        }
        for (size_t j = 0; j < k; j++) {
            const double v = values[j];
            min = std::min(min, v);
            max = std::max(max, v);
            const double d = v - shift;
            sum += d;
            sum2 += d * d;
        }
    }
}

}  // namespace lookout
