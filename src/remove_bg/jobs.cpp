// Background removal walks its requests on the calling thread; the model run of an item is never
// interrupted, so a cancel is seen around it. An item's end waits for the next item writing its
// file, which may replace what it wrote.
#include "remove_bg/jobs.hpp"

#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include "imaging/batch/batch_order.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/conversion_warning.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/output_precheck.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/source_file.hpp"
#include "remove_bg/remove_bg_memory.hpp"

namespace morvane::remove_bg {

namespace {

void send(const RemoveBgProgressSink& emit, RemoveBgProgress progress) {
    if (!emit) return;
    try {
        emit(progress);
    } catch (...) {
        // A lost event does not stop the batch.
    }
}

bool is_png_extension(const std::string& ext) {
    if (ext.size() != 4 || ext[0] != '.') return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

/// The event of an item's end: "done" with its outcome, "cancelled" or "error".
RemoveBgProgress end_event(const RemoveBgBatchItem& item) {
    if (item.outcome) return {item.index, item.input, ItemPhase::Done, item.outcome, std::nullopt};
    if (item.cancelled) return {item.index, item.input, ItemPhase::Cancelled, std::nullopt, std::nullopt};
    return {item.index, item.input, ItemPhase::Error, std::nullopt, item.error};
}

}  // namespace

std::filesystem::path png_output_path(const std::filesystem::path& output) {
    const std::string name = output.filename().string();
    const size_t dot = name.rfind('.');
    // Without an extension (a leading dot, as in ".png", starts no extension) the name claims no
    // other format: it is kept, never lengthened.
    if (dot == std::string::npos || dot == 0 || is_png_extension(name.substr(dot))) return output;
    std::filesystem::path png = output;
    png.replace_filename(name.substr(0, dot) + ".png");
    return png;
}

CutoutPlacement cutout_placement(const RemoveBgRequest& request, std::span<const WrittenCutout> earlier) {
    CutoutPlacement placement{png_output_path(request.output), request.overwrite};
    if (!placement.overwrite) return placement;
    if (imaging::same_file_path(request.input, placement.path)) placement.overwrite = false;
    for (const WrittenCutout& done : earlier) {
        if (imaging::same_file_path(done.written, placement.path) &&
            !imaging::same_file_path(done.requested, request.output)) {
            placement.overwrite = false;
        }
    }
    return placement;
}

std::expected<RemoveBgResult, std::string> remove_bg_item_job(RemoveBgManager& manager,
                                                              const std::filesystem::path& model,
                                                              const RemoveBgRequest& request,
                                                              const imaging::CancelFlag& cancel,
                                                              std::span<const WrittenCutout> earlier) {
    const imaging::Stopwatch clock;
    // The requested name may not be the source; the PNG name it becomes, when that is the source,
    // only never replaces it (cutout_placement).
    if (auto paths = imaging::check_request_paths(request.input, request.output); !paths) {
        return std::unexpected(paths.error());
    }
    const CutoutPlacement placement = cutout_placement(request, earlier);
    if (auto usable = imaging::check_output_path(placement.path); !usable) return std::unexpected(usable.error());
    auto bytes = imaging::read_source_file(request.input);
    if (!bytes) return std::unexpected(bytes.error());
    // Other tools' batches may be decoding at the same time; declared before the pictures, so it is
    // released only after they are gone.
    const imaging::MemoryPermit permit = imaging::MemoryGate::process().admit(remove_bg_item_bytes(*bytes), cancel);
    if (!permit) return std::unexpected("Background removal cancelled");
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(loaded.error());
    const uint32_t width = loaded->image.width, height = loaded->image.height;
    if (uint64_t{width} * height > imaging::kMaxImagePixels) {
        return std::unexpected("image (" + size_text(width, height) + ") exceeds the " +
                               std::to_string(imaging::kMaxImagePixels / 1'000'000) + " MP safety limit");
    }
    if (width == 0 || height == 0) {
        return std::unexpected("invalid image dimensions (" + size_text(width, height) + ")");
    }
    if (imaging::cancel_requested(cancel)) return std::unexpected("Background removal cancelled");
    std::vector<ConversionWarning> warnings = imaging::load_warnings(loaded->header);

    // The write's own faults, known before the model runs.
    if (auto writable = imaging::check_output_writable(placement.path, placement.overwrite); !writable) {
        return std::unexpected(writable.error());
    }

    // The decoded picture is not needed after the model: the cut-out is made in its pixels.
    auto cutout = manager.predict_alpha(model, std::move(loaded->image));
    if (!cutout) return std::unexpected(cutout.error());
    if (imaging::cancel_requested(cancel)) return std::unexpected("Background removal cancelled");

    auto png = imaging::encode_png(cutout->image);
    if (!png) return std::unexpected(png.error());
    auto written = imaging::unique_output_path(placement.path, *png, placement.overwrite);
    if (!written) return std::unexpected(written.error());

    RemoveBgResult result;
    result.input = request.input;
    result.output = written->string();
    result.source_format = loaded->header.format;
    result.bytes_in = bytes->size();
    result.bytes_out = png->size();
    result.width = width;
    result.height = height;
    result.elapsed_ms = clock.elapsed_ms();
    result.provider = std::move(cutout->provider);
    result.warnings = std::move(warnings);
    return result;
}

std::vector<RemoveBgBatchItem> remove_bg_images_job(RemoveBgManager& manager, std::span<const RemoveBgRequest> requests,
                                                    std::span<const std::filesystem::path> model_paths,
                                                    const imaging::CancelFlag& cancel,
                                                    const RemoveBgProgressSink& emit) {
    // Two requested names may become one PNG name; the target is the PNG name, and a cut-out that
    // went to a free name beside it replaced nothing.
    static const imaging::BatchTargets<RemoveBgRequest, RemoveBgResult> targets{
        [](const RemoveBgRequest& request) {
            return std::optional<imaging::BatchTarget>(
                imaging::BatchTarget{png_output_path(request.output), request.overwrite});
        },
        [](const RemoveBgResult& result) { return std::filesystem::path(result.output); },
        [](RemoveBgResult& earlier, RemoveBgResult& later, const imaging::BatchReplacement& replacement) {
            imaging::note_batch_replacement(earlier.warnings, later.warnings, replacement);
        }};
    imaging::BatchEnds<RemoveBgRequest, RemoveBgResult> ends(requests, targets);
    std::vector<RemoveBgBatchItem> items(requests.size());
    const auto finish = [&](RemoveBgBatchItem&& item) {
        send(emit, end_event(item));
        items[item.index] = std::move(item);
    };
    std::vector<WrittenCutout> written;
    for (size_t i = 0; i < requests.size(); ++i) {
        const RemoveBgRequest& request = requests[i];
        RemoveBgBatchItem item;
        item.index = i;
        item.input = request.input;
        if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
            ends.end(std::move(item), finish);
            continue;
        }
        send(emit, RemoveBgProgress{i, request.input, ItemPhase::Running, std::nullopt, std::nullopt});
        std::expected<RemoveBgResult, std::string> outcome =
            std::unexpected(std::string("no model file was given for this request"));
        if (i < model_paths.size()) {
            // An allocation that fails anywhere in the item (decode, model, encoding) ends this item
            // only; what is allocated for it is freed on the way out.
            try {
                outcome = remove_bg_item_job(manager, model_paths[i], request, cancel, written);
            } catch (const std::bad_alloc&) {
                outcome = std::unexpected(std::string(imaging::kItemOutOfMemory));
            }
        }
        if (outcome) {
            written.push_back({request.output, outcome->output});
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

}  // namespace morvane::remove_bg
