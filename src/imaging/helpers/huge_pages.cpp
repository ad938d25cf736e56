#include "imaging/helpers/huge_pages.hpp"

#include <sys/mman.h>

namespace morvane::imaging {

void advise_huge_pages(const void* data, size_t bytes) noexcept {
    if (data == nullptr || bytes < kHugePageAdviceBytes) return;
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last <= first) return;
    // Failure (no THP in this kernel, or it is switched off) leaves ordinary pages: ignored.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace morvane::imaging
