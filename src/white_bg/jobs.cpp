// Cancel points sit between the expensive steps; a model run or an encode in progress is never
// interrupted. Output is written only as the last step of an item. An item's end waits for the next
// item writing its file, which may replace what it wrote.
#include "white_bg/jobs.hpp"

#include <new>
#include <utility>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/batch_order.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/source_file.hpp"
#include "white_bg/composition.hpp"
#include "white_bg/cutout_preparation.hpp"

namespace morvane::white_bg {

namespace {

// A batch may run without a listener, so an empty sink is skipped instead of called. Because
// whatever the sink throws ends here, finish() in the batch job still stores the item after a
// failed send.
void send(const WhiteBgProgressSink& emit, const WhiteBgProgress& progress) {
    if (!emit) return;
    try {
        emit(progress);
    } catch (...) {
        // A lost event does not stop the batch.
    }
}

// Turns the flag into an ordinary error value, so a step returns a cancel the same way as a
// failure. The batch does not recognise a cancel by this text: it asks the flag again once the
// item has returned.
std::expected<void, std::string> cancel_point(const imaging::CancelFlag& cancel) {
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string(kWhiteBgCancelled));
    return {};
}

/// The event of an item's end: "done" with its outcome, "cancelled" or "error".
WhiteBgProgress end_event(const WhiteBgBatchItem& item) {
    // The order of these tests decides the phase: an outcome wins, so an item that wrote its file
    // is reported as done even when a cancel came in meanwhile. An item with neither outcome nor
    // cancel mark falls through to the error event.
    if (item.outcome) return {item.index, item.input, ItemPhase::Done, item.outcome, std::nullopt};
    if (item.cancelled) return {item.index, item.input, ItemPhase::Cancelled, std::nullopt, std::nullopt};
    return {item.index, item.input, ItemPhase::Error, std::nullopt, item.error};
}

}  // namespace

std::expected<WhiteBgResult, std::string> white_bg_item_job(WhiteBgManager& manager,
                                                            remove_bg::RemoveBgManager& remove_bg,
                                                            const std::optional<std::filesystem::path>& model,
                                                            const WhiteBgRequest& request,
                                                            const imaging::CancelFlag& cancel) {
    // Started before the checks and read after the write, so elapsed_ms covers the cut-out or its
    // cache hit, the composition, the encoding and the disk.
    const imaging::Stopwatch clock;
    // Paths and colour are checked first because they cost little: a typing mistake in either
    // fails the item before an image is loaded or a model runs.
    if (auto paths = imaging::check_request_paths(request.input, request.output); !paths) {
        return std::unexpected(paths.error());
    }
    auto background = imaging::parse_hex_color(request.background_color);
    if (!background) return std::unexpected(std::move(background.error()));
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());

    auto prepared = prepare_white_bg_cutout(manager, remove_bg, model, std::nullopt, request.input, request.auto_cutout);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());
    // A reference into prepared, which therefore has to live until the result is filled in. The
    // entry shares ownership of its pixels, so the cache may drop its own entry during the
    // composition without freeing them.
    const PreparedCutout& entry = prepared->entry;

    // The canvas follows the size of the source image, not that of the cropped cut-out. The check
    // below comes before the composition, so a canvas the format cannot take costs no pixel work.
    const CanvasSize canvas = canvas_size(request.canvas_preset, entry.source_width, entry.source_height);
    if (auto fits = imaging::check_output_dimensions(request.format, canvas.width, canvas.height); !fits) {
        return std::unexpected(fits.error());
    }
    // The callback lets the composition ask for a cancel between its own steps; the error it
    // returns comes back through composed. The flag is captured by reference, which holds because
    // it outlives this call.
    auto composed = compose_white_bg(*entry.cutout, canvas, request.settings(), *background,
                                     [&cancel] { return cancel_point(cancel); });
    if (!composed) return std::unexpected(std::move(composed.error()));
    // The last cancel point of an item. A cancel that arrives during the encoding or the write no
    // longer stops it, and the file is written and reported.
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());

    auto encoded = encode_white_bg_output(*composed, request.format, request.quality);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    *composed = {};
    // Returns the path it really wrote, which need not be request.output; the result reports that
    // path, and a caller must not assume the requested one.
    auto written = imaging::unique_output_path(request.output, *encoded, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));

    WhiteBgResult result;
    result.input = request.input;
    result.output = imaging::lossy_utf8(written->string());
    result.source_format = entry.source_format;
    result.output_format = request.format;
    result.bytes_in = entry.bytes_in;
    result.bytes_out = encoded->size();
    result.source_width = entry.source_width;
    result.source_height = entry.source_height;
    result.width = canvas.width;
    result.height = canvas.height;
    result.elapsed_ms = clock.elapsed_ms();
    result.reused_cache = prepared->cached;
    return result;
}

std::vector<WhiteBgBatchItem> white_bg_images_job(WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg,
                                                  std::span<const WhiteBgRequest> requests,
                                                  std::span<const std::optional<std::filesystem::path>> model_paths,
                                                  const imaging::CancelFlag& cancel, const WhiteBgProgressSink& emit) {
    const auto& targets = imaging::warning_output_targets<WhiteBgRequest, WhiteBgResult>();
    // Holds back an item's end while a later request is due to overwrite its file. With requests 0
    // and 2 writing one file and 2 set to overwrite, item 1 is reported while item 0 still waits
    // for item 2.
    imaging::BatchEnds<WhiteBgRequest, WhiteBgResult> ends(requests, targets);
    // Sized up front because ends can arrive out of request order; finish() puts each item at its
    // own index instead of appending it.
    std::vector<WhiteBgBatchItem> items(requests.size());
    const auto finish = [&](WhiteBgBatchItem&& item) {
        // The event has to be built before the move on the next line, which would leave the item
        // without its input and outcome.
        send(emit, end_event(item));
        items[item.index] = std::move(item);
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const WhiteBgRequest& request = requests[i];
        WhiteBgBatchItem item;
        item.index = i;
        item.input = request.input;
        // After a cancel the loop keeps going, so that each remaining request still gets its slot
        // in the result and a cancelled event, though no running event.
        if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
            ends.end(std::move(item), finish);
            continue;
        }
        send(emit, WhiteBgProgress{i, request.input, ItemPhase::Running, std::nullopt, std::nullopt});
        // The model list may be shorter than the request list; a request past its end simply has
        // no model.
        const std::optional<std::filesystem::path> model = i < model_paths.size() ? model_paths[i] : std::nullopt;
        // Starts as an error because a default-made expected would hold an empty result and count
        // as a success. Both the try and the catch below replace it.
        std::expected<WhiteBgResult, std::string> outcome = std::unexpected(std::string());
        // Running out of memory on one large image becomes that item's error. Unwinding has
        // released the item's buffers by then, so a smaller image after it can still succeed.
        try {
            outcome = white_bg_item_job(manager, remove_bg, model, request, cancel);
        } catch (const std::bad_alloc&) {
            outcome = std::unexpected(std::string(imaging::kItemOutOfMemory));
        }
        // Success is tested before the flag, so a cancel that came too late does not hide a
        // written file. A failure with the flag set counts as cancelled and its text is dropped.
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

std::expected<imaging::RgbaImage, std::string> white_bg_apply_step(const std::optional<WhiteBgAiContext>& ai,
                                                                   const imaging::RgbaImage& image,
                                                                   bool already_cut_out,
                                                                   const WhiteBgStepConfig& config,
                                                                   const imaging::CancelFlag& cancel) {
    auto background = imaging::parse_hex_color(config.background_color);
    if (!background) return std::unexpected(std::move(background.error()));
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());

    // Filled just when the model runs here; otherwise the borrowed image is cropped directly and
    // no full-size copy is made.
    std::optional<imaging::RgbaImage> predicted;
    // With the cut-out switched off or already made, the AI context is not looked at and may be
    // absent.
    if (config.auto_cutout && !already_cut_out) {
        if (!ai || ai->remove_bg == nullptr) {
            return std::unexpected(std::string("AI context unavailable for whiteBg cutout"));
        }
        if (!ai->model) {
            return std::unexpected("AI cutout model '" + std::string(kDefaultCutoutModelId) +
                                   "' is not downloaded yet");
        }
        // The step only borrows the image; the cut-out is made in a copy, as a borrowed one would be.
        auto cut = ai->remove_bg->predict_alpha(*ai->model, ai->accelerator_cache, imaging::RgbaImage(image));
        if (!cut) return std::unexpected(std::move(cut.error()));
        predicted = std::move(cut->image);
    }
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());
    auto cropped = crop_to_foreground(predicted ? *predicted : image);
    if (!cropped) return std::unexpected(std::move(cropped.error()));
    // The composition reads the crop alone, so the full-size cut-out is released before the canvas
    // is built.
    predicted.reset();

    const CanvasSize canvas = canvas_size(config.canvas_preset, image.width, image.height);
    // The left factor is widened before multiplying. A canvas of 70000 x 70000 has 4,900,000,000
    // pixels; a 32-bit product would wrap to 605,032,704 and understate it.
    if (uint64_t{canvas.width} * canvas.height > imaging::kMaxImagePixels) {
        return std::unexpected("output dimensions " + std::to_string(canvas.width) + "x" +
                               std::to_string(canvas.height) + " exceed the " +
                               std::to_string(imaging::kMaxImagePixels / 1'000'000) + "MP limit");
    }
    auto composed = compose_white_bg(*cropped, canvas, config, *background, [&cancel] { return cancel_point(cancel); });
    if (!composed) return std::unexpected(std::move(composed.error()));
    if (auto go_on = cancel_point(cancel); !go_on) return std::unexpected(go_on.error());
    return widen_to_rgba(*composed);
}

}  // namespace morvane::white_bg
