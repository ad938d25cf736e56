/*
 * Turns watermark requests into written files, one at a time or as a batch. A batch first tries to
 * load one watermark picture for all its requests, then the runner's per-item callback waits at
 * the process-wide memory gate before it processes a file. Each file is read, decoded, stamped,
 * encoded and placed in that order, and the first failing step ends the item with its own message.
 * Warnings travel inside the result, so a failed item returns none.
 */
#include "watermark/watermark_jobs.hpp"

#include <filesystem>

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

using imaging::BatchTool;

namespace {

// The picture, its watermarked copy and the stamp canvas beside the encoder's own working set.
uint64_t watermark_item_bytes(const WatermarkRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        // Eight bytes a pixel come on top of the encoder's share: 96,000,000 bytes for 4000 x
        // 3000. The second figure is 64 x 2^20 = 67,108,864, whatever the header says.
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(request.format, header.has_alpha) + 8,
                                 uint64_t{64} << 20};
    });
}

}  // namespace

std::expected<WatermarkResult, std::string> watermark_image_file(const WatermarkRequest& request,
                                                                const SharedWatermarkImage& shared) {
    // Started here, so a batch item's time leaves out its wait for memory.
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    auto loaded = imaging::load_image_rgba(*source, false);
    if (!loaded) return std::unexpected(loaded.error());
    const uint32_t width = loaded->image.width, height = loaded->image.height;
    // Stamping keeps the size, so a picture too large for the format is refused before the costly
    // steps.
    if (auto ok = imaging::check_output_dimensions(request.format, width, height); !ok)
        return std::unexpected(ok.error());

    WatermarkResult result;
    result.input = request.input;
    result.source_format = loaded->header.format;
    result.format = request.format;
    // Taken now, because the buffer is emptied below and would then report 0.
    result.bytes_in = source->size();
    result.width = width;
    result.height = height;
    if (loaded->header.pages >= 2)
        result.warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(loaded->header.pages)});
    if (loaded->header.bit_depth > 8)
        result.warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(loaded->header.bit_depth)});
    // clear() alone keeps the capacity; the shrink asks for the file's bytes back before stamping
    // and encoding need memory.
    source->clear();
    source->shrink_to_fit();

    // The move selects the overload that draws in the decoded picture's own buffer. The picture is
    // spent afterwards, hence the width and height copied earlier.
    auto stamped = apply_watermark(std::move(loaded->image), request.watermark, shared);
    if (!stamped) return std::unexpected(stamped.error());
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);

    imaging::RgbColor background = imaging::kWhite;
    // Parsed whatever the format, so a malformed colour fails the item even when no transparency
    // would be flattened.
    if (request.background) {
        auto parsed = imaging::parse_hex_color(*request.background);
        if (!parsed) return std::unexpected(parsed.error());
        background = *parsed;
    }

    auto encoded = imaging::encode_for_format(request.format, *stamped, quality, background);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->flattened)
        result.warnings.push_back({ConversionWarningCode::AlphaFlattened, imaging::hex_color_text(background)});
    if (request.format == OutputFormat::Png) result.lossless = true;
    else result.quality = quality;

    // The result reports the path handed back here, which can differ from the requested one.
    auto written = imaging::unique_output_path(output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = encoded->bytes.size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

SharedWatermarkImage shared_watermark_image(std::span<const WatermarkRequest> requests) {
    if (requests.empty()) return nullptr;
    // The view points into the request's own string, so the requests must outlive it. Text
    // requests and blank paths give nullopt, which never equals a real path: one of them among
    // picture requests ends the sharing.
    const auto path_of = [](const WatermarkRequest& r) -> std::optional<std::string_view> {
        if (r.watermark.kind != WatermarkKind::Image || !r.watermark.image_path) return std::nullopt;
        const std::string_view trimmed = trim_white_space(*r.watermark.image_path);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    const auto first = path_of(requests.front());
    if (!first) return nullptr;
    // Paths are compared as text: "a.png" and "./a.png" count as different even if they name one
    // file.
    for (const WatermarkRequest& r : requests)
        if (path_of(r) != first) return nullptr;
    auto loaded = load_watermark_image(*first);
    return loaded ? std::move(*loaded) : nullptr;
}

std::size_t watermark_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::watermark); }

std::expected<std::vector<WatermarkBatchItem>, std::string> watermark_images_job(
    std::span<const WatermarkRequest> requests, const imaging::CancelFlag& cancel, const WatermarkProgress& progress,
    std::size_t workers) {
    // Loaded on the calling thread before the batch runs, and not counted by the memory gate.
    const SharedWatermarkImage shared = shared_watermark_image(requests);
    const auto& targets = imaging::warning_output_targets<WatermarkRequest, WatermarkResult>();
    return imaging::run_batch(
        // Only an item still waiting for memory when the flag is set says "cancelled": it never started.
        requests, workers, cancel, imaging::batch_failure_cancel_rule(imaging::BatchTool::watermark), targets,
        [&](const WatermarkRequest& request) -> std::expected<WatermarkResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit =
                imaging::MemoryGate::process().admit(watermark_item_bytes(request), cancel);
            if (!permit) return std::unexpected(std::string("cancelled"));
            return watermark_image_file(request, shared);
        },
        [&progress](const WatermarkBatchItem& item) {
            // Calling an empty std::function throws, so a batch without a progress callback needs
            // this test.
            if (progress) progress(item);
        });
}

}  // namespace morvane::watermark
