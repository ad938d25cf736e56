#include "watermark/watermark_jobs.hpp"

#include <cstdio>
#include <filesystem>

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

using imaging::BatchTool;

namespace {

std::string hex_text(imaging::RgbColor c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

bool any_translucent(std::span<const uint8_t> rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

// The picture, its watermarked copy and the stamp canvas beside the encoder's own working set.
uint64_t watermark_item_bytes(const WatermarkRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(request.format, header.has_alpha) + 8,
                                 uint64_t{64} << 20};
    });
}

}  // namespace

std::expected<WatermarkResult, std::string> watermark_image_file(const WatermarkRequest& request,
                                                                const SharedWatermarkImage& shared) {
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());

    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    auto loaded = imaging::load_image_rgba(*source, false);
    if (!loaded) return std::unexpected(loaded.error());
    const uint32_t width = loaded->image.width, height = loaded->image.height;
    if (auto ok = imaging::check_output_dimensions(request.format, width, height); !ok)
        return std::unexpected(ok.error());

    WatermarkResult result;
    result.input = request.input;
    result.source_format = loaded->header.format;
    result.format = request.format;
    result.bytes_in = source->size();
    result.width = width;
    result.height = height;
    if (loaded->header.pages >= 2)
        result.warnings.push_back({ConversionWarningCode::MultiPage, std::to_string(loaded->header.pages)});
    if (loaded->header.bit_depth > 8)
        result.warnings.push_back({ConversionWarningCode::BitDepth, std::to_string(loaded->header.bit_depth)});
    source->clear();
    source->shrink_to_fit();

    auto stamped = apply_watermark(loaded->image, request.watermark, shared);
    if (!stamped) return std::unexpected(stamped.error());
    loaded->image = {};
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);

    imaging::RgbColor background = imaging::kWhite;
    if (request.background) {
        auto parsed = imaging::parse_hex_color(*request.background);
        if (!parsed) return std::unexpected(parsed.error());
        background = *parsed;
    }

    std::expected<std::vector<uint8_t>, std::string> bytes;
    switch (request.format) {
        case OutputFormat::Jpeg:
            if (any_translucent(stamped->pixels))
                result.warnings.push_back({ConversionWarningCode::AlphaFlattened, hex_text(background)});
            bytes = imaging::encode_jpeg(imaging::flatten_onto_color(*stamped, background), quality);
            result.quality = quality;
            break;
        case OutputFormat::Png:
            bytes = imaging::encode_png(*stamped);
            result.lossless = true;
            break;
        case OutputFormat::Webp:
            bytes = imaging::encode_webp(*stamped, quality);
            result.quality = quality;
            break;
    }
    if (!bytes) return std::unexpected(bytes.error());

    auto written = imaging::unique_output_path(output, *bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = bytes->size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

SharedWatermarkImage shared_watermark_image(std::span<const WatermarkRequest> requests) {
    if (requests.empty()) return nullptr;
    const auto path_of = [](const WatermarkRequest& r) -> std::optional<std::string_view> {
        if (r.watermark.kind != WatermarkKind::Image || !r.watermark.image_path) return std::nullopt;
        const std::string_view trimmed = trim_white_space(*r.watermark.image_path);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    const auto first = path_of(requests.front());
    if (!first) return nullptr;
    for (const WatermarkRequest& r : requests)
        if (path_of(r) != first) return nullptr;
    auto loaded = load_watermark_image(*first);
    return loaded ? std::move(*loaded) : nullptr;
}

std::size_t watermark_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::watermark); }

std::expected<std::vector<WatermarkBatchItem>, std::string> watermark_images_job(
    std::span<const WatermarkRequest> requests, const imaging::CancelFlag& cancel, const WatermarkProgress& progress,
    std::size_t workers) {
    const SharedWatermarkImage shared = shared_watermark_image(requests);
    return imaging::run_batch(
        // Only an item still waiting for memory when the flag is set says "cancelled": it never started.
        requests, workers, cancel, imaging::batch_failure_cancel_rule(imaging::BatchTool::watermark),
        [&](const WatermarkRequest& request) -> std::expected<WatermarkResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit =
                imaging::MemoryGate::process().admit(watermark_item_bytes(request), cancel);
            if (!permit) return std::unexpected(std::string("cancelled"));
            return watermark_image_file(request, shared);
        },
        [&progress](const WatermarkBatchItem& item) {
            if (progress) progress(item);
        });
}

}  // namespace morvane::watermark
