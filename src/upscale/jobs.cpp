// The upscale batch walks its requests on the calling thread: guard, read, decode, limits, the
// engine under the session lock, encode, place. Events are sent as the work goes, but an item's end
// waits for the next item writing its file, which may replace what it wrote.
#include "upscale/jobs.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "imaging/batch/batch_order.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/output_precheck.hpp"
#include "imaging/source_file.hpp"
#include "upscale/upscale_memory.hpp"

namespace morvane::upscale {

namespace {

// Turns a list of requests into upscaled image files and a reply with one item per request, and
// offers the engine step and the encoding for use on images in memory. upscale_images_job hands
// each request to upscale_item, which answers a result or a message, and sorts that into done,
// cancelled or error. Each item then goes through BatchEnds, whose callback sends the end event
// and stores the item. The engine is reached inside the callback given to with_session, and
// running events go through send, which ignores a missing sink.
void send(const UpscaleProgressSink& emit, UpscaleProgress progress) {
    if (!emit) return;
    try {
        emit(progress);
    } catch (...) {
        // A lost event does not stop the batch.
    }
}

UpscaleProgress ended(uint64_t index, const std::string& input, ItemPhase phase) {
    return UpscaleProgress{index, input, phase, 0, 0, 0.0, std::nullopt, std::nullopt};
}

/// The event of an item's end: "done" with its outcome, "cancelled" or "error".
UpscaleProgress end_event(const UpscaleBatchItem& item) {
    // The outcome is tested first: an item that has one is reported as done, whatever its other
    // fields hold.
    if (item.outcome) {
        return UpscaleProgress{item.index, item.input, ItemPhase::Done, 1, 1, 100.0, item.outcome, std::nullopt};
    }
    if (item.cancelled) return ended(item.index, item.input, ItemPhase::Cancelled);
    UpscaleProgress failed = ended(item.index, item.input, ItemPhase::Error);
    failed.error = item.error;
    return failed;
}

/// The job's own size rule, checked before the model is touched.
std::expected<UpscaledSize, std::string> checked_output_size(uint32_t width, uint32_t height, UpscaleScale scale) {
    const uint64_t s = upscale_factor(scale);
    // Widened before multiplying: a width of 2,000,000,000 at 4x is 8,000,000,000, which would
    // wrap in 32 bits.
    const uint64_t w = uint64_t{width} * s, h = uint64_t{height} * s;
    // Both side checks come before the pixel count. With each side at most UINT32_MAX, w * h fits
    // in 64 bits; larger sides could wrap the product to a small number that passes the limit.
    if (w > UINT32_MAX) return std::unexpected("upscaled width overflow");
    if (h > UINT32_MAX) return std::unexpected("upscaled height overflow");
    if (w * h > kMaxUpscaledPixels) {
        return std::unexpected("upscaled image (" + std::to_string(w) + "x" + std::to_string(h) + ") exceeds the " +
                               std::to_string(kMaxUpscaledPixels / 1'000'000) + " MP limit" +
                               (scale == UpscaleScale::X4 ? "; try 2x instead" : ""));
    }
    return UpscaledSize{uint32_t(w), uint32_t(h)};
}

// Runs one request from path check to written file and returns the first failure as text. The
// order matters: cheap refusals come before the engine, and the output is placed last, once its
// bytes are complete.
std::expected<UpscaleResult, std::string> upscale_item(UpscaleManager& manager, uint64_t index,
                                                       const UpscaleRequest& request,
                                                       const std::filesystem::path& model,
                                                       const imaging::CancelFlag& cancel,
                                                       const UpscaleProgressSink& emit) {
    // Started before anything else, so the elapsed time includes the read and any wait for the
    // memory permit.
    const imaging::Stopwatch clock;
    if (auto paths = imaging::check_request_paths(request.input, request.output); !paths) {
        return std::unexpected(paths.error());
    }
    auto bytes = imaging::read_source_file(request.input);
    if (!bytes) return std::unexpected(bytes.error());
    // Other tools' batches may be decoding at the same time; declared before the pictures, so it is
    // released only after they are gone.
    const imaging::MemoryPermit permit =
        imaging::MemoryGate::process().admit(upscale_item_bytes(*bytes, request), cancel);
    // No permit is taken as a cancelled wait. The caller reads the flag itself to mark the item
    // cancelled, so this text is not what decides it.
    if (!permit) return std::unexpected("Upscale cancelled");
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(loaded.error());
    const imaging::RgbaImage& source = loaded->image;

    // Needs the decoded width and height, so it cannot run before the load. The job's pixel limit
    // comes first, then the limits of the output format.
    auto size = checked_output_size(source.width, source.height, request.scale);
    if (!size) return std::unexpected(size.error());
    if (auto fits = imaging::check_output_dimensions(request.format, size->width, size->height); !fits) {
        return std::unexpected(fits.error());
    }
    // Load warnings go in first; the encoder appends its own to the same list, so the result keeps
    // them in the order they arose.
    std::vector<ConversionWarning> warnings = imaging::load_warnings(loaded->header);
    imaging::RgbColor flatten = imaging::kWhite;
    // Parsed for every format, so a malformed colour fails a PNG request too, although only JPEG
    // uses the colour.
    if (request.background) {
        auto parsed = imaging::parse_hex_color(*request.background);
        if (!parsed) return std::unexpected(parsed.error());
        flatten = *parsed;
    }

    // The write's own faults, known before any tile runs.
    if (auto writable = imaging::check_output_writable(request.output, request.overwrite); !writable) {
        return std::unexpected(writable.error());
    }

    // Copied out of the session inside the callback, because the result is filled in after
    // with_session has returned.
    std::string provider;
    const TileProgress tiles = [&](uint64_t done, uint64_t total) {
        // A total of zero would divide by zero, so it reports 0; otherwise 3 of 12 tiles gives
        // 25.0.
        const double percent = total == 0 ? 0.0 : double(done) / double(total) * 100.0;
        send(emit, UpscaleProgress{index, request.input, ItemPhase::Running, done, total, percent, std::nullopt,
                                   std::nullopt});
    };
    auto upscaled = manager.with_session(
        model, [&](const CachedModelSession& session) -> std::expected<imaging::RgbaImage, std::string> {
            provider = session.provider;
            return upscale_rgba(session.session, source, request.scale, cancel, tiles);
        });
    if (!upscaled) return std::unexpected(upscaled.error());
    // Catches a cancel that arrived too late for the engine to notice, before time is spent on
    // encoding and a file is placed.
    if (imaging::cancel_requested(cancel)) return std::unexpected("Upscale cancelled");

    auto encoded = encode_upscale_output(*upscaled, request.format, request.quality, flatten, request.background,
                                         warnings);
    if (!encoded) return std::unexpected(encoded.error());
    auto written = imaging::unique_output_path(request.output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());

    UpscaleResult result;
    result.input = request.input;
    // Taken from the placement's answer, not from the request, since the two paths can differ.
    result.output = written->string();
    result.source_format = loaded->header.format;
    result.format = request.format;
    result.scale = request.scale;
    result.bytes_in = bytes->size();
    result.bytes_out = encoded->bytes.size();
    result.source_width = source.width;
    result.source_height = source.height;
    result.width = upscaled->width;
    result.height = upscaled->height;
    // The encoder's value, not the request's: a JPEG asked for at 5 reports 10, and a PNG reports
    // none.
    result.quality = encoded->quality;
    result.lossless = encoded->lossless;
    result.elapsed_ms = clock.elapsed_ms();
    result.provider = std::move(provider);
    result.warnings = std::move(warnings);
    return result;
}

}  // namespace

std::vector<UpscaleBatchItem> upscale_images_job(UpscaleManager& manager, std::span<const UpscaleRequest> requests,
                                                 std::span<const std::filesystem::path> model_paths,
                                                 const imaging::CancelFlag& cancel, const UpscaleProgressSink& emit) {
    const auto& targets = imaging::warning_output_targets<UpscaleRequest, UpscaleResult>();
    // Gets all requests up front, because when an item may end can depend on a later request that
    // writes the same file.
    imaging::BatchEnds<UpscaleRequest, UpscaleResult> ends(requests, targets);
    // Sized in advance because finish stores by index: ends may arrive out of request order, and
    // each item must still land in its request's slot.
    std::vector<UpscaleBatchItem> items(requests.size());
    const auto finish = [&](UpscaleBatchItem&& item) {
        // Sent before the move below, which would leave the event without its outcome or error
        // text.
        send(emit, end_event(item));
        items[item.index] = std::move(item);
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const UpscaleRequest& request = requests[i];
        UpscaleBatchItem item;
        item.index = i;
        item.input = request.input;
        // A cancelled item still goes through ends, since an earlier item may be waiting for this
        // one's end.
        if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
            ends.end(std::move(item), finish);
            continue;
        }
        // Starts as a failure, so a request without a matching path is reported and not skipped:
        // with 3 requests and 2 paths, request 2 keeps this message.
        std::expected<UpscaleResult, std::string> outcome =
            std::unexpected(std::string("no model file was given for this request"));
        if (i < model_paths.size()) {
            // An allocation that fails anywhere in the item (decode, engine, flattening, encoding)
            // ends this item only; what is allocated for it is freed on the way out.
            try {
                outcome = upscale_item(manager, i, request, model_paths[i], cancel, emit);
            } catch (const std::bad_alloc&) {
                outcome = std::unexpected(std::string(imaging::kItemOutOfMemory));
            }
        }
        // Success is tested before the flag: a cancel that comes after the file was written leaves
        // the item done. Once the flag is set, any failure counts as cancelled and its own message
        // is dropped.
        if (outcome) {
            item.outcome = std::move(*outcome);
        } else if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
        } else {
            item.error = std::move(outcome.error());
        }
        ends.end(std::move(item), finish);
    }
    return items;
}

// Works on the caller's image and writes nothing. The pixel limit and memory permit of
// upscale_item are not applied here. Failures of the session and of the engine come back through
// the same return value.
std::expected<imaging::RgbaImage, std::string> upscale_apply_step(UpscaleManager& manager,
                                                                  const std::filesystem::path& model,
                                                                  const imaging::RgbaImage& image, UpscaleScale scale,
                                                                  const imaging::CancelFlag& cancel,
                                                                  const TileProgress& step_progress) {
    return manager.with_session(
        model, [&](const CachedModelSession& session) -> std::expected<imaging::RgbaImage, std::string> {
            return upscale_rgba(session.session, image, scale, cancel, step_progress);
        });
}

std::expected<imaging::RgbaImage, std::string> upscale_apply_step(
    UpscaleManager& manager, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& accelerator_cache, const imaging::RgbaImage& image, UpscaleScale scale,
    const imaging::CancelFlag& cancel, const TileProgress& step_progress) {
    // Noted before the session is requested, so the manager already has the folder when
    // with_session runs.
    manager.note_accelerator_cache(accelerator_cache);
    return upscale_apply_step(manager, model, image, scale, cancel, step_progress);
}

std::expected<EncodedUpscale, std::string> encode_upscale_output(const imaging::RgbaImage& image, OutputFormat format,
                                                                 uint8_t quality, imaging::RgbColor flatten,
                                                                 const std::optional<std::string>& background,
                                                                 std::vector<ConversionWarning>& warnings) {
    // upscale_item has checked this before the engine ran; it is repeated for callers that come
    // here directly with an image.
    if (auto fits = imaging::check_output_dimensions(format, image.width, image.height); !fits) {
        return std::unexpected(fits.error());
    }
    // A quality of 5 becomes 10 and 200 becomes 100. PNG ignores it.
    const uint8_t q = std::clamp<uint8_t>(quality, 10, 100);
    switch (format) {
        case OutputFormat::Png: {
            auto bytes = imaging::encode_png(image);
            if (!bytes) return std::unexpected(bytes.error());
            return EncodedUpscale{std::move(*bytes), std::nullopt, true};
        }
        case OutputFormat::Webp: {
            auto bytes = imaging::encode_webp(image, q);
            if (!bytes) return std::unexpected(bytes.error());
            return EncodedUpscale{std::move(*bytes), q, false};
        }
        case OutputFormat::Jpeg: break;
    }
    // Tested on the original image, because the flattened copy no longer shows the transparency.
    // The detail is the colour text as requested, so it stays empty when the default colour is
    // used.
    if (has_transparency(image)) warnings.push_back({ConversionWarningCode::AlphaFlattened, background});
    auto bytes = imaging::encode_jpeg(imaging::flatten_onto_color(image, flatten), q);
    if (!bytes) return std::unexpected(bytes.error());
    return EncodedUpscale{std::move(*bytes), q, false};
}

}  // namespace morvane::upscale
