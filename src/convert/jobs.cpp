// The conversion tool on the shared batch runner: its worker count, cancel key and
// failure-to-cancel rule come from the runner's per-tool table.
#include "convert/jobs.hpp"

#include "convert/convert_image.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"

namespace morvane::convert {

using imaging::BatchTool;

std::size_t convert_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::convert); }

std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, const imaging::CancelFlag& cancel, const ConvertProgress& progress,
    std::size_t workers) {
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::convert),
        [](const ConvertRequest& request) { return convert_image_file(request); },
        [&progress](const ConvertBatchItem& item) {
            if (progress) progress(item);
        });
}

std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, imaging::BatchCancelManager& cancels, const ConvertProgress& progress,
    std::size_t workers) {
    const imaging::BatchCancelToken token = cancels.batch_cancel_begin(imaging::batch_cancel_keys::convert);
    return convert_images_job(requests, token.flag(), progress, workers);
}

bool cancel_convert(imaging::BatchCancelManager& cancels) noexcept {
    return cancels.batch_cancel(imaging::batch_cancel_keys::convert);
}

}  // namespace morvane::convert
