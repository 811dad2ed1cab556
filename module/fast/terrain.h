/*
 * The fast engine's view of the run: the elevation grid in memory and the
 * angles at which the observer sees a cell.  The angle arithmetic repeats
 * find_orientation and find_inclination step for step, with the same widths
 * and the same order of operations, because the fast engine must leave the
 * very bits the reference engine leaves.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <lookout/gis.h>

namespace fast {

/* A grid-sized array whose memory the caller fills (or clears) itself, on
 * several threads: value-initialising it would first zero it on one.  It
 * comes from the host's allocator, for which running out of memory is a
 * fatal error that still removes the run's scratch files. */
template <class T>
class GridBuffer {
public:
    void allocate(size_t n) {
        data_.reset(static_cast<T *>(G_malloc(n * sizeof(T) + 1)));
        size_ = n;
    }
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return data_.get()[i]; }
    const T &operator[](size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T *p) const { G_free(p); }
    };
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
};

struct Terrain {
    int nrows = 0, ncols = 0;
    int row_viewpt = 0, col_viewpt = 0;
    int viewpt_elev = 0; /* the eye elevation, truncated toward zero */
    int docurv = 0;
    double ellps_a = 0.0;
    double ns_res = 1.0;
    double kk = 1.0; /* (ew_res / ns_res) squared */
    double max_dist = 0.0;
    GridBuffer<float> elev;       /* row-major, row 0 north */
    GridBuffer<uint8_t> excluded; /* pattern cell 0 or null; empty without a pattern */
    bool has_nan = false;         /* some elevation is not a number */

    float elevation(int x, int y) const {
        return elev[static_cast<size_t>(row_viewpt - y) * ncols + (col_viewpt + x)];
    }
    bool is_excluded(int x, int y) const {
        return excluded[static_cast<size_t>(row_viewpt - y) * ncols + (col_viewpt + x)] != 0;
    }
    bool inside(int x, int y) const {
        const int row = row_viewpt - y, col = col_viewpt + x;
        return row >= 0 && row < nrows && col >= 0 && col < ncols;
    }

    /* Distance of the cell offset (x, y), using both resolutions. */
    double distance(int x, int y) const {
        const double del_x = std::abs(x), del_y = std::abs(y);
        return std::sqrt(del_x * del_x * kk + del_y * del_y) * ns_res;
    }

    double inclination(int x, int y) const {
        const double dist = distance(x, y);
        float picked_pt_elev = elevation(x, y);
        if (docurv)
            picked_pt_elev = static_cast<float>(picked_pt_elev - dist * dist / (2 * ellps_a));
        const float diff = picked_pt_elev - static_cast<float>(viewpt_elev);
        return std::atan(static_cast<double>(diff) / dist);
    }
};

inline double orientation(int x, int y, int quadrant) {
    double angle;
    if (x == 0) {
        angle = M_PI / 2;
    } else {
        const double del_x = std::abs(x), del_y = std::abs(y);
        angle = std::atan(del_y / del_x);
    }
    switch (quadrant) {
        case 2: return M_PI - angle;
        case 3: return angle + M_PI;
        case 4: return 2 * M_PI - angle;
        default: return angle;
    }
}

/* The result code of a visible cell: the viewing angle in degrees. */
inline float visible_code(double inclination) {
    return static_cast<float>(inclination * 57.325 + 90.0);
}

}  // namespace fast
