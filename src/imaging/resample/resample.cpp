// The front door of the resampler: checks sizes and crop boxes, takes the copy shortcut, builds
// the two weight tables and runs the passes. Nothing below this file reports an error.
#include "imaging/resample/resample.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#include "imaging/resample/resample_driver.hpp"

namespace morvane::imaging {
namespace {

// Keeps byte counts small as well: 100,000,000 pixels of 4 channels are 400,000,000 bytes. The
// error texts below spell the number out, so they have to change with it.
constexpr uint64_t kMaxPixels = 100'000'000;
// More threads than this only add start-up cost, whatever the caller asks for.
constexpr uint32_t kMaxThreads = 256;
// A crop edge may overshoot the source by rounding noise (a box computed as left + (size - left)).
constexpr double kCropSlack = 1e-6;

std::string number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string box_text(const CropBox& b) {
    return "(" + number(b.left) + ", " + number(b.top) + ", " + number(b.width) + ", " + number(b.height) + ")";
}

std::expected<void, std::string> check_crop(const CropBox& box, uint32_t width, uint32_t height) {
    // Must come first: ordering comparisons with NaN are false, so the range test below would let
    // a NaN left or top through.
    if (!std::isfinite(box.left) || !std::isfinite(box.top) || !std::isfinite(box.width) ||
        !std::isfinite(box.height)) {
        return std::unexpected("crop box " + box_text(box) + " is not finite");
    }
    if (!(box.width > 0) || !(box.height > 0)) {
        return std::unexpected("crop box " + box_text(box) + " is empty");
    }
    // The slack applies to the far edges only: on a source 100 wide a right edge at 100.0000005
    // passes and 100.00001 fails, while a left of -0.0000005 is refused.
    if (box.left < 0 || box.top < 0 || box.left + box.width > width + kCropSlack ||
        box.top + box.height > height + kCropSlack) {
        return std::unexpected("crop box " + box_text(box) + " lies outside the " + size_text(width, height) +
                               " source");
    }
    return {};
}

}  // namespace

std::expected<PixelView, std::string> wrap_pixels(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                                  uint32_t channels) {
    if (channels != 1 && channels != 3 && channels != 4) {
        return std::unexpected("unsupported channel count " + std::to_string(channels) + " (1, 3 or 4)");
    }
    if (width == 0 || height == 0) return std::unexpected("source size " + size_text(width, height) + " has a zero side");
    // Widened before multiplying, since 65536 x 65536 wraps to 0 in 32 bits and would pass.
    if (uint64_t{width} * height > kMaxPixels) {
        return std::unexpected("source size " + size_text(width, height) + " exceeds 100000000 pixels");
    }
    const uint64_t expected = uint64_t{width} * height * channels;
    if (bytes.size() != expected) {
        return std::unexpected("pixel buffer holds " + std::to_string(bytes.size()) + " bytes, " +
                               size_text(width, height) + " with " + std::to_string(channels) + " channels needs " +
                               std::to_string(expected));
    }
    // The view borrows the caller's bytes, which must outlive it. resample_with relies on these
    // checks and does not repeat them for the source.
    return PixelView{bytes, width, height, channels};
}

std::expected<PixelView, std::string> wrap_rgba(const RgbaImage& image) {
    return wrap_pixels(image.pixels, image.width, image.height, 4);
}

namespace resample {

// Common route for any set of row steps: target size and crop are checked before the tables and
// the target are allocated, then a job pointing to them goes to run_resample.
std::expected<std::vector<uint8_t>, std::string> resample_with(const PixelView& source, uint32_t width,
                                                               uint32_t height, ResampleKernel kernel,
                                                               const ResizeOptions& options,
                                                               const RowPasses& passes) {
    if (width == 0 || height == 0) return std::unexpected("target size " + size_text(width, height) + " has a zero side");
    if (uint64_t{width} * height > kMaxPixels) {
        return std::unexpected("target size " + size_text(width, height) + " exceeds 100000000 pixels");
    }
    CropBox box{0, 0, double(source.width), double(source.height)};
    if (options.crop) {
        if (auto ok = check_crop(*options.crop, source.width, source.height); !ok) return std::unexpected(ok.error());
        box = *options.crop;
    }
    if (source.width == 1 && width == 1 && source.height > 1) {
        // A single column is laid out exactly like a single row: resample it as one, so that its
        // long axis runs through the horizontal pass (a call per strip, not one per 4 rows). The
        // tables and sums are the same, so are the bytes.
        ResizeOptions across = options;
        across.crop = CropBox{box.top, box.left, box.height, box.width};
        // Width and height trade places for source, target and crop alike: a 1 x 500 source
        // becomes 500 x 1. The inner call sees a source height of 1, so it cannot turn again.
        return resample_with(PixelView{source.bytes, source.height, 1, source.channels}, height, 1, kernel, across,
                             passes);
    }
    try {
        // An explicit crop is filtered even when it covers the whole source.
        if (!options.crop && width == source.width && height == source.height) {
            return std::vector<uint8_t>(source.bytes.begin(), source.bytes.end());
        }
        // The two tables are independent; for a large resize they are built side by side.
        std::expected<AxisWeights, std::string> columns, rows;
        // A request for exactly 1 thread rules out a second one. A 3840 x 2160 target adds up to
        // 6000 and is split, 1920 x 1080 gives 3000 and is not.
        const bool side_by_side = options.threads != 1 && uint64_t{width} + height >= 4096;
        run_bands(side_by_side ? 2 : 1, [&](uint32_t b) {
            // With one band, b is 0 and both tables are built in turn. With two, each band writes
            // only its own table, so no lock is needed.
            if (b == 0 || !side_by_side) columns = build_axis_weights(source.width, width, box.left, box.width, kernel);
            if (b == 1 || !side_by_side) rows = build_axis_weights(source.height, height, box.top, box.height, kernel);
        });
        if (!columns) return std::unexpected(columns.error());
        if (!rows) return std::unexpected(rows.error());

        ResampleJob job;
        // The job holds plain pointers to the source, both tables and the target, so all of them
        // must live until run_resample returns.
        job.source = source.bytes.data();
        job.source_width = source.width;
        job.source_height = source.height;
        // The channel test matters: the SIMD expansion would also weight 3-channel pixels if the
        // flag were set, and their zero fourth lane would turn all colour black.
        job.format = RowFormat{source.channels, options.premultiply_alpha && source.channels == 4};
        job.columns = &*columns;
        job.rows = &*rows;
        // 0 takes a count worked out from the job, so its sizes, format and tables are filled in
        // by now; a request for 1000 becomes 256.
        const uint32_t threads = options.threads ? std::min(options.threads, kMaxThreads) : automatic_thread_count(job);
        std::vector<uint8_t> target = allocate_target(static_cast<size_t>(uint64_t{width} * height * source.channels), threads);
        job.target = target.data();
        run_resample(job, passes, threads);
        return target;
    } catch (const std::bad_alloc&) {
        // Only bad_alloc becomes a text here; another exception leaving the block passes on to the
        // caller.
        return std::unexpected("out of memory resampling " + size_text(source.width, source.height) + " to " +
                               size_text(width, height));
    }
}

}  // namespace resample

std::expected<std::vector<uint8_t>, std::string> resample_pixels(const PixelView& source, uint32_t width,
                                                                 uint32_t height, ResampleKernel kernel,
                                                                 const ResizeOptions& options) {
    const resample::RowFormat format{source.channels, options.premultiply_alpha && source.channels == 4};
    // The steps are picked from the same format that resample_with works out again for the job, so
    // the two expressions must agree.
    return resample::resample_with(source, width, height, kernel, options, resample::best_row_passes(format));
}

std::expected<RgbaImage, std::string> resize_rgba(const RgbaImage& image, uint32_t width, uint32_t height,
                                                  ResampleKernel kernel, const ResizeOptions& options) {
    auto view = wrap_rgba(image);
    if (!view) return std::unexpected(view.error());
    auto pixels = resample_pixels(*view, width, height, kernel, options);
    if (!pixels) return std::unexpected(pixels.error());
    return RgbaImage{width, height, std::move(*pixels)};
}

std::expected<std::vector<uint8_t>, std::string> resize_plane_u8(std::span<const uint8_t> bytes, uint32_t width,
                                                                 uint32_t height, uint32_t channels,
                                                                 uint32_t target_width, uint32_t target_height,
                                                                 ResampleKernel kernel, const ResizeOptions& options) {
    // Four channels are accepted as well, and are then alpha-weighted unless the options turn that
    // off.
    auto view = wrap_pixels(bytes, width, height, channels);
    if (!view) return std::unexpected(view.error());
    return resample_pixels(*view, target_width, target_height, kernel, options);
}

}  // namespace morvane::imaging
