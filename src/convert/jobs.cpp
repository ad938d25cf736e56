// The conversion tool on the shared batch runner: its worker count, cancel key and
// failure-to-cancel rule come from the runner's per-tool table.
#include "convert/jobs.hpp"

#include "convert/convert_image.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"

namespace morvane::convert {

using imaging::BatchTool;

// Runs conversions as a batch, with memory admission in front of each one. A caller with a cancel
// registry enters through the second convert_images_job, which obtains a flag and passes it to the
// first; that one gives the runner a work function and a progress function. The same flag reaches
// both the runner and the memory gate, so one cancel acts on both.
std::size_t convert_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::convert); }

uint64_t convert_item_bytes(const ConvertRequest& request) {
    // The header is needed because the encoder's bytes per pixel depend on alpha as well as on the
    // requested format.
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(request.format, header.has_alpha)};
    });
}

std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, const imaging::CancelFlag& cancel, const ConvertProgress& progress,
    std::size_t workers) {
    const auto& targets = imaging::warning_output_targets<ConvertRequest, ConvertResult>();
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::convert), targets,
        [&cancel](const ConvertRequest& request) -> std::expected<ConvertResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit =
                imaging::MemoryGate::process().admit(convert_item_bytes(request), cancel);
            // An empty permit ends the item before its source is read for conversion.
            if (!permit) return std::unexpected(std::string("cancelled"));
            return convert_image_file(request);
        },
        [&progress](const ConvertBatchItem& item) {
            // The callback may be empty, and calling an empty std::function would throw.
            if (progress) progress(item);
        });
}

std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, imaging::BatchCancelManager& cancels, const ConvertProgress& progress,
    std::size_t workers) {
    // The token must live until the batch returns, because the runner and the gate use its flag
    // throughout.
    const imaging::BatchCancelToken token = cancels.batch_cancel_begin(imaging::batch_cancel_keys::convert);
    return convert_images_job(requests, token.flag(), progress, workers);
}

// Uses the same key as the registering overload; a batch started with a bare flag is not reached
// from here.
bool cancel_convert(imaging::BatchCancelManager& cancels) noexcept {
    return cancels.batch_cancel(imaging::batch_cancel_keys::convert);
}

}  // namespace morvane::convert
