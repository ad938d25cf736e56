// The request-level layer of a pipeline run: which model files the enabled steps need, the checks
// and preparations every input shares, the worker count, and the batch over the inputs inside the
// manager's one slot.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "pipeline/pipeline_manager.hpp"
#include "pipeline/pipeline_runner.hpp"
#include "pipeline/records.hpp"

namespace morvane::pipeline {

inline constexpr std::string_view kChooseWatermarkImage = "please choose a watermark image";

/// Which models the enabled steps need, walking them in order with a "cut-out present" fact.
struct PipelineModelNeeds {
    bool remove_bg = false;
    bool upscale = false;
    bool operator==(const PipelineModelNeeds&) const = default;
};
PipelineModelNeeds pipeline_model_needs(std::span<const PipelineStep> steps);

/// The installed file of a model id, or the catalog's failure text.
using ModelLookup = std::function<std::expected<std::filesystem::path, std::string>(std::string_view id)>;

/// The background-removal model is always looked up (its failure counts only when it is needed),
/// the upscale model only when needed; `cache_dir` is handed on as it is.
std::expected<PipelineModelPaths, std::string> resolve_pipeline_models(std::span<const PipelineStep> steps,
                                                                       const ModelLookup& lookup,
                                                                       std::optional<std::filesystem::path> cache_dir);

/// The output background colour (white when blank), then the custom folder check.
std::expected<imaging::RgbColor, std::string> validate_pipeline_output(const PipelineOutputConfig& output);

/// Validates every enabled watermark step and loads each image path (trimmed) once.
std::expected<PreparedWatermarkImages, std::string> prepare_watermark_images(std::span<const PipelineStep> steps);

/// 1 with an AI step; otherwise half the processors clamped to 1..3, 2 when unknown.
std::size_t pipeline_worker_count(bool ai, std::optional<unsigned> processors);
/// The same for this machine.
std::size_t pipeline_worker_count(bool ai);

/// The whole batch under `cancel`: shared checks (no item, no event when they fail), then every
/// input through run_pipeline_for_input, each followed by its final record. `workers` overrides
/// the count (tests). Items in input order.
std::expected<std::vector<PipelineBatchItem>, std::string> run_pipeline_batch(
    const PipelineRunRequest& request, std::optional<PipelineAiContext> ai_context, const imaging::CancelFlag& cancel,
    const PipelineProgressSink& emit, std::optional<std::size_t> workers = std::nullopt);

/// Takes the manager's slot, runs the batch with its flag and releases the slot once every worker
/// has ended. Errors: the slot's texts, the batch's.
std::expected<std::vector<PipelineBatchItem>, std::string> pipeline_run_job(PipelineManager& manager,
                                                                            const PipelineRunRequest& request,
                                                                            PipelineAiContext ai_context,
                                                                            const PipelineProgressSink& emit);

}  // namespace morvane::pipeline
