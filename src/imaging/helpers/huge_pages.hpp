// Large planes are touched in full right after they are allocated. With 4 KiB pages that first
// touch is one fault per page (50,000 for a 200 MB plane), which on a virtual machine costs more
// than the pass that fills the plane; transparent huge pages cut the faults 512-fold. Asking for
// them (MADV_HUGEPAGE) is only advice: where the kernel has none to give, nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::imaging {

/// Below this a plane is not worth a system call (and malloc may serve it from touched memory).
inline constexpr size_t kHugePageAdviceBytes = size_t(4) << 20;

/// Advises huge pages for the 2 MiB-aligned inside of [data, data + bytes), which must not have
/// been touched yet for the advice to take effect at first touch. Does nothing for small ranges.
void advise_huge_pages(const void* data, size_t bytes) noexcept;

/// Reserves room for `count` elements in a vector and advises huge pages for it, before the
/// caller fills it (resize, assign, insert): the fill then faults in 2 MiB pages.
template <class Vector>
void reserve_huge(Vector& vector, size_t count) {
    vector.reserve(count);
    advise_huge_pages(vector.data(), vector.capacity() * sizeof(typename Vector::value_type));
}

/// reserve_huge, then resize to `count`: the usual way to make a large plane.
template <class Vector>
void resize_huge(Vector& vector, size_t count) {
    reserve_huge(vector, count);
    vector.resize(count);
}

}  // namespace morvane::imaging
