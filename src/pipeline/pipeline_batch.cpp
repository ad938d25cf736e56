// Model needs, shared preparation and the batch over the inputs.
#include "pipeline/pipeline_batch.hpp"

#include <utility>

#include "imaging/batch/batch_runner.hpp"
#include "imaging/batch/batch_tools.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/request_background.hpp"
#include "pipeline/pipeline_io.hpp"
#include "watermark/watermark_apply.hpp"

namespace morvane::pipeline {

// Decides which models a list of steps needs, checks and loads what all inputs of a request share,
// and runs the inputs as one batch. pipeline_run_job takes the manager's slot and calls
// run_pipeline_batch, which does the shared checks first and then builds one PipelineBatchContext
// that every worker reads by reference. The batch does no model lookup: resolve_pipeline_models is
// a separate call, and the run takes its AI context as given. Disabled steps are skipped
// throughout, so they affect neither the model needs, the watermark checks nor the step totals.
PipelineModelNeeds pipeline_model_needs(std::span<const PipelineStep> steps) {
    PipelineModelNeeds needs;
    bool cutout = false;
    for (const PipelineStep& step : steps) {
        if (!step_enabled(step)) continue;
        if (std::holds_alternative<RemoveBgStep>(step)) {
            needs.remove_bg = true;
            cutout = true;
        } else if (std::holds_alternative<UpscaleStep>(step)) {
            needs.upscale = true;
        } else if (const auto* white = std::get_if<WhiteBgStep>(&step)) {
            if (white->config.auto_cutout && !cutout) needs.remove_bg = true;
            // The white background ends the cut-out, so an auto crop after it is judged as if no
            // cut-out had been made. Upscale and resize steps leave the fact as it was.
            cutout = false;
        } else if (const auto* resize = std::get_if<ResizeStep>(&step)) {
            const auto* crop = std::get_if<subject::AutoCropParams>(&resize->mode);
            // An auto crop has to find the subject itself unless a cut-out is present or the
            // caller gave the rectangle; the other resize modes need no model.
            if (crop && !cutout && !crop->custom_rect) needs.remove_bg = true;
        }
    }
    return needs;
}

std::expected<PipelineModelPaths, std::string> resolve_pipeline_models(std::span<const PipelineStep> steps,
                                                                       const ModelLookup& lookup,
                                                                       std::optional<std::filesystem::path> cache_dir) {
    const PipelineModelNeeds needs = pipeline_model_needs(steps);
    PipelineModelPaths paths;
    // A failed lookup that is not needed leaves the path at its default and the run goes on. A
    // needed one returns here, before the upscale model is looked up.
    auto remove_bg = lookup(kRemoveBgModelId);
    if (remove_bg) paths.remove_bg = std::move(*remove_bg);
    else if (needs.remove_bg) return std::unexpected(std::move(remove_bg.error()));
    if (needs.upscale) {
        auto upscale = lookup(kUpscaleModelId);
        if (!upscale) return std::unexpected(std::move(upscale.error()));
        paths.upscale = std::move(*upscale);
    }
    paths.cache_dir = std::move(cache_dir);
    return paths;
}

std::expected<imaging::RgbColor, std::string> validate_pipeline_output(const PipelineOutputConfig& output) {
    // The colour is parsed before the folder is checked, so a request with both wrong reports the
    // colour. A folder of white space alone counts as missing.
    auto colour = imaging::request_background(std::optional<std::string>(output.background));
    if (!colour) return colour;
    if (output.save_mode == PipelineSaveMode::CustomDir &&
        (!output.custom_dir || imaging::trim_white_space(*output.custom_dir).empty()))
        return std::unexpected(std::string(kChooseOutputFolder));
    return colour;
}

std::expected<PreparedWatermarkImages, std::string> prepare_watermark_images(std::span<const PipelineStep> steps) {
    PreparedWatermarkImages images;
    for (const PipelineStep& step : steps) {
        const auto* mark = std::get_if<WatermarkStep>(&step);
        if (!mark || !mark->enabled) continue;
        // Validation comes before the test for the kind and for a repeated path, so a second step
        // that reuses an image still has its own settings checked.
        if (auto valid = watermark::validate_watermark_config(mark->config); !valid)
            return std::unexpected(std::move(valid.error()));
        if (mark->config.kind != watermark::WatermarkKind::Image) continue;
        const std::string_view path =
            mark->config.image_path ? imaging::trim_white_space(*mark->config.image_path) : std::string_view();
        if (path.empty()) return std::unexpected(std::string(kChooseWatermarkImage));
        // The trimmed path is the key: " logo.png" and "logo.png" load one image. The view points
        // into the step's own string, so the map stores a copy of it.
        if (images.contains(path)) continue;
        auto loaded = watermark::load_watermark_image(path);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        images.emplace(std::string(path), std::move(*loaded));
    }
    return images;
}

std::size_t pipeline_worker_count(bool ai, std::optional<unsigned> processors) {
    return imaging::batch_worker_count(imaging::BatchTool::pipeline, processors, ai);
}

std::size_t pipeline_worker_count(bool ai) {
    return imaging::batch_worker_count(imaging::BatchTool::pipeline, ai);
}

std::expected<std::vector<PipelineBatchItem>, std::string> run_pipeline_batch(
    const PipelineRunRequest& request, std::optional<PipelineAiContext> ai_context, const imaging::CancelFlag& cancel,
    const PipelineProgressSink& emit, std::optional<std::size_t> workers) {
    auto background = validate_pipeline_output(request.output);
    if (!background) return std::unexpected(std::move(background.error()));
    auto watermarks = prepare_watermark_images(request.steps);
    if (!watermarks) return std::unexpected(std::move(watermarks.error()));

    PipelineOutputClaims claims;
    PipelineBatchContext batch;
    // The context holds pointers into request.steps, in request order, so the request must stay
    // alive and unchanged until the batch returns.
    for (const PipelineStep& step : request.steps)
        if (step_enabled(step)) batch.steps.push_back(&step);
    // This must be settled before run_batch is called, because the default worker count depends on
    // it.
    for (const PipelineStep* step : batch.steps) batch.ai = batch.ai || is_ai_step(*step);
    batch.output = request.output;
    batch.background = *background;
    batch.watermarks = std::move(*watermarks);
    batch.ai_context = std::move(ai_context);
    batch.cancel = cancel;
    batch.emit = emit;
    batch.claims = &claims;
    const uint64_t total = batch.steps.size();

    // The callbacks refer to batch, claims and emit in this stack frame, so run_batch may return
    // only when no worker can still call them.
    return imaging::run_batch(
        request.inputs, workers.value_or(pipeline_worker_count(batch.ai)), cancel,
        imaging::batch_failure_cancel_rule(imaging::BatchTool::pipeline),
        [&batch](const std::string& input, uint64_t index) { return run_pipeline_for_input(index, input, batch); },
        [&emit, total](const PipelineBatchItem& item) {
            if (!emit) return;
            PipelineProgress last;
            last.index = item.index;
            last.input = item.input;
            // The final record has step_index equal to total_steps, counted over enabled steps:
            // five steps with two disabled end at 3 of 3, also after an error or a cancel.
            last.step_index = total;
            last.total_steps = total;
            // Cancellation is tested first, so a cancelled item is reported as such whatever else
            // it holds. An item that is neither cancelled nor has an outcome is an error.
            if (item.cancelled) {
                last.status = PipelineStatus::Cancelled;
            } else if (item.outcome) {
                last.status = PipelineStatus::Done;
                last.outcome = item.outcome;
            } else {
                last.status = PipelineStatus::Error;
                last.error = item.error;
            }
            emit(last);
        });
}

std::expected<std::vector<PipelineBatchItem>, std::string> pipeline_run_job(PipelineManager& manager,
                                                                            const PipelineRunRequest& request,
                                                                            PipelineAiContext ai_context,
                                                                            const PipelineProgressSink& emit) {
    auto guard = pipeline_begin_batch(manager);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto items = run_pipeline_batch(request, std::move(ai_context), guard->flag(), emit);
    // The result is not inspected before the slot is released, so a batch that failed its shared
    // checks frees it just as a finished one does.
    pipeline_end_batch(*guard);
    return items;
}

}  // namespace morvane::pipeline
