// A vector whose resize leaves new elements uninitialised, for large planes that the next pass
// writes in full: zeroing them first is a single-threaded page-faulting memset that on a 200 MB
// plane costs more than the pass itself. Planes that large are also given huge pages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "imaging/helpers/huge_pages.hpp"

namespace morvane::imaging {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        T* data = std::allocator<T>::allocate(n);
        advise_huge_pages(data, n * sizeof(T));
        return data;
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UninitVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace morvane::imaging
