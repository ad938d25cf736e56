/*
 * Compares two images byte by byte in one pass, gathering how many values exceed the threshold and
 * where the largest difference lies, then judges both against the limits. The size checks come
 * first so that one index is valid in both buffers, in the loop and in the failure message.
 */
#include "support/image_compare.hpp"

#include <cstdlib>
#include <sstream>

namespace morvane::testing {

::testing::AssertionResult images_match(const imaging::RgbaImage& expected, const imaging::RgbaImage& actual,
                                        CompareLimits limits) {
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                             << expected.width << "x" << expected.height;
    if (expected.pixels.size() != actual.pixels.size() ||
        expected.pixels.size() != imaging::RgbaImage::byte_size(expected.width, expected.height))
        return ::testing::AssertionFailure() << "buffer sizes " << actual.pixels.size() << " and "
                                             << expected.pixels.size() << " do not fit the image size";
    uint64_t over = 0;
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        const int d = std::abs(int(expected.pixels[i]) - int(actual.pixels[i]));
        if (d > limits.threshold) ++over;
        // The strict comparison keeps the first of several equally bad values.
        if (d > worst) worst = d, worst_at = i;
    }
    const double share = expected.pixels.empty() ? 0.0 : double(over) / double(expected.pixels.size());
    // The hard limit applies even below the threshold: threshold 3 with hard limit 0 still fails
    // on a difference of 1. With threshold 2, share 0.01 and hard limit 10, 3 of 400 values over
    // (0.0075) pass if the worst is 7.
    if (worst <= limits.hard_limit && (worst <= limits.threshold || share <= limits.allowed_share))
        return ::testing::AssertionSuccess();
    // Four bytes make a pixel: at width 10, byte 130 is pixel 32, channel 2, reported as (2, 3).
    const size_t px = worst_at / 4;
    auto rgba = [&](const imaging::RgbaImage& img) {
        std::ostringstream s;
        s << "(" << int(img.pixels[px * 4]) << "," << int(img.pixels[px * 4 + 1]) << "," << int(img.pixels[px * 4 + 2])
          << "," << int(img.pixels[px * 4 + 3]) << ")";
        return s.str();
    };
    return ::testing::AssertionFailure() << "worst difference " << worst << " at pixel (" << px % expected.width << ", "
                                         << px / expected.width << ") channel " << worst_at % 4 << ": got "
                                         << rgba(actual) << ", expected " << rgba(expected) << "; " << over
                                         << " values over " << limits.threshold << " (share " << share << ")";
}

}  // namespace morvane::testing
