// Saving and clipboard jobs over compose_stitch.
#include "stitch/stitch_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/unique_fd.hpp"
#include "imaging/source_file.hpp"
#include "stitch/stitch_compose.hpp"

namespace morvane::stitch {
namespace {

using imaging::OutputFormat;

// Turns a stitch request into encoded bytes and writes them either to the requested output path or
// to a fresh PNG in a clipboard folder. A JPEG save whose slots cover no more pixels than the
// canvas is encoded in bands without building the canvas; the other saves and the clipboard job
// compose the whole canvas first. In both jobs checking, composing and encoding finish before the
// output is written, so a slot that fails leaves no file behind. Clipboard jobs share this
// process-wide counter, which keeps their file names apart.
std::atomic<uint64_t> clipboard_file_counter{0};

/// The canvas flattened onto the background, in row bands on a few threads: on a large canvas the
/// single pass is a noticeable part of the JPEG path.
imaging::RgbImage flatten_canvas(const StitchComposition& composition) {
    const imaging::RgbaImage& canvas = composition.canvas;
    imaging::RgbImage flat{canvas.width, canvas.height,
                           std::vector<uint8_t>(imaging::RgbImage::byte_size(canvas.width, canvas.height))};
    const uint64_t rgba_row = uint64_t{canvas.width} * 4, rgb_row = uint64_t{canvas.width} * 3;
    // Each part reads and writes only its own rows, so the bands need no lock. For a canvas 1000
    // wide, a band beginning at row 256 reads from byte 1,024,000 of the RGBA pixels and lands at
    // byte 768,000 of the RGB ones.
    imaging::run_in_parts(canvas.height, imaging::pass_threads(), 256, [&](size_t begin, size_t end) {
        const auto rows = std::span<const uint8_t>(canvas.pixels).subspan(begin * rgba_row, (end - begin) * rgba_row);
        const imaging::RgbImage band =
            imaging::flatten_rgba_to_rgb(canvas.width, uint32_t(end - begin), rows, composition.background);
        std::memcpy(flat.pixels.data() + begin * rgb_row, band.pixels.data(), band.pixels.size());
    });
    return flat;
}

/// Encodes (and releases) the canvas.
std::expected<std::vector<uint8_t>, std::string> encode_canvas(StitchComposition& composition, OutputFormat format,
                                                               uint8_t quality) {
    switch (format) {
        case OutputFormat::Jpeg: {
            const imaging::RgbImage flat = flatten_canvas(composition);
            // The flat copy holds all the encoder needs, so dropping the RGBA canvas here keeps
            // both from staying in memory during the encode. Its width and height are reset too,
            // so later code must take the size from the request.
            composition.canvas = {};
            return imaging::encode_jpeg(flat, quality);
        }
        case OutputFormat::Png: return imaging::encode_png(composition.canvas);
        case OutputFormat::Webp: return imaging::encode_webp(composition.canvas, quality);
    }
    return imaging::encode_png(composition.canvas);
}

struct EncodedStitch {
    std::vector<uint8_t> bytes;
    std::vector<imaging::ConversionWarning> warnings;
};

/// The JPEG of the composition without its canvas: the slots' pictures are made first, then the
/// encoder draws the canvas rows band by band as it takes them (on several threads), and the
/// pictures are released before the scans are coded. The canvas is opaque, so the RGBA rows are
/// their own flattening.
std::expected<EncodedStitch, std::string> encode_jpeg_in_bands(const StitchRequest& request, uint8_t quality) {
    auto prepared = prepare_stitch(request.canvas_width, request.canvas_height, request.background,
                                   request.transparent_background, OutputFormat::Jpeg, request.slots);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // A reference, not a copy: the release callback below empties this same object through
    // `prepared`. Rows drawn after that would show bare background, so the release has to follow
    // the last drawn band. The swap gives the storage back, which clear() need not do, and leaves
    // the warnings for the return.
    const StitchPictures& pictures = *prepared;
    auto bytes = imaging::encode_jpeg_rows(
        request.canvas_width, request.canvas_height,
        [&pictures](uint32_t y, uint32_t n, uint8_t* strip) { draw_canvas_rows(pictures, y, n, strip); }, quality,
        [&prepared] { std::vector<PlacedPicture>().swap(prepared->pictures); });
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return EncodedStitch{std::move(*bytes), std::move(prepared->warnings)};
}

/// Writes `bytes` to a new file at `path`; a failed write removes what it left.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // O_EXCL makes the open fail when the path already exists. That failure returns before the
    // removal below, so a file made by someone else is neither overwritten nor deleted.
    imaging::output::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(imaging::output::last_error().message());
    std::error_code error = imaging::output::write_all(fd.get(), bytes);
    // Some file systems report a failed write only on close, so its result counts as part of the
    // write. An earlier write error is kept and not replaced.
    if (!error) error = fd.close();
    if (error) {
        // The removal gets its own error variable so that the message returned still names the
        // write failure.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected(error.message());
    }
    return {};
}

}  // namespace

int64_t system_clock_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A system clock set before 1970 gives a negative count, which becomes 0.
    return ms > 0 ? ms : 0;
}

std::expected<StitchResult, std::string> stitch_images_job(const StitchRequest& request) {
    const imaging::Stopwatch clock;
    const std::filesystem::path output(request.output);
    // Checked before any slot is read, and regardless of `request.overwrite`: that flag never
    // permits replacing one of the sources.
    for (const StitchSlot& slot : request.slots)
        if (imaging::same_file_path(std::filesystem::path(slot.input), output))
            return std::unexpected(std::string("output path must not overwrite a source image"));

    // A quality of 5 becomes 10 and 120 becomes 100; the clamped value is both encoded with and
    // reported.
    const uint8_t quality = std::clamp<uint8_t>(request.quality, 10, 100);
    std::vector<imaging::ConversionWarning> warnings;
    std::expected<std::vector<uint8_t>, std::string> bytes;
    // Two 500x1000 slots on a 1000x1000 canvas add up to 1,000,000 pixels and go in bands; two
    // full-size overlapping slots add up to 2,000,000 and are composed. The layout is not yet
    // checked here, but both routes check it first: an empty slot list sums to 0 and is then
    // rejected by prepare_stitch or compose_stitch.
    if (request.format == OutputFormat::Jpeg &&
        pictures_fit_canvas(request.canvas_width, request.canvas_height, request.slots)) {
        auto encoded = encode_jpeg_in_bands(request, quality);
        if (!encoded) return std::unexpected(std::move(encoded.error()));
        warnings = std::move(encoded->warnings);
        bytes = std::move(encoded->bytes);
    } else {
        auto composition = compose_stitch(request.canvas_width, request.canvas_height, request.background,
                                          request.transparent_background, request.format, request.slots);
        if (!composition) return std::unexpected(std::move(composition.error()));
        bytes = encode_canvas(*composition, request.format, quality);
        // The canvas is no longer needed while the file is written.
        composition->canvas = {};
        warnings = std::move(composition->warnings);
    }
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto written = imaging::unique_output_path(output, *bytes, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));

    StitchResult result;
    // The path reported is the one handed back by the write, not the one requested.
    result.output = written->string();
    result.format = request.format;
    result.width = request.canvas_width;
    result.height = request.canvas_height;
    result.bytes_out = bytes->size();
    result.slot_count = request.slots.size();
    const bool png = request.format == OutputFormat::Png;
    // Quality stays unset for PNG, where the setting has no effect.
    if (!png) result.quality = quality;
    result.lossless = png;
    result.warnings = std::move(warnings);
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

std::expected<StitchClipboardFile, std::string> stitch_copy_job(const std::filesystem::path& folder,
                                                                const StitchClipboardRequest& request,
                                                                const MillisecondClock& clock) {
    const imaging::Stopwatch stopwatch;
    auto composition = compose_stitch(request.canvas_width, request.canvas_height, request.background,
                                      request.transparent_background, OutputFormat::Png, request.slots);
    if (!composition) return std::unexpected(std::move(composition.error()));
    auto bytes = imaging::encode_png(composition->canvas);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    composition->canvas = {};

    std::error_code error;
    // An existing folder is not an error. Creating it only after the encode means a failed
    // composition leaves no new folder.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("cannot create stitch clipboard cache directory: " + error.message());
    // An empty `clock` falls back to the system time; a negative value from a supplied one is
    // raised to 0, keeping a minus sign out of the file name.
    const int64_t ms = std::max<int64_t>(clock ? clock() : system_clock_ms(), 0);
    // Relaxed order is enough, as only the uniqueness of the number matters and no other data is
    // published through it. Two copies in millisecond 5000 could become stitch-5000-1.png and
    // stitch-5000-2.png. The count restarts with the process, so a name left from an earlier run
    // can recur; the exclusive open then reports an error.
    const uint64_t n = clipboard_file_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::filesystem::path file = folder / ("stitch-" + std::to_string(ms) + "-" + std::to_string(n) + ".png");
    if (auto wrote = write_new_file(file, *bytes); !wrote)
        return std::unexpected("cannot write clipboard PNG: " + wrote.error());

    StitchClipboardFile made;
    made.file = file;
    made.result.width = request.canvas_width;
    made.result.height = request.canvas_height;
    made.result.slot_count = request.slots.size();
    made.result.elapsed_ms = stopwatch.elapsed_ms();
    return made;
}

}  // namespace morvane::stitch
