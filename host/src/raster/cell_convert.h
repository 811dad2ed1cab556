/*
 * Null values and the conversion of cells between the three cell types.
 *
 * Null is INT32_MIN for CELL and one quiet NaN for FCELL and DCELL (any NaN
 * counts as null when testing).  Converting keeps null as null.  A float
 * becomes a CELL by truncation toward zero, and one that a CELL cannot hold
 * (beyond the int32 range) becomes null rather than a wrapped-around number.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lookout/raster.h"

namespace lookout {

inline constexpr CELL kNullCell = std::numeric_limits<CELL>::min();
inline const FCELL kNullFCell = std::numeric_limits<FCELL>::quiet_NaN();
inline const DCELL kNullDCell = std::numeric_limits<DCELL>::quiet_NaN();

template <class To, class From>
inline To convert_cell(From v) {
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<To, CELL>) {
        /* The bounds are exact doubles; NaN fails both compares. */
        double d = static_cast<double>(v);
        if (!(d > -2147483649.0 && d < 2147483648.0)) return kNullCell;
        return static_cast<CELL>(d);
    } else if constexpr (std::is_same_v<From, CELL>) {
        return v == kNullCell ? std::numeric_limits<To>::quiet_NaN() : static_cast<To>(v);
    } else {
        return static_cast<To>(v);
    }
}

/* Converts n cells of type from at src into type to at dst.  With index,
 * cell i of dst is src[index[i]], or null where index[i] is negative. */
void convert_cells(const void *src, RASTER_MAP_TYPE from, void *dst, RASTER_MAP_TYPE to, size_t n,
                   const int *index = nullptr);

}  // namespace lookout
