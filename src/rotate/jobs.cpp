#include "rotate/jobs.hpp"

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "rotate/rotate_image.hpp"

namespace morvane::rotate {

using imaging::BatchTool;

std::size_t rotate_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::rotate); }

uint64_t rotate_item_bytes(const RotateRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        // The turn holds two pictures, as the decode's own figure does; the encoder's may be larger.
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(request.format, header.has_alpha)};
    });
}

std::expected<std::vector<RotateBatchItem>, std::string> rotate_images_job(std::span<const RotateRequest> requests,
                                                                           const imaging::CancelFlag& cancel,
                                                                           const RotateProgress& progress,
                                                                           std::size_t workers) {
    // Turns of one file run in list order, each from what the one before wrote.
    const auto& targets = imaging::warning_output_targets<RotateRequest, RotateResult>();
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::rotate), targets,
        [&cancel](const RotateRequest& request) -> std::expected<RotateResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit = imaging::MemoryGate::process().admit(rotate_item_bytes(request), cancel);
            if (!permit) return std::unexpected(std::string("cancelled"));
            return rotate_image_file(request);
        },
        [&progress](const RotateBatchItem& item) {
            if (progress) progress(item);
        });
}

}  // namespace morvane::rotate
