/*
 * The fast engine's view of the run: the window of the region that can
 * matter, its elevations in memory, and the angles at which the observer
 * sees a cell, from the shared sight geometry.
 */
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "grid.h"
#include "sight_geometry.h"
#include "sight_run.h"

namespace fast {

/* A grid-sized array whose memory the caller fills (or clears) itself, on
 * several threads: value-initialising it would first zero it on one.
 * Memory the system cannot give is std::bad_alloc, which the run turns
 * into its problem.  A buffer allocated again keeps its memory where that
 * holds the new size, so that a grid kept from one run to the next is
 * neither asked of the system nor faulted in again.  A buffer may also
 * borrow cells that its caller holds, for reading only.
 *
 * A grid of many megabytes is aligned to, and asks for, the system's huge
 * pages: its first touch, which bounds the time to read a window into it on
 * many threads, then faults in a page per 2 MB instead of per 4 kB (a
 * 4001 x 4001 window is read in 17 instead of 26 ms on 15 threads).  Where
 * the system gives none, the advice is ignored. */
template <class T>
class GridBuffer {
public:
    GridBuffer() = default;
    GridBuffer(GridBuffer &&other) noexcept { *this = std::move(other); }
    GridBuffer &operator=(GridBuffer &&other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    void allocate(size_t n) {
        if (data_ && n <= capacity_) {
            size_ = n;
            return;
        }
        const size_t bytes = n * sizeof(T) + 1;
        void *p = nullptr;
        if (bytes >= 4 * kHugePage) {
            const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            if (posix_memalign(&p, kHugePage, rounded) == 0)
                madvise(p, rounded, MADV_HUGEPAGE);
            else
                p = nullptr;
        }
        if (!p && !(p = std::malloc(bytes))) throw std::bad_alloc();
        data_ = std::unique_ptr<T, Free>(static_cast<T *>(p), Free{true});
        size_ = capacity_ = n;
    }
    /* The n cells at cells, held by the caller as long as this is read, in
     * place of any memory of its own; allocate() leaves them alone. */
    void borrow(const T *cells, size_t n) {
        data_ = std::unique_ptr<T, Free>(const_cast<T *>(cells), Free{false});
        size_ = n;
        capacity_ = 0;
    }
    /* No cells, the memory kept for the next allocate(). */
    void clear() { size_ = 0; }
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return data_.get()[i]; }
    const T &operator[](size_t i) const { return data_.get()[i]; }

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    struct Free {
        bool owned = true;
        void operator()(T *p) const {
            if (owned) std::free(p);
        }
    };
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0, capacity_ = 0;
};

/* Gives a grid's memory back to the system a stretch at a time, from its
 * start: once the caller is done with the cells before some cell, the
 * stretches of 2 MB (whole huge pages, where the grid has them) that hold
 * only such cells go, and the grid's memory falls as the caller works
 * through it.  Those cells must never be read again (they would read as
 * zeros).  Each release stops every thread of the process to flush its
 * address translations, so they are few and large: released a band of
 * rows at a time, they took 70 of the 85 ms that writing an 8001 x 8001
 * result cost the writing thread on 15 threads. */
class GridRelease {
public:
    template <class T>
    explicit GridRelease(const GridBuffer<T> &grid) : GridRelease(grid.data(), sizeof(T), 0) {}
    /* A grid at data of cells of cell_bytes bytes each, or with packed
     * > 0, of 2^packed cells a byte (cell_bytes 1). */
    GridRelease(const void *data, size_t cell_bytes, unsigned packed)
        : base_(reinterpret_cast<uintptr_t>(data)),
          cell_bytes_(cell_bytes),
          packed_(packed),
          done_((base_ + kStretch - 1) & ~(kStretch - 1)) {}

    /* Done with cells 0 .. end - 1. */
    void before(size_t end) {
        if (base_ == 0) return;
        const uintptr_t to = (base_ + ((end * cell_bytes_) >> packed_)) & ~(kStretch - 1);
        if (to <= done_) return;
        madvise(reinterpret_cast<void *>(done_), to - done_, MADV_DONTNEED);
        done_ = to;
    }

private:
    static constexpr uintptr_t kStretch = uintptr_t{2} << 20;
    uintptr_t base_;
    size_t cell_bytes_;
    unsigned packed_;
    uintptr_t done_; /* the stretches before this are gone */
};

/* The rows and columns of the region that can matter to a run
 * (core::window_around). */
using Window = core::Window;

/* The window of the run's observer. */
inline Window window_of(const SightRun &run) {
    core::Grid grid;
    grid.rows = run.nrows;
    grid.cols = run.ncols;
    grid.ns_res = run.ns_res;
    grid.ew_res = run.ew_res;
    return core::window_around(grid, {run.row_viewpt, run.col_viewpt}, run.max_dist);
}

struct Terrain {
    SightRun run;
    Window window;
    double cell_ratio = 1.0;      /* (ew_res / ns_res) squared */
    GridBuffer<float> elev;       /* the window's cells, row-major, row 0 north */
    GridBuffer<uint8_t> excluded; /* pattern cell 0 or null; empty without a pattern */
    bool has_nan = false;         /* some elevation is not a number */
    sight::Sight view;            /* how the observer sees; set once the eye is known */
    /* Whether anything reads a visible cell's viewing angle from its code
     * (the angle mode, vertical limits, a sink that takes the codes). */
    bool angles_read = true;

    Terrain(const SightRun &r, const Window &w)
        : run(r),
          window(w),
          cell_ratio(sight::squared_cell_ratio(r.ns_res, r.ew_res)),
          view(sight::sight_of(r)) {}

    /* The eye, once the ground at the observer is read. */
    void set_eye(const SightRun &r) {
        run = r;
        view = sight::sight_of(r);
    }

    /* Index into the window's grids of the cell at offset (x, y). */
    size_t index(int x, int y) const {
        return static_cast<size_t>(run.row_viewpt - y - window.first_row) * window.cols +
               static_cast<size_t>(run.col_viewpt + x - window.first_col);
    }
    float elevation(int x, int y) const { return elev[index(x, y)]; }
    /* Whether offset (x, y) lies in the region (not only the window). */
    bool inside(int x, int y) const {
        const int row = run.row_viewpt - y, col = run.col_viewpt + x;
        return row >= 0 && row < run.nrows && col >= 0 && col < run.ncols;
    }

    double distance(int x, int y) const {
        return sight::cell_distance(x, y, cell_ratio, run.ns_res);
    }
    /* The angle to the ground of offset (x, y), as a blocker sees it; and
     * the tangent of the angle to the target above it, whose arc tangent
     * the result shows. */
    double inclination(int x, int y) const {
        return sight::inclination(elevation(x, y), 0.0, distance(x, y), view);
    }
    double target_tangent(int x, int y) const {
        return sight::inclination_tangent(elevation(x, y), run.tgt_elev, distance(x, y), view);
    }
};

}  // namespace fast
