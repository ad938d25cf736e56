// Resizing of 8-bit images by separable convolution: one kernel for shrinking and enlarging,
// optional alpha weighting, fractional source crops. Every tool that scales pixels comes through here.
//
// Shared rules:
// - Pixels are interleaved 8-bit channels, rows top to bottom with no padding: 1 (grey, mask),
//   3 (RGB) or 4 (RGBA, straight alpha) channels. Sources and targets hold at most
//   100,000,000 pixels; index arithmetic is 64-bit throughout.
// - Sampling is pixel-centred: output pixel i of n covers source span [left + i*w/n, left + (i+1)*w/n)
//   of the crop (left, w), and the kernel is centred on that span's middle.
// - When shrinking, the kernel is stretched by the reduction factor (an area filter); when
//   enlarging it is used as it is. The same kernel serves both directions.
// - Taps beyond the image edge read the edge pixel (clamped edges), also when a crop box sits
//   near the edge. Taps outside the crop box but inside the image read the real neighbours.
// - Results are rounded to nearest and clamped to 0..255 (ringing of the cubic and Lanczos kernels
//   cannot wrap).
// - The result depends only on the arguments: not on the thread count, nor on the SIMD target.
// - A call may start threads of its own (ResizeOptions::threads) and keeps no state: any number
//   of calls may run at once.
// - Failures come back as a text (the cause); callers put their own prefix before it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

enum class ResampleKernel {
    Nearest,     ///< the source pixel under the sample centre (on a border, the right or lower one);
                 ///< never averages, also when shrinking
    Bilinear,    ///< triangle, radius 1 (a triangle area filter when shrinking)
    CatmullRom,  ///< cubic B = 0, C = 0.5, radius 2
    Mitchell,    ///< cubic B = C = 1/3, radius 2
    Lanczos3,    ///< sinc windowed by sinc, radius 3
};

/// The part of the source to resample, in source pixels (64-bit floats, fractions honoured). It
/// must have a positive width and height and lie inside the source.
struct CropBox {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

struct ResizeOptions {
    /// 4 channels only (ignored otherwise), default true: colour is weighted by alpha while
    /// filtering, so fully transparent pixels lend no colour to their neighbours. A result pixel
    /// whose alpha rounds to 0 is written as (0, 0, 0, 0).
    bool premultiply_alpha = true;
    /// Default none: the whole source.
    std::optional<CropBox> crop;
    /// Worker threads, at most 256; default 0 = chosen from the work size and the processor count.
    uint32_t threads = 0;
};

/// Borrowed pixels whose size has been checked; make one with `wrap_pixels` or `wrap_rgba`.
struct PixelView {
    std::span<const uint8_t> bytes;  ///< exactly width x height x channels
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
};

/// Checks that `bytes` holds exactly width x height x channels bytes, both sides are non-zero,
/// there are 1, 3 or 4 channels and at most 100,000,000 pixels.
std::expected<PixelView, std::string> wrap_pixels(std::span<const uint8_t> bytes, uint32_t width,
                                                  uint32_t height, uint32_t channels);
std::expected<PixelView, std::string> wrap_rgba(const RgbaImage& image);

/// Resamples to exactly width x height (both non-zero, at most 100,000,000 pixels); the result has
/// the source's channel count. The same size without a crop returns a plain copy (no filtering,
/// whatever the kernel).
std::expected<std::vector<uint8_t>, std::string> resample_pixels(const PixelView& source, uint32_t width,
                                                                 uint32_t height, ResampleKernel kernel,
                                                                 const ResizeOptions& options = {});

/// `wrap_rgba` then `resample_pixels`; either step's text comes back unchanged (callers that
/// report the two differently call them one by one).
std::expected<RgbaImage, std::string> resize_rgba(const RgbaImage& image, uint32_t width, uint32_t height,
                                                  ResampleKernel kernel, const ResizeOptions& options = {});

/// `wrap_pixels` then `resample_pixels`, for 1- and 3-channel planes (masks, alpha planes, RGB).
std::expected<std::vector<uint8_t>, std::string> resize_plane_u8(std::span<const uint8_t> bytes, uint32_t width,
                                                                 uint32_t height, uint32_t channels,
                                                                 uint32_t target_width, uint32_t target_height,
                                                                 ResampleKernel kernel,
                                                                 const ResizeOptions& options = {});

}  // namespace morvane::imaging
