// Float arithmetic here must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/blur_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "mockup/resize_blend.hpp"

namespace morvane::mockup {
namespace {

uint8_t round_to_byte(float value) {
    const float r = std::round(value);
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

// One box pass along rows (running sums, edge values repeated).
void box_rows(const float* in, float* out, uint32_t width, uint32_t height, uint32_t r) {
    const float box = float(2 * r + 1);
    const int64_t last = int64_t{width} - 1;
    for (uint32_t y = 0; y < height; ++y) {
        const float* row = in + size_t(y) * width;
        float* dst = out + size_t(y) * width;
        float sum = 0;
        for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) sum += row[std::clamp<int64_t>(i, 0, last)];
        dst[0] = sum / box;
        for (int64_t x = 1; x <= last; ++x) {
            sum += row[std::min<int64_t>(x + r, last)];
            sum -= row[std::max<int64_t>(x - r - 1, 0)];
            dst[x] = sum / box;
        }
    }
}

// The same pass along columns, kept row by row: one running sum per column, so every column sees
// exactly the additions and removals of its own pass.
void box_columns(const float* in, float* out, uint32_t width, uint32_t height, uint32_t r,
                 std::vector<float>& sums) {
    const float box = float(2 * r + 1);
    const int64_t last = int64_t{height} - 1;
    sums.assign(width, 0.0f);
    for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) {
        const float* row = in + size_t(std::clamp<int64_t>(i, 0, last)) * width;
        for (uint32_t x = 0; x < width; ++x) sums[x] += row[x];
    }
    for (uint32_t x = 0; x < width; ++x) out[x] = sums[x] / box;
    for (int64_t y = 1; y <= last; ++y) {
        const float* add = in + size_t(std::min<int64_t>(y + r, last)) * width;
        const float* remove = in + size_t(std::max<int64_t>(y - r - 1, 0)) * width;
        float* dst = out + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            sums[x] += add[x];
            sums[x] -= remove[x];
            dst[x] = sums[x] / box;
        }
    }
}

}  // namespace

std::vector<float> triple_box_blur(std::span<const float> plane, uint32_t width, uint32_t height, float sigma) {
    std::vector<float> result(plane.begin(), plane.end());
    const float rounded = std::round(sigma);
    const uint32_t n = rounded > 0 ? static_cast<uint32_t>(std::min(rounded, 1.0e9f)) : 0;
    if (n == 0 || width == 0 || height == 0 || plane.size() < uint64_t{width} * height) return result;
    // A box wider than the plane only repeats edge values; the cap keeps an absurd sigma from
    // costing time in proportion to it (no caller comes near it).
    const uint32_t r = std::min(std::max(static_cast<uint32_t>(std::round(float(n) / 1.732f)), 1u),
                                std::max(width, height));

    std::vector<float> scratch(result.size());
    std::vector<float> sums;
    for (int pass = 0; pass < 3; ++pass) {
        box_rows(result.data(), scratch.data(), width, height, r);
        box_columns(scratch.data(), result.data(), width, height, r, sums);
    }
    return result;
}

void blur_opaque_image(imaging::RgbaImage& image, float sigma) {
    if (!(sigma > 0.4f) || image.width == 0 || image.height == 0) return;
    if (image.pixels.size() < imaging::RgbaImage::byte_size(image.width, image.height)) return;
    const float k = std::min(960.0f / float(std::max(image.width, image.height)), 1.0f);
    const uint32_t work_w = std::max(static_cast<uint32_t>(std::round(float(image.width) * k)), 16u);
    const uint32_t work_h = std::max(static_cast<uint32_t>(std::round(float(image.height) * k)), 16u);
    const bool resized = work_w != image.width || work_h != image.height;

    imaging::RgbaImage work;
    if (resized) {
        auto small = resize_rgba(image, std::nullopt, work_w, work_h);
        if (!small) return;
        work = std::move(*small);
    } else {
        work = image;
    }

    const size_t count = size_t(work_w) * work_h;
    const float blur_sigma = std::max(sigma * k, 1.0f);
    std::vector<float> plane(count);
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < count; ++i) plane[i] = float(work.pixels[i * 4 + size_t(c)]);
        const std::vector<float> blurred = triple_box_blur(plane, work_w, work_h, blur_sigma);
        for (size_t i = 0; i < count; ++i) work.pixels[i * 4 + size_t(c)] = round_to_byte(blurred[i]);
    }
    for (size_t i = 0; i < count; ++i) work.pixels[i * 4 + 3] = 255;

    if (!resized) {
        image = std::move(work);
        return;
    }
    if (auto back = resize_rgba(work, std::nullopt, image.width, image.height)) image = std::move(*back);
}

}  // namespace morvane::mockup
