#include "split/jobs.hpp"

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "split/split_image.hpp"

namespace morvane::split {

using imaging::BatchTool;

std::size_t split_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::split); }

uint64_t split_item_bytes(const SplitRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        // The picture stays whole while the tiles are cut from it; the tiles in flight together are
        // at most the picture's size again with their encoders' buffers.
        const OutputFormat format = resolve_split_format(request.format, header.format);
        return imaging::ItemWork{4 + imaging::encode_bytes_per_pixel(format, header.has_alpha) / 2};
    });
}

std::expected<std::vector<SplitBatchItem>, std::string> split_images_job(std::span<const SplitRequest> requests,
                                                                         const imaging::CancelFlag& cancel,
                                                                         const SplitProgress& progress,
                                                                         std::size_t workers) {
    // Splits that compete for the same free tile (or folder) names take them in list order. None
    // replaces a file, so there is nothing to mark.
    static const imaging::BatchTargets<SplitRequest, SplitResult> targets{
        [](const SplitRequest& request) -> std::optional<imaging::BatchTarget> {
            auto base = split_names_base(request);
            if (!base) return std::nullopt;
            return imaging::BatchTarget{std::move(*base), false};
        },
        {},
        {}};
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::split), targets,
        [&cancel](const SplitRequest& request) -> std::expected<SplitResult, std::string> {
            const imaging::MemoryPermit permit = imaging::MemoryGate::process().admit(split_item_bytes(request), cancel);
            if (!permit) return std::unexpected(std::string("cancelled"));
            return split_image_file(request);
        },
        [&progress](const SplitBatchItem& item) {
            if (progress) progress(item);
        });
}

}  // namespace morvane::split
