/*
 * Hands one pixel buffer from item to item through thread-local state, so no lock is needed and a
 * plane returns only to the thread that gave it back.
 */
#include "imaging/helpers/spare_plane.hpp"

#include <utility>

#include "imaging/helpers/huge_pages.hpp"

namespace morvane::imaging {
namespace {

thread_local bool t_keeping = false;
thread_local std::vector<uint8_t> t_spare;

}  // namespace

SparePlaneScope::SparePlaneScope() noexcept : outer_(t_keeping) { t_keeping = true; }

SparePlaneScope::~SparePlaneScope() {
    t_keeping = outer_;
    // After a nested scope the flag is still true, so the spare lasts until the outermost one
    // ends.
    if (!t_keeping) std::vector<uint8_t>().swap(t_spare);
}

std::vector<uint8_t> take_plane(size_t bytes) {
    std::vector<uint8_t> plane = std::exchange(t_spare, {});
    // A 40 MB spare serves requests from 20 to 40 MB; for 10 MB it is dropped.
    if (plane.capacity() < bytes || plane.capacity() / 2 > bytes) {
        std::vector<uint8_t>().swap(plane);
        resize_huge(plane, bytes);
        return plane;
    }
    // Growing within the capacity writes only the bytes past the old size; shrinking writes none.
    plane.resize(bytes);
    return plane;
}

void give_back_plane(std::vector<uint8_t>&& plane) noexcept {
    // Taking ownership here frees a plane that is not kept on return; the rvalue reference alone
    // would leave it with the caller.
    std::vector<uint8_t> taken = std::move(plane);
    if (t_keeping && taken.capacity() <= kSparePlaneMaxBytes) t_spare = std::move(taken);
}

}  // namespace morvane::imaging
