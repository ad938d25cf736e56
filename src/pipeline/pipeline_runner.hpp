// One pipeline input from file to file: decode, the enabled steps in order on the picture in
// memory, encode, name and write, with a progress record before each phase and the cancel flag
// read between them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/colour_strings.hpp"
#include "pipeline/records.hpp"
#include "watermark/watermark_apply.hpp"

namespace morvane::pipeline {

inline constexpr std::string_view kPipelineCancelled = "Pipeline cancelled";
inline constexpr uint64_t kMaxIntermediatePixels = 100'000'000;

/// Receives every progress record on the worker's thread; a failure to send is the sink's own.
using PipelineProgressSink = std::function<void(const PipelineProgress&)>;

/// Watermark pictures of a batch by trimmed path: loaded once, then only read.
using PreparedWatermarkImages = std::map<std::string, watermark::SharedWatermarkImage, std::less<>>;

/// The output paths a batch has written so far. With overwrite a path that an earlier input of the
/// same batch wrote is not replaced: that input takes the next free name instead, so two inputs
/// whose names render alike both keep their files.
class PipelineOutputClaims {
public:
    std::expected<std::filesystem::path, std::string> write(const std::filesystem::path& path,
                                                            std::span<const uint8_t> bytes, bool overwrite);

private:
    std::mutex mutex_;
    std::set<std::string> written_;
};

/// What every input of a batch shares, read-only but for the claims.
struct PipelineBatchContext {
    std::vector<const PipelineStep*> steps;  ///< the enabled steps, in request order
    PipelineOutputConfig output;
    imaging::RgbColor background{255, 255, 255};
    bool ai = false;
    PreparedWatermarkImages watermarks;
    std::optional<PipelineAiContext> ai_context;
    imaging::CancelFlag cancel;
    PipelineProgressSink emit;
    PipelineOutputClaims* claims = nullptr;  ///< none: each write on its own
};

/// Whether an enabled step runs a neural network: removeBg, upscale, whiteBg with autoCutout, and an
/// autoCrop resize without a custom rectangle.
bool is_ai_step(const PipelineStep& step);

/// "intermediate image (<w>x<h>) exceeds the 100 MP safety limit" when w x h is above the limit.
std::expected<void, std::string> check_intermediate_size(uint32_t width, uint32_t height);

/// The upscale step's progress as the pipeline reports it: nothing for a total of 0, else a running
/// record of step `k` with done / total x 100.
void emit_pipeline_step_progress(const PipelineProgressSink& emit, const PipelineProgress& step_record, uint64_t done,
                                 uint64_t total);

/// Runs input `index` through the batch's steps and writes its output. Messages end this input
/// only: kPipelineCancelled at a check point, the loader's, a step's, the size check's, the
/// encoder's, the naming's and the writer's.
std::expected<PipelineOutcome, std::string> run_pipeline_for_input(uint64_t index, const std::string& input,
                                                                   const PipelineBatchContext& batch);

}  // namespace morvane::pipeline
