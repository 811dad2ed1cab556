/*
 * Converting runs of cells between cell types, optionally gathering them
 * through a column index (reading a map in a region of another grid).
 */
#include "raster/cell_convert.h"

namespace lookout {

namespace {

template <class To, class From>
void convert_run(const From *src, To *dst, size_t n, const int *index) {
    if (index) {
        const To null = convert_cell<To>(
            std::is_same_v<From, CELL> ? From(kNullCell) : std::numeric_limits<From>::quiet_NaN());
        for (size_t i = 0; i < n; i++)
            dst[i] = index[i] < 0 ? null : convert_cell<To>(src[index[i]]);
    } else if constexpr (std::is_same_v<To, From>) {
        std::memcpy(dst, src, n * sizeof(To));
    } else {
        for (size_t i = 0; i < n; i++) dst[i] = convert_cell<To>(src[i]);
    }
}

template <class From>
void convert_from(const From *src, void *dst, RASTER_MAP_TYPE to, size_t n, const int *index) {
    switch (to) {
        case CELL_TYPE: return convert_run(src, static_cast<CELL *>(dst), n, index);
        case FCELL_TYPE: return convert_run(src, static_cast<FCELL *>(dst), n, index);
        default: return convert_run(src, static_cast<DCELL *>(dst), n, index);
    }
}

}  // namespace

void convert_cells(const void *src, RASTER_MAP_TYPE from, void *dst, RASTER_MAP_TYPE to, size_t n,
                   const int *index) {
    /* An empty run may come with no buffer at all, which memcpy must not see. */
    if (n == 0) return;
    switch (from) {
        case CELL_TYPE: return convert_from(static_cast<const CELL *>(src), dst, to, n, index);
        case FCELL_TYPE: return convert_from(static_cast<const FCELL *>(src), dst, to, n, index);
        default: return convert_from(static_cast<const DCELL *>(src), dst, to, n, index);
    }
}

}  // namespace lookout
