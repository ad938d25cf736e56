// The compression tool on the shared batch runner: its worker count, cancel key and
// failure-to-cancel rule come from the runner's per-tool table.
#include "compress/jobs.hpp"

#include "compress/compress_image.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"

namespace morvane::compress {

using imaging::BatchTool;

std::size_t compress_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::compress); }

std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, const imaging::CancelFlag& cancel, const CompressProgress& progress,
    std::size_t workers) {
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::compress),
        [&cancel](const CompressRequest& request) { return compress_image_core(request, cancel); },
        [&progress](const CompressBatchItem& item) {
            if (progress) progress(item);
        });
}

std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, imaging::BatchCancelManager& cancels, const CompressProgress& progress,
    std::size_t workers) {
    const imaging::BatchCancelToken token = cancels.batch_cancel_begin(imaging::batch_cancel_keys::compress);
    return compress_images_job(requests, token.flag(), progress, workers);
}

bool cancel_compress(imaging::BatchCancelManager& cancels) noexcept {
    return cancels.batch_cancel(imaging::batch_cancel_keys::compress);
}

}  // namespace morvane::compress
