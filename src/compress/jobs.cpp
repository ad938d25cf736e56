// The compression tool on the shared batch runner: its worker count, cancel key and
// failure-to-cancel rule come from the runner's per-tool table.
#include "compress/jobs.hpp"

#include "compress/compress_image.hpp"
#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"

namespace morvane::compress {

using imaging::BatchTool;

namespace {

// The encoder road whose working set an item of the format needs; GIF output is palette frames.
imaging::OutputFormat encoder_of(CompressFormat format) {
    // No default label, so each enumerator is named here; Png and Gif share one answer because
    // both end as palette output.
    switch (format) {
        case CompressFormat::Jpeg: return imaging::OutputFormat::Jpeg;
        case CompressFormat::Webp: return imaging::OutputFormat::Webp;
        case CompressFormat::Png:
        case CompressFormat::Gif: return imaging::OutputFormat::Png;
    }
    // Reached when the value matches no enumerator, as a cast integer could; without it control
    // would run off the end of a value-returning function.
    return imaging::OutputFormat::Webp;
}

}  // namespace

std::size_t compress_worker_count() noexcept { return imaging::batch_worker_count(BatchTool::compress); }

uint64_t compress_item_bytes(const CompressRequest& request) {
    // Alpha comes from the header read, not from the request, since the encoder's bytes per pixel
    // can depend on both the format and the source's transparency.
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        return imaging::ItemWork{imaging::encode_bytes_per_pixel(encoder_of(request.format), header.has_alpha)};
    });
}

std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, const imaging::CancelFlag& cancel, const CompressProgress& progress,
    std::size_t workers, const std::filesystem::path& gif_work_dir) {
    // Built on the first call and shared by later batches, which is sound because the lambda
    // captures nothing from the call that created it.
    static const auto targets = imaging::output_batch_targets<CompressRequest, CompressResult>(
        [](CompressResult& earlier, CompressResult& later, const imaging::BatchReplacement& replacement) {
            // Both sides of a collision are told: if items 0 and 3 write the same file, item 0
            // gets the "by later" text and item 3 the "earlier" one.
            earlier.warnings.push_back(compress_warnings::output_replaced_by_later(replacement));
            later.warnings.push_back(compress_warnings::output_replaced_earlier(replacement));
        });
    // The two lambdas below hold this call's parameters by reference, so they are valid only while
    // this function runs.
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(BatchTool::compress), targets,
        [&cancel, &gif_work_dir](const CompressRequest& request) -> std::expected<CompressResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit =
                imaging::MemoryGate::process().admit(compress_item_bytes(request), cancel);
            // An empty permit ends the item before any decoding; the text matches the one a GIF
            // stopped by the flag reports, so both count as cancelled.
            if (!permit) return std::unexpected(std::string("cancelled"));
            return compress_image_core(request, cancel, gif_work_dir);
        },
        [&progress](const CompressBatchItem& item) {
            // Calling an empty std::function throws, so a caller that wants no progress may pass
            // one.
            if (progress) progress(item);
        });
}

std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, imaging::BatchCancelManager& cancels, const CompressProgress& progress,
    std::size_t workers, const std::filesystem::path& gif_work_dir) {
    // The token is a named local so that it outlives the whole batch; as a temporary inside the
    // expression it would not show that the registration must last until the workers are done.
    const imaging::BatchCancelToken token = cancels.batch_cancel_begin(imaging::batch_cancel_keys::compress);
    return compress_images_job(requests, token.flag(), progress, workers, gif_work_dir);
}

bool cancel_compress(imaging::BatchCancelManager& cancels) noexcept {
    // Must use the same key as batch_cancel_begin above, or the running batch would not be found.
    return cancels.batch_cancel(imaging::batch_cancel_keys::compress);
}

}  // namespace morvane::compress
