// The resize tool on the shared batch runner and the process memory gate.
#include "resize/jobs.hpp"

#include <algorithm>
#include <thread>

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/batch/item_memory.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "resize/resize_image.hpp"

namespace morvane::resize {

using imaging::BatchTool;

// The count applies to the batch as a whole, so a single model-bound request limits the workers
// for all the others too.
std::size_t resize_worker_count(std::span<const ResizeRequest> requests, std::optional<unsigned> processors) {
    const bool model_bound = std::ranges::any_of(requests, [](const ResizeRequest& r) { return mode_needs_model_worker(r.mode); });
    return imaging::batch_worker_count(BatchTool::resize, processors, model_bound);
}

std::size_t resize_worker_count(std::span<const ResizeRequest> requests) {
    return resize_worker_count(requests, imaging::available_processors());
}

// Works from the image header alone, before anything is decoded. A 4000x3000 source planned onto a
// 2000x1500 canvas counts 3,000,000 output pixels; an automatic crop of the same source counts all
// 12,000,000.
uint64_t resize_item_bytes(const ResizeRequest& request) {
    return imaging::item_memory_bytes(std::filesystem::path(request.input), [&](const imaging::ImageHeader& header) {
        const auto* manual = std::get_if<ResizeManual>(&request.mode);
        // A half turn or a flip counts as well as a quarter turn: each needs a second picture
        // beside the decoded one, hence 8 bytes per pixel instead of 4. A rotation of 360 reduces
        // to 0 and counts as none.
        const bool turned = manual && (manual->rotate % 360 != 0 || manual->flip_h || manual->flip_v);
        const bool swapped = manual && (manual->rotate % 360 == 90 || manual->rotate % 360 == 270);
        imaging::ItemWork work{turned ? 8u : 4u, 0};
        // The automatic crop is not planned here (it would detect); its output is at most the
        // source's size unless it enlarges, which the source-sized estimate then undercounts.
        uint64_t out_pixels = uint64_t{header.width} * header.height;
        if (!std::holds_alternative<AutoCropParams>(request.mode)) {
            // A manual rectangle is given in the turned image's pixels, so with a rotation of 90 a
            // 4000x3000 source is planned as 3000x4000. Passing no image and no context is fine
            // because the mode that detects is excluded above.
            auto plan = plan_resize(nullptr, std::nullopt, swapped ? header.height : header.width,
                                    swapped ? header.width : header.height, request.mode, request.without_enlargement,
                                    nullptr);
            // A plan that fails keeps the source-sized estimate; the error is left to the item's
            // own run. Widening to 64 bits before multiplying keeps a large canvas from wrapping.
            if (plan) out_pixels = std::min<uint64_t>(uint64_t{plan->canvas_width} * plan->canvas_height, kMaxOutputPixels);
        }
        const bool alpha = header.has_alpha && request.format != OutputFormat::Jpeg;
        // Four bytes per pixel for the RGBA canvas, plus what the encoder needs for this format.
        work.fixed_bytes = out_pixels * (4 + imaging::encode_bytes_per_pixel(request.format, alpha));
        return work;
    });
}

std::expected<std::vector<ResizeBatchItem>, std::string> run_batch_resize(std::span<const ResizeRequest> requests,
                                                                          std::size_t workers,
                                                                          const imaging::CancelFlag& cancel,
                                                                          const SubjectDetectContext* context,
                                                                          const ResizeProgress& progress) {
    // At least 1 even for an empty batch, because the processors are divided by it below.
    const std::size_t running = std::max<std::size_t>(1, std::min(workers, requests.size()));
    const unsigned processors = imaging::available_processors().value_or(std::max(1u, std::thread::hardware_concurrency()));
    ResizeFileOptions options;
    // With 8 processors and 3 running workers each resample gets 2 threads; with 2 processors the
    // division gives 0 and is raised to 1.
    options.resample_threads = std::max<uint32_t>(1, static_cast<uint32_t>(processors / running));
    // Built once and shared by all later batches, which works because the callback captures
    // nothing from the call.
    static const auto targets = imaging::output_batch_targets<ResizeRequest, ResizeResult>(
        [](ResizeResult& earlier, ResizeResult& later, const imaging::BatchReplacement& replacement) {
            earlier.warnings.push_back(
                {ResizeWarningCode::OutputReplaced, imaging::replaced_by_later_text(replacement)});
            later.warnings.push_back(
                {ResizeWarningCode::ReplacedEarlierOutput, imaging::replaced_earlier_text(replacement)});
        });
    return imaging::run_batch(
        requests, workers, cancel, imaging::batch_failure_cancel_rule(imaging::BatchTool::resize), targets,
        [&](const ResizeRequest& request) -> std::expected<ResizeResult, std::string> {
            // Held until the item's result is made: by then its pictures and encodings are gone.
            const imaging::MemoryPermit permit = imaging::MemoryGate::process().admit(resize_item_bytes(request), cancel);
            // An empty permit means the batch was cancelled while the item waited, so its file is
            // never opened for resizing.
            if (!permit) return std::unexpected(std::string("cancelled"));
            return resize_image_file(request, context, options);
        },
        [&progress](const ResizeBatchItem& item) {
            // An empty std::function throws when called, so callers may pass none.
            if (progress) progress(item);
        });
}

}  // namespace morvane::resize
