// Pre- and post-processing around the segmentation model. Whatever the image size, the model
// works at 1024 x 1024: the image is squeezed to it (aspect ratio not kept), the mask stretched back.
#include "remove_bg/segmentation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/resample/resample.hpp"
#include "inference/tensor.hpp"

namespace morvane::remove_bg {

namespace {

// Turns an RGBA image into a cut-out around one run of the segmentation model.
// `predict_remove_bg_mask` drives the first half: `prepare_remove_bg_rgb` makes the square RGB
// picture, `fill_remove_bg_tensor` normalises it into planar floats, and after the run
// `sigmoid_to_alpha` and `resize_mask_to_source` turn logits into a mask of the image's size.
// `run_remove_bg_model` then multiplies that mask into the image's own alpha, in a new picture or
// in place. Failures travel back as one-line texts, and the composition starts only after a mask
// was obtained.
constexpr size_t kModelPixels = size_t(kModelSide) * kModelSide;

// ImageNet mean and the reciprocal of its deviation, per channel, in single precision.
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kInvDeviation = {1.0f / 0.229f, 1.0f / 0.224f, 1.0f / 0.225f};
// Pins the single-precision quotients at compile time: a change to a deviation, or a different
// rounding, stops the build instead of shifting the model's input.
static_assert(kInvDeviation[0] == 4.366812f && kInvDeviation[1] == 4.4642854f && kInvDeviation[2] == 4.4444447f);
constexpr float kByteToUnit = 0.003921569f;

// Stops at the first pixel whose alpha is not 255; an opaque image is scanned to its end, and an
// empty one counts as opaque.
bool any_transparent(const imaging::RgbaImage& image) {
    const uint8_t* p = image.pixels.data();
    const size_t n = image.pixels.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        if (p[4 * i + 3] != 255) return true;
    }
    return false;
}

/// The 256 input values of each channel, the same floats the formula gives byte by byte.
struct NormalisationTable {
    std::array<std::array<float, 256>, 3> value;
    NormalisationTable() {
        // For channel 0, byte 0 becomes (0 - 0.485) x 4.366812, about -2.118, and byte 255 becomes
        // about (1 - 0.485) x 4.366812, or 2.249.
        for (size_t c = 0; c < 3; ++c)
            for (int b = 0; b < 256; ++b) value[c][size_t(b)] = (float(b) * kByteToUnit - kMean[c]) * kInvDeviation[c];
    }
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> prepare_remove_bg_rgb(const imaging::RgbaImage& image) {
    const auto drop_alpha = [](std::span<const uint8_t> rgba) {
        const size_t n = rgba.size() / 4;
        std::vector<uint8_t> rgb(n * 3);
        for (size_t i = 0; i < n; ++i) {
            rgb[3 * i] = rgba[4 * i];
            rgb[3 * i + 1] = rgba[4 * i + 1];
            rgb[3 * i + 2] = rgba[4 * i + 2];
        }
        return rgb;
    };
    const bool square = image.width == kModelSide && image.height == kModelSide;
    if (!any_transparent(image)) {
        if (square) return drop_alpha(image.pixels);
        // Opaque: the four channels are filtered independently (no alpha weighting), so squeezing
        // RGBA and then dropping alpha gives the bytes that dropping alpha first would, without
        // copying the whole picture first.
        auto view = imaging::wrap_pixels(image.pixels, image.width, image.height, 4);
        if (!view) return std::unexpected("input buffer error: " + view.error());
        imaging::ResizeOptions independent;
        independent.premultiply_alpha = false;
        auto squeezed =
            imaging::resample_pixels(*view, kModelSide, kModelSide, imaging::ResampleKernel::Bilinear, independent);
        if (!squeezed) return std::unexpected("input resize failed: " + squeezed.error());
        return drop_alpha(*squeezed);
    }
    // Flattening comes before the resize, so colours hidden under transparent pixels are not
    // blended into their visible neighbours. The result has three channels, which is why the view
    // below is made with 3 and not 4.
    std::vector<uint8_t> rgb = imaging::flatten_onto_white(image).pixels;
    if (square) return rgb;
    auto view = imaging::wrap_pixels(rgb, image.width, image.height, 3);
    if (!view) return std::unexpected("input buffer error: " + view.error());
    auto squeezed = imaging::resample_pixels(*view, kModelSide, kModelSide, imaging::ResampleKernel::Bilinear);
    if (!squeezed) return std::unexpected("input resize failed: " + squeezed.error());
    return std::move(*squeezed);
}

bool fill_remove_bg_tensor(std::span<const uint8_t> rgb, std::span<float> tensor) {
    // Both lengths are tested before the first write because the loop below has no bounds checks.
    // Longer spans pass, and what lies beyond 3 x 1024 x 1024 is neither read nor written.
    if (rgb.size() < 3 * kModelPixels || tensor.size() < 3 * kModelPixels) return false;
    // Built on the first call that gets here; the language makes that initialisation safe between
    // threads, and the table is only read afterwards.
    static const NormalisationTable table;
    // Interleaved bytes become three consecutive planes of 1,048,576 floats: the red of pixel i
    // lands at i, its green at 1,048,576 + i and its blue at 2,097,152 + i.
    float* r = tensor.data();
    float* g = r + kModelPixels;
    float* b = g + kModelPixels;
    const uint8_t* p = rgb.data();
    for (size_t i = 0; i < kModelPixels; ++i) {
        r[i] = table.value[0][p[3 * i]];
        g[i] = table.value[1][p[3 * i + 1]];
        b[i] = table.value[2][p[3 * i + 2]];
    }
    return true;
}

std::vector<uint8_t> sigmoid_to_alpha(std::span<const float> logits) {
    // The zero fill matters: a not-a-number logit is skipped below and keeps this 0.
    std::vector<uint8_t> alpha(logits.size());
    imaging::run_in_parts(logits.size(), imaging::pass_threads(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float x = logits[i];
            if (std::isnan(x)) continue;  // stays 0: no estimate counts as background
            // A very negative logit makes the exponential infinite, and 1 / infinity is 0, so it
            // ends as alpha 0 without a special case.
            float s = 1.0f / (1.0f + std::exp(-x));
            if (s > 1.0f) s = 1.0f;
            const float scaled = s * 255.0f + 0.5f;
            // The cast truncates, so the 0.5 added above does the rounding: logit 0 gives s = 0.5,
            // scaled = 128.0 and alpha 128.
            alpha[i] = scaled >= 255.0f ? uint8_t{255} : scaled > 0.0f ? uint8_t(scaled) : uint8_t{0};
        }
    });
    return alpha;
}

std::expected<std::vector<uint8_t>, std::string> resize_mask_to_source(std::span<const uint8_t> mask, uint32_t width,
                                                                       uint32_t height) {
    // The view is made before the shortcut for equal sizes, so a mask it refuses is reported even
    // when no resize is needed.
    auto view = imaging::wrap_pixels(mask, kModelSide, kModelSide, 1);
    if (!view) return std::unexpected("alpha mask buffer error: " + view.error());
    if (width == kModelSide && height == kModelSide) return std::vector<uint8_t>(mask.begin(), mask.end());
    auto stretched = imaging::resample_pixels(*view, width, height, imaging::ResampleKernel::Bilinear);
    if (!stretched) return std::unexpected("alpha mask resize failed: " + stretched.error());
    return std::move(*stretched);
}

namespace {

/// The cut-out rule for n pixels from `src` into `dst`, which may be the same buffer. Without
/// branches: (d + 127) / 255 is 0 exactly when d < 128, and such a pixel becomes all zero.
void compose_pixels(const uint8_t* src, const uint8_t* mask, size_t n, uint8_t* dst) {
    // Bound by memory bandwidth on large pictures: a few threads go further than one.
    imaging::run_in_parts(n, imaging::pass_threads(), 1 << 18, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // The product is at most 255 x 255 = 65025, so it needs more than 8 bits. Source alpha
            // 200 under mask 128 gives d = 25600 and (25600 + 127) / 255 = 100; d = 127 gives 0
            // and d = 128 gives 1.
            const uint32_t d = uint32_t(src[4 * i + 3]) * mask[i];
            const uint32_t alpha = (d + 127) / 255;
            const uint8_t keep = alpha != 0 ? 0xFF : 0x00;
            // With `dst` equal to `src` this still works: the source alpha was read into `d`
            // before anything is written, and each colour byte depends only on itself and `keep`.
            dst[4 * i] = src[4 * i] & keep;
            dst[4 * i + 1] = src[4 * i + 1] & keep;
            dst[4 * i + 2] = src[4 * i + 2] & keep;
            dst[4 * i + 3] = uint8_t(alpha);
        }
    });
}

}  // namespace

imaging::RgbaImage compose_cutout(const imaging::RgbaImage& image, std::span<const uint8_t> mask) {
    // The new buffer starts zeroed, so pixels a short mask does not reach stay fully transparent.
    imaging::RgbaImage out{image.width, image.height, std::vector<uint8_t>(image.pixels.size())};
    compose_pixels(image.pixels.data(), mask.data(), std::min(image.pixels.size() / 4, mask.size()), out.pixels.data());
    return out;
}

void compose_cutout_in_place(imaging::RgbaImage& image, std::span<const uint8_t> mask) {
    const size_t n = image.pixels.size() / 4;
    const size_t covered = std::min(n, mask.size());
    compose_pixels(image.pixels.data(), mask.data(), covered, image.pixels.data());
    // Clears what a short mask did not cover, giving the same result as the zeroed buffer in
    // `compose_cutout`; otherwise those pixels would keep their original colour and alpha.
    std::fill(image.pixels.begin() + std::ptrdiff_t(4 * covered), image.pixels.end(), uint8_t{0});
}

std::expected<std::vector<uint8_t>, std::string> predict_remove_bg_mask(const inference::Session& session,
                                                                       const imaging::RgbaImage& image) {
    if (auto view = imaging::wrap_rgba(image); !view) return std::unexpected("input buffer error: " + view.error());
    try {
        auto rgb = prepare_remove_bg_rgb(image);
        if (!rgb) return std::unexpected(rgb.error());
        std::vector<float> input(3 * kModelPixels);
        if (!fill_remove_bg_tensor(*rgb, input)) return std::unexpected("failed creating input tensor: the input is not 1024x1024");
        // The tensor values are already in `input`, so these 3 MiB of RGB can go before the model
        // runs. `clear` alone would keep the capacity.
        rgb->clear();
        rgb->shrink_to_fit();
        const int64_t shape[] = {1, 3, kModelSide, kModelSide};
        auto tensor = session.first_input_tensor(input, shape);
        if (!tensor) return std::unexpected("failed creating input tensor: " + tensor.error());

        auto outputs = session.run_first_input(**tensor);
        if (!outputs) return std::unexpected("AI inference failed: " + outputs.error());
        if (outputs->empty()) return std::unexpected("failed reading AI output tensor: the model gave no output");
        auto view = inference::read_float_tensor(*outputs->front().value);
        if (!view) return std::unexpected("failed reading AI output tensor: " + view.error());
        const std::vector<int64_t>& dims = view->shape;
        // The rank is tested first because the tests after it index `dims[1]` to `dims[3]`. The
        // value count is tested too, since `first(kModelPixels)` below requires that many.
        if (dims.size() != 4 || dims[1] != 1 || dims[2] != kModelSide || dims[3] != kModelSide ||
            view->values.size() < kModelPixels) {
            return std::unexpected("unexpected model output shape " + inference::format_shape(dims) +
                                   " (expected [1, 1, " + std::to_string(kModelSide) + ", " +
                                   std::to_string(kModelSide) + "])");
        }
        // Not-a-number would read as background everywhere: an empty cut-out passed off as a result.
        if (!inference::all_finite(view->values.first(kModelPixels))) {
            return std::unexpected("the model returned invalid values");
        }
        // Infinite and not-a-number logits were refused above, so the not-a-number branch of
        // `sigmoid_to_alpha` is not taken from here.
        const std::vector<uint8_t> mask = sigmoid_to_alpha(view->values.first(kModelPixels));
        return resize_mask_to_source(mask, image.width, image.height);
    } catch (const std::bad_alloc&) {
        return std::unexpected("not enough memory to cut out a " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " image");
    }
}

std::expected<imaging::RgbaImage, std::string> run_remove_bg_model(const inference::Session& session,
                                                                   const imaging::RgbaImage& image) {
    auto mask = predict_remove_bg_mask(session, image);
    if (!mask) return std::unexpected(mask.error());
    // The handler inside `predict_remove_bg_mask` no longer applies once it has returned, so the
    // full-size picture allocated here needs its own.
    try {
        return compose_cutout(image, *mask);
    } catch (const std::bad_alloc&) {
        return std::unexpected("not enough memory to cut out a " + std::to_string(image.width) + "x" +
                               std::to_string(image.height) + " image");
    }
}

std::expected<imaging::RgbaImage, std::string> run_remove_bg_model(const inference::Session& session,
                                                                   imaging::RgbaImage&& image) {
    auto mask = predict_remove_bg_mask(session, image);
    if (!mask) return std::unexpected(mask.error());
    // No second picture is allocated here. From this point the original pixels are gone, so
    // nothing after it may still need them.
    compose_cutout_in_place(image, *mask);
    return std::move(image);
}

}  // namespace morvane::remove_bg
