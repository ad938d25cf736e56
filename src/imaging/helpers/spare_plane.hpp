// A batch worker's spare plane: the pixel buffer of its last item handed to its next one. A photo's
// plane is tens of megabytes that the kernel would otherwise fault in anew, page by page, for every
// item; a worker that keeps its own plane touches memory it already holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::imaging {

/// The largest plane a worker keeps between items (a 16 MP RGBA or 22 MP RGB photo). The memory
/// gate does not count a kept plane, so the few workers of a batch hold at most this much each.
inline constexpr size_t kSparePlaneMaxBytes = size_t(64) << 20;

/// Held by a batch worker for the length of its loop: planes handed back on its thread are kept
/// for the next take, and the last one is freed when the scope ends. Outside such a scope a plane
/// handed back is freed at once, so nothing is held between batches.
class SparePlaneScope {
public:
    SparePlaneScope() noexcept;
    ~SparePlaneScope();
    SparePlaneScope(const SparePlaneScope&) = delete;
    SparePlaneScope& operator=(const SparePlaneScope&) = delete;

private:
    bool outer_;
};

/// A plane of exactly `bytes` bytes whose contents the caller overwrites in full: the thread's
/// spare when it is large enough and not more than twice as large (its bytes are left as they
/// were), else a fresh plane with huge pages advised (the spare, if any, freed first).
std::vector<uint8_t> take_plane(size_t bytes);

/// Keeps `plane` as the thread's spare inside a SparePlaneScope when it is at most
/// kSparePlaneMaxBytes large, else frees it.
void give_back_plane(std::vector<uint8_t>&& plane) noexcept;

}  // namespace morvane::imaging
