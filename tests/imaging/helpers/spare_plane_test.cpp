// A worker's plane goes to its next item; outside a worker, and past the size limit, nothing is
// kept. A kept plane still holds its last picture's bytes, a fresh one is zeroed: that tells them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/helpers/spare_plane.hpp"

namespace morvane::imaging {
namespace {

constexpr size_t kPlane = size_t(6) << 20;

bool all_are(const std::vector<uint8_t>& plane, uint8_t value) {
    return std::all_of(plane.begin(), plane.end(), [&](uint8_t b) { return b == value; });
}

std::vector<uint8_t> filled_plane(size_t bytes) {
    std::vector<uint8_t> plane = take_plane(bytes);
    std::fill(plane.begin(), plane.end(), uint8_t(0xAB));
    return plane;
}

TEST(SparePlane, AWorkerGetsItsLastPlaneBackWhenTheSizeFits) {
    const SparePlaneScope scope;
    struct Case {
        size_t next;
        bool reused;
    };
    for (const Case c : {Case{kPlane, true}, Case{kPlane / 2 + 4096, true}, Case{kPlane / 3, false},
                         Case{kPlane + 1, false}}) {
        std::vector<uint8_t> first = filled_plane(kPlane);
        const uint8_t* data = first.data();
        give_back_plane(std::move(first));
        const std::vector<uint8_t> next = take_plane(c.next);
        ASSERT_EQ(next.size(), c.next);
        if (c.reused) {
            EXPECT_EQ(next.data(), data) << c.next;
            EXPECT_TRUE(all_are(next, 0xAB)) << "reused as it was, not cleared";
        } else {
            EXPECT_TRUE(all_are(next, 0)) << c.next << ": a fresh plane";
        }
    }
}

TEST(SparePlane, NothingIsKeptOutsideAWorkerPastTheLimitOrAfterTheScope) {
    give_back_plane(filled_plane(kPlane));
    EXPECT_TRUE(all_are(take_plane(kPlane), 0)) << "no scope: freed";
    {
        const SparePlaneScope scope;
        give_back_plane(filled_plane(kSparePlaneMaxBytes + 4096));
        EXPECT_TRUE(all_are(take_plane(kSparePlaneMaxBytes + 4096), 0)) << "too large to keep";
        give_back_plane(filled_plane(kPlane));
    }
    EXPECT_TRUE(all_are(take_plane(kPlane), 0)) << "the scope's end frees the spare";
}

}  // namespace
}  // namespace morvane::imaging
