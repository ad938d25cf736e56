// The blend's arithmetic must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/resize_blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::mockup {
namespace {

// Halves round away from zero. The negated comparison sends NaN to 0 along with the negative
// values, and the cap at 255 comes before the cast, which is undefined for a float outside the
// byte range.
uint8_t round_to_byte(float value) {
    const float r = std::round(value);
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

}  // namespace

std::expected<imaging::RgbaImage, std::string> resize_rgba(const imaging::RgbaImage& source,
                                                           const std::optional<CropBox>& crop, uint32_t width,
                                                           uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // Checked before the copy shortcut too, so a malformed buffer is never passed on as a picture.
    auto view = imaging::wrap_rgba(source);
    if (!view) return std::unexpected("resize src view failed: " + view.error());
    if (!crop && width == source.width && height == source.height) return source;

    imaging::ResizeOptions options;
    options.premultiply_alpha = true;
    options.crop = crop;
    auto pixels = imaging::resample_pixels(*view, width, height, imaging::ResampleKernel::Lanczos3, options);
    if (!pixels) return std::unexpected("resize failed: " + pixels.error());
    // A result too short for the size is an error; a longer one is cut to the exact length below,
    // so the returned buffer matches width and height.
    if (pixels->size() < imaging::RgbaImage::byte_size(width, height)) {
        return std::unexpected(std::string("cannot construct resized RGBA buffer"));
    }
    pixels->resize(static_cast<size_t>(imaging::RgbaImage::byte_size(width, height)));
    return imaging::RgbaImage{width, height, std::move(*pixels)};
}

void composite_row(uint8_t* d, const uint8_t* s, size_t count) {
    for (size_t i = 0; i < count; ++i, d += 4, s += 4) {
        const uint8_t sa = s[3];
        if (sa == 0) continue;
        const uint8_t da = d[3];
        // An opaque source hides the destination, and a fully transparent destination contributes
        // nothing, so the source pixel is copied exactly and picks up no rounding error.
        if (sa == 255 || da == 0) {
            std::memcpy(d, s, 4);
            continue;
        }
        const float as = float(sa) / 255.0f;
        const float ad = float(da) / 255.0f;
        // Weight left to the destination after the source has covered it. Source alpha 128 over an
        // opaque pixel gives as = 0.502, t = 0.498 and out = 1, so a channel of 100 over 200
        // becomes 150.
        const float t = ad * (1.0f - as);
        const float out = as + t;
        if (out <= 0.000001f) {
            std::memset(d, 0, 4);
            continue;
        }
        for (int c = 0; c < 3; ++c) d[c] = round_to_byte((float(d[c]) * t + float(s[c]) * as) / out);
        d[3] = round_to_byte(out * 255.0f);
    }
}

void composite_over(imaging::RgbaImage& destination, const imaging::RgbaImage& source, int32_t x, int32_t y) {
    if (destination.pixels.size() < imaging::RgbaImage::byte_size(destination.width, destination.height) ||
        source.pixels.size() < imaging::RgbaImage::byte_size(source.width, source.height)) {
        return;
    }
    // The overlap is worked out in 64 bits because x plus the source width can pass the int32
    // range. With x = -10, a source 50 wide and a destination 30 wide, columns 0 to 29 are written
    // from source columns 10 to 39.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + source.width, destination.width);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + source.height, destination.height);
    if (x0 >= x1 || y0 >= y1) return;

    // Rows are independent: a large picture is laid down in bands side by side.
    const size_t min_rows = std::max<size_t>(1, (size_t{1} << 17) / size_t(x1 - x0));
    // A band gets a minimum of about 131072 pixels, which is 131 rows at an overlap 1000 wide, so
    // small pictures are not split into tiny jobs.
    imaging::run_in_parts(size_t(y1 - y0), imaging::compute_threads(), min_rows, [&](size_t begin, size_t end) {
        for (int64_t dy = y0 + int64_t(begin); dy < y0 + int64_t(end); ++dy) {
            uint8_t* d = destination.pixels.data() + (uint64_t(dy) * destination.width + uint64_t(x0)) * 4;
            const uint8_t* s = source.pixels.data() + (uint64_t(dy - y) * source.width + uint64_t(x0 - x)) * 4;
            composite_row(d, s, size_t(x1 - x0));
        }
    });
}

}  // namespace morvane::mockup
