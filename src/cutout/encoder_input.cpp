// The picture goes to the resampler without a copy when it is opaque: four channels resample
// lane by lane, so the alpha lane is simply not read afterwards. Only a picture with transparency
// is flattened first, in parallel, into one RGB copy.
#include "cutout/encoder_input.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/uninit_vector.hpp"
#include "imaging/request_background.hpp"
#include "imaging/resample/resample.hpp"

namespace morvane::cutout {
namespace {

constexpr size_t kPlane = size_t{kSamInputSide} * kSamInputSide;

// Each plane's value for every byte, with exactly the single-precision factors the encoder was
// trained with: a lookup gives the same floats as the arithmetic.
using PlaneTables = std::array<std::array<float, 256>, 3>;

const PlaneTables& plane_tables() {
    static const PlaneTables tables = [] {
        constexpr float kScale = 0.003921569f;
        constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
        constexpr float kFactor[3] = {4.366812f, 4.4642854f, 4.4444447f};
        PlaneTables t{};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) t[c][v] = (static_cast<float>(v) * kScale - kMean[c]) * kFactor[c];
        return t;
    }();
    return tables;
}

// 1024 x 1024 pixels of `Channels` bytes (3 or 4; a fourth is skipped) -> the three planes, in
// bands of rows on a few threads (the pass is bound by memory bandwidth).
template <size_t Channels>
void normalise(const uint8_t* pixels, float* planes) {
    const PlaneTables& t = plane_tables();
    imaging::run_in_parts(kSamInputSide, imaging::pass_threads(), 64, [&](size_t row_begin, size_t row_end) {
        const size_t end = row_end * kSamInputSide;
        float* r = planes;
        float* g = planes + kPlane;
        float* b = planes + 2 * kPlane;
        for (size_t i = row_begin * kSamInputSide; i < end; ++i) {
            const uint8_t* p = pixels + i * Channels;
            r[i] = t[0][p[0]];
            g[i] = t[1][p[1]];
            b[i] = t[2][p[2]];
        }
    });
}

std::string size_text(const imaging::RgbaImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

}  // namespace

std::expected<std::vector<float>, std::string> sam_encoder_input(const imaging::RgbaImage& image) {
    auto view = imaging::wrap_rgba(image);
    if (!view) return std::unexpected("input buffer error: " + view.error());
    const bool stretch = image.width != kSamInputSide || image.height != kSamInputSide;
    try {
        // The colour the encoder sees: the picture's own bytes when every pixel is opaque, else
        // the picture flattened onto white.
        imaging::UninitVector<uint8_t> flattened;
        imaging::PixelView colour = *view;
        if (imaging::has_translucent_pixel(image.pixels)) {
            imaging::resize_huge(flattened, static_cast<size_t>(imaging::RgbImage::byte_size(image.width, image.height)));
            const uint8_t* src = image.pixels.data();
            uint8_t* dst = flattened.data();
            // Bound by arithmetic (three divisions a pixel), so every processor helps.
            imaging::run_in_parts(image.pixels.size() / 4, imaging::compute_threads(), size_t{1} << 16,
                                  [&](size_t begin, size_t end) {
                                      imaging::flatten_rgba_pixels(src + begin * 4, dst + begin * 3, end - begin,
                                                                   imaging::kWhite);
                                  });
            auto wrapped = imaging::wrap_pixels(std::span<const uint8_t>(flattened.data(), flattened.size()),
                                                image.width, image.height, 3);
            if (!wrapped) return std::unexpected("input buffer error: " + wrapped.error());
            colour = *wrapped;
        }

        std::vector<uint8_t> resized;
        const uint8_t* square = colour.bytes.data();
        if (stretch) {
            imaging::ResizeOptions options;
            options.premultiply_alpha = false;  // alpha is all 255 here, or already flattened away
            auto out = imaging::resample_pixels(colour, kSamInputSide, kSamInputSide, imaging::ResampleKernel::Bilinear,
                                                options);
            if (!out) return std::unexpected("input resize failed: " + out.error());
            resized = std::move(*out);
            square = resized.data();
        }

        std::vector<float> planes;
        imaging::resize_huge(planes, 3 * kPlane);
        if (colour.channels == 4) {
            normalise<4>(square, planes.data());
        } else {
            normalise<3>(square, planes.data());
        }
        return planes;
    } catch (const std::bad_alloc&) {
        return std::unexpected("input resize failed: out of memory preparing the " + size_text(image) + " image");
    }
}

}  // namespace morvane::cutout
