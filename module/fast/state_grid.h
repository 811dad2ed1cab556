/*
 * The fast engine's result states: two bits a window cell (reached and
 * visible, reached and hidden), four cells a byte, in the window's cell
 * order, a quarter of the memory of a byte a cell.
 *
 * The sectors are decided on several threads, and cells of different
 * slices, or of a slice and a neighbouring sector, can share a byte: a
 * byte that holds another slice's cell is or-ed atomically, a run of a
 * slice's cells at a time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "terrain.h"

namespace fast {

/* Result states, or-ed together per cell over the sectors that hold it. */
enum : uint8_t { reached_visible = 1, reached_hidden = 2 };

class StateGrid {
public:
    /* Room for the states of `cells` cells, not cleared: clear_part() is
     * for the caller's threads. */
    void allocate(size_t cells) {
        bytes_.allocate(byte_count(cells));
        cells_ = cells;
        set_decided(false);
    }
    /* Whether every cell's states are final: set on the sweep's threads
     * once its last slice is done, read on any thread while it runs. */
    bool decided() const { return __atomic_load_n(&decided_, __ATOMIC_ACQUIRE); }
    void set_decided(bool decided) { __atomic_store_n(&decided_, decided, __ATOMIC_RELEASE); }
    size_t cells() const { return cells_; }
    bool empty() const { return cells_ == 0; }
    /* Gives the grid's memory back as GridRelease does. */
    GridRelease release() const { return GridRelease(bytes_.data(), 1, 2); }
    static size_t byte_count(size_t cells) { return (cells + 3) / 4; }

    /* Clears part `part` of `parts` equal parts of the grid. */
    void clear_part(size_t part, size_t parts) {
        const size_t n = byte_count(cells_);
        const size_t from = n * part / parts, to = n * (part + 1) / parts;
        std::memset(bytes_.data() + from, 0, to - from);
    }

    /* The states of cell c. */
    uint8_t at(size_t c) const {
        return static_cast<uint8_t>(__atomic_load_n(&bytes_[c >> 2], __ATOMIC_RELAXED) >>
                                    shift(c)) &
               3;
    }
    /* The states of cells first .. first + n - 1 into out[0 .. n - 1], of
     * cells that no thread writes any more; the cells beside them may
     * still be written, in the bytes at either end. */
    void unpack(size_t first, size_t n, uint8_t *__restrict out) const {
        size_t k = 0;
        for (; k < n && ((first + k) & 3) != 0; ++k) out[k] = at(first + k);
        /* Bytes of these cells alone: read plainly, four cells at a time. */
        const uint8_t *__restrict byte = bytes_.data() + ((first + k) >> 2);
        for (; k + 4 <= n; k += 4, ++byte) {
            const uint8_t b = *byte;
            out[k] = b & 3;
            out[k + 1] = (b >> 2) & 3;
            out[k + 2] = (b >> 4) & 3;
            out[k + 3] = b >> 6;
        }
        for (; k < n; ++k) out[k] = at(first + k);
    }
    /* Ors states into cell c. */
    void add(size_t c, uint8_t states) {
        __atomic_fetch_or(&bytes_[c >> 2], static_cast<uint8_t>(states << shift(c)),
                          __ATOMIC_RELAXED);
    }
    /* A run's last byte, held back to be or-ed together with the start of
     * the run that continues it (by the same thread, later), so that a
     * byte split between the two is written once, and plainly where they
     * give it all its cells. */
    struct Held {
        size_t byte = SIZE_MAX;
        uint8_t mask = 0;
    };
    /* Ors states[k] into cell first + k * step, for k from 0 to n - 1, a
     * byte at a time where step is 1 or -1.  The caller gives states only
     * for cells that no other thread writes (0 for the others), so that a
     * byte whose four cells all have states here is its alone.  With held
     * (step 1 or -1), the run's last byte is held there instead, and what
     * was held is or-ed with the run's first byte, or first on its own. */
    void add_run(ptrdiff_t first, ptrdiff_t step, const uint8_t *states, int n,
                 Held *held = nullptr) {
        if (step != 1 && step != -1) {
            for (int k = 0; k < n; ++k)
                if (states[k]) add(static_cast<size_t>(first + k * step), states[k]);
            return;
        }
        if (n <= 0) return;
        /* The cells from the lowest, so that four in a row fill a byte. */
        const size_t low = static_cast<size_t>(step == 1 ? first : first - (n - 1));
        const size_t end = low + static_cast<size_t>(n);
        auto state = [&](size_t c) {
            return step == 1 ? states[c - low] : states[low + n - 1 - c];
        };
        const size_t start_byte = static_cast<size_t>(first) >> 2;
        const size_t last_byte = static_cast<size_t>(first + (n - 1) * step) >> 2;
        Held next;
        auto out = [&](size_t byte, uint8_t mask) {
            if (held) {
                if (byte == start_byte && held->byte == byte) {
                    mask |= held->mask;
                    *held = Held();
                }
                if (byte == last_byte) {
                    next = {byte, mask};
                    return;
                }
            }
            put(byte, mask);
        };
        size_t c = low;
        uint8_t mask = 0;
        for (; c < end && (c & 3) != 0; ++c) mask |= static_cast<uint8_t>(state(c) << shift(c));
        if (c != low) out((c - 1) >> 2, mask);
        for (; c + 4 <= end; c += 4)
            out(c >> 2, static_cast<uint8_t>(state(c) | state(c + 1) << 2 | state(c + 2) << 4 |
                                             state(c + 3) << 6));
        if (c < end) {
            mask = 0;
            for (size_t t = c; t < end; ++t) mask |= static_cast<uint8_t>(state(t) << shift(t));
            out(c >> 2, mask);
        }
        if (held) {
            release(*held);
            *held = next;
        }
    }
    /* Ors what is held into the grid. */
    void release(Held &held) {
        if (held.byte != SIZE_MAX) put(held.byte, held.mask);
        held = Held();
    }

private:
    static unsigned shift(size_t c) { return static_cast<unsigned>(c & 3) * 2; }
    /* Ors mask into a byte: plainly where it gives all four cells states,
     * atomically where another thread may write the others. */
    void put(size_t byte, uint8_t mask) {
        if ((((mask >> 1) | mask) & 0x55) == 0x55)
            bytes_[byte] |= mask;
        else if (mask)
            __atomic_fetch_or(&bytes_[byte], mask, __ATOMIC_RELAXED);
    }

    GridBuffer<uint8_t> bytes_;
    size_t cells_ = 0;
    bool decided_ = false;
};

}  // namespace fast
