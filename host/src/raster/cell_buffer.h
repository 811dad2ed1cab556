/*
 * Buffers of raw cells that are not cleared when they grow: a strip buffer
 * of a wide map is large, and filling it with zeros that are overwritten at
 * once would cost the time and the resident memory of every page, where a
 * sparse map touches only a few.
 */
#pragma once

#include <memory>
#include <new>
#include <vector>

namespace lookout {

/* Allocates as std::allocator does, but leaves new elements uninitialised. */
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}

    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using CellBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

}  // namespace lookout
