// Cancel points sit before the mask, after it and after encoding; a model run or an encode in
// progress is never interrupted. Output is written only as the last step of an item. An item's end
// waits for the next item writing its file, which may replace what it wrote.
#include "outline/jobs.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "imaging/batch/batch_item.hpp"
#include "imaging/batch/batch_order.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/source_file.hpp"
#include "outline/outline_memory.hpp"
#include "outline/renderer.hpp"
#include "outline/subject_mask.hpp"

namespace morvane::outline {

namespace {

// An empty sink is skipped because calling an empty std::function throws.
void send(const OutlineProgressSink& emit, const OutlineProgress& progress) {
    if (!emit) return;
    try {
        emit(progress);
    } catch (...) {
        // A lost event does not stop the batch.
    }
}

// An image not kept by the cache is freed before the encoder's road begins; for a cached one this
// only lets go of this copy's share.
void release_planes(PreparedOutline& entry) {
    entry.work_image.reset();
    entry.distance_field.reset();
    entry.soft_mask.reset();
    entry.contour_grid.reset();
}

// The span borrows the entry's bytes, so the entry must outlive it. release_planes leaves the
// profile alone, which is why the encoder can still ask for it after the planes are gone.
std::span<const uint8_t> profile_of(const PreparedOutline& entry) {
    if (!entry.color_profile) return {};
    return *entry.color_profile;
}

/// The event of an item's end: "done" with its outcome, "cancelled" or "error".
OutlineProgress end_event(const OutlineBatchItem& item) {
    // The outcome is tested first, so an item that has its result is reported as done even if a
    // cancel arrived afterwards.
    if (item.outcome) return {item.index, item.input, ItemPhase::Done, item.outcome, std::nullopt};
    if (item.cancelled) return {item.index, item.input, ItemPhase::Cancelled, std::nullopt, std::nullopt};
    return {item.index, item.input, ItemPhase::Error, std::nullopt, item.error};
}

}  // namespace

// A cache hit is admitted for its output alone, while a miss is admitted for the whole item. In
// both cases the permit moves into the returned value, so the memory stays reserved for as long as
// the caller keeps that value.
std::expected<PreparedForRender, std::string> prepared_for_render(
    OutlineManager& manager, remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    const std::string& input, const OutlineConfig& config, const imaging::CancelFlag& cancel,
    imaging::OutputFormat format) {
    imaging::MemoryGate& gate = imaging::MemoryGate::process();
    // The key carries the file's modification time, so an image edited since it was prepared
    // misses the cache and is masked again.
    const OutlineCacheKey key = make_cache_key(input, config.auto_cutout, config.denoise, config.smoothness);
    if (auto hit = manager.lookup_prepared(key)) {
        const CanvasRect rect = outline_canvas_rect(*hit, config);
        // One side is widened before the multiplication because a 70000 by 70000 canvas has 4.9
        // billion pixels, more than 32 bits can hold.
        imaging::MemoryPermit permit =
            gate.admit(outline_output_bytes(uint64_t{rect.width} * rect.height, config, format), cancel);
        if (!permit) return std::unexpected(std::string(kOutlineCancelled));
        return PreparedForRender{std::move(*hit), true, std::move(permit)};
    }
    // Admitted before the read: the whole road from the decode to the encoder's.
    imaging::MemoryPermit permit = gate.admit(outline_item_bytes(input, config, format), cancel);
    if (!permit) return std::unexpected(std::string(kOutlineCancelled));
    SubjectMaskInputs inputs{input, config.auto_cutout, config.denoise, config.smoothness, model, &remove_bg, nullptr,
                             cancel, true};
    // This runs while the permit is held; if the mask fails, the permit goes with this scope and
    // the error passes on unchanged.
    auto made = outline_subject_mask(inputs);
    if (!made) return std::unexpected(std::move(made.error()));
    return PreparedForRender{std::move(*made), false, std::move(permit)};
}

std::expected<OutlineItemResult, std::string> outline_item_job(OutlineManager& manager,
                                                               remove_bg::RemoveBgManager& remove_bg,
                                                               const std::optional<std::filesystem::path>& model,
                                                               const OutlineExportRequest& request,
                                                               const imaging::CancelFlag& cancel) {
    // Started before the gate, so elapsed_ms includes the time spent waiting for memory.
    const imaging::Stopwatch clock;
    // Checked before any costly work, so a request that would write over its own source fails
    // without computing a mask.
    if (imaging::same_file_path(request.input, request.output))
        return std::unexpected(std::string(kOutputOverwritesSource));
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string(kOutlineCancelled));
    auto prepared =
        prepared_for_render(manager, remove_bg, model, request.input, request.config, cancel, request.format);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The mask may have taken long, and this is the last chance to stop before rendering and
    // encoding run through.
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string(kOutlineCancelled));
    const PreparedOutline& entry = prepared->entry;

    imaging::RgbaImage sticker = render_outline(entry, request.config);
    // The planes are needed by render_outline but not afterwards, so they go before the encoder
    // allocates. `entry` refers to this same object, and its sizes, format and colour profile stay
    // readable for the encoder and the result below.
    release_planes(prepared->entry);
    // The rendered size can exceed what the format accepts, so it is checked before the encoder is
    // started.
    if (auto fits = imaging::check_output_dimensions(request.format, sticker.width, sticker.height); !fits)
        return std::unexpected(fits.error());
    // Clamped as an int before narrowing: 300 becomes 100, where a bare cast to uint8_t would wrap
    // it to 44.
    const auto quality = uint8_t(std::clamp<int>(request.quality, 10, 100));
    // A background colour that does not parse falls back to white instead of failing the export.
    const imaging::RgbColor background = imaging::parse_hex_color(request.config.background_color).value_or(imaging::kWhite);
    auto encoded = imaging::encode_for_format(request.format, sticker, quality, background, profile_of(entry));
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    // The size is saved because the next statement empties the sticker, and the result still has
    // to report it.
    const uint32_t width = sticker.width, height = sticker.height;
    sticker = {};
    // Past this point the file is written and the item counts as done, whatever the cancel flag
    // says later.
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string(kOutlineCancelled));
    auto written = imaging::unique_output_path(request.output, encoded->bytes, request.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));

    OutlineItemResult result;
    result.input = request.input;
    // Reported from the path the write returned, not from the one requested.
    result.output = imaging::lossy_utf8(written->string());
    result.source_format = entry.source_format;
    result.output_format = request.format;
    result.bytes_in = entry.bytes_in;
    result.bytes_out = encoded->bytes.size();
    result.source_width = entry.source_width;
    result.source_height = entry.source_height;
    result.width = width;
    result.height = height;
    result.elapsed_ms = clock.elapsed_ms();
    result.reused_cache = prepared->reused;
    return result;
}

std::vector<OutlineBatchItem> outline_images_job(OutlineManager& manager, remove_bg::RemoveBgManager& remove_bg,
                                                 std::span<const OutlineExportRequest> requests,
                                                 std::span<const std::optional<std::filesystem::path>> model_paths,
                                                 const imaging::CancelFlag& cancel, const OutlineProgressSink& emit) {
    const auto& targets = imaging::warning_output_targets<OutlineExportRequest, OutlineItemResult>();
    // Takes the whole request list up front, since whether an item's end has to wait depends on
    // requests that come after it.
    imaging::BatchEnds<OutlineExportRequest, OutlineItemResult> ends(requests, targets);
    std::vector<OutlineBatchItem> items(requests.size());
    // May run well after its item was processed, when a held end is let go, so it places the item
    // by its stored index and not by the loop position. The event is sent first because it reads
    // the item that the next line moves away.
    const auto finish = [&](OutlineBatchItem&& item) {
        send(emit, end_event(item));
        items[item.index] = std::move(item);
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const OutlineExportRequest& request = requests[i];
        OutlineBatchItem item;
        item.index = i;
        item.input = request.input;
        // The loop goes on after a cancel so that the remaining requests still get an item: if it
        // comes during the second of five, the last three end as cancelled without a Running
        // event.
        if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
            ends.end(std::move(item), finish);
            continue;
        }
        send(emit, OutlineProgress{i, request.input, ItemPhase::Running, std::nullopt, std::nullopt});
        // A span shorter than the requests is allowed; the requests past its end simply have no
        // model.
        const std::optional<std::filesystem::path> model = i < model_paths.size() ? model_paths[i] : std::nullopt;
        // The empty error is a placeholder that the job's result or the catch below replaces.
        std::expected<OutlineItemResult, std::string> outcome = std::unexpected(std::string());
        try {
            outcome = outline_item_job(manager, remove_bg, model, request, cancel);
        } catch (const std::bad_alloc&) {
            outcome = std::unexpected(std::string(imaging::kItemOutOfMemory));
        }
        // The order matters: a finished export stays done although a cancel followed it, and any
        // failure seen while the flag is set counts as cancelled, its error text dropped.
        if (outcome) {
            item.outcome = std::move(*outcome);
        } else if (imaging::cancel_requested(cancel)) {
            item.cancelled = true;
        } else {
            item.error = std::move(outcome.error());
        }
        // Hands the item over with exactly one of outcome, cancelled or error set; `ends` decides
        // when `finish` is called for it.
        ends.end(std::move(item), finish);
    }
    return items;
}

std::expected<std::filesystem::path, std::string> outline_copy_job(OutlineManager& manager,
                                                                   remove_bg::RemoveBgManager& remove_bg,
                                                                   const std::optional<std::filesystem::path>& model,
                                                                   const std::filesystem::path& dir,
                                                                   const OutlineCopyRequest& request) {
    // Passes a default cancel flag and leaves the format at its default of PNG, which matches the
    // encoder used below.
    auto prepared = prepared_for_render(manager, remove_bg, model, request.input, request.config, {});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    imaging::RgbaImage sticker = render_outline(prepared->entry, request.config);
    release_planes(prepared->entry);
    // Encoding comes before the directory is touched, so a failed encode leaves nothing on disk.
    auto png = imaging::encode_png(sticker);
    sticker = {};
    if (!png) return std::unexpected(std::move(png.error()));
    std::error_code ec;
    // A directory that already exists is no error here, so `ec` reports real failures.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create outline clipboard dir: " + ec.message());
    const std::filesystem::path path = dir / ("clipboard-" + std::to_string(next_outline_file_number()) + ".png");
    // File numbers start at 1 again in a new process, so a file of this name may be left over from
    // an earlier run; the contents are replaced, not added to.
    if (auto written = imaging::replace_file_contents(path, *png); !written)
        return std::unexpected("cannot write clipboard PNG: " + written.error());
    return path;
}

}  // namespace morvane::outline
