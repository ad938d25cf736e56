// The pipeline's records: the run request with its seven step kinds and output settings, the
// working state of one input, its warnings, outcome and progress records, and the model files and
// AI managers a batch shares. Plain data; the JSON forms live in the command layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "face_mosaic/mosaic_records.hpp"
#include "imaging/batch/batch_item.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"
#include "resize/records.hpp"
#include "upscale/records.hpp"
#include "watermark/records.hpp"
#include "white_bg/records.hpp"

namespace morvane::remove_bg {
// The managers are only declared: this header holds nothing but pointers to them, so users of the
// records need not include the AI modules.
class RemoveBgManager;
}
namespace morvane::upscale {
class UpscaleManager;
}
namespace morvane::subject {
class SubjectDetectManager;
}
namespace morvane::face_mosaic {
class FaceMosaicManager;
}

namespace morvane::pipeline {

using imaging::OutputFormat;
using imaging::SourceFormat;

inline constexpr std::string_view kRemoveBgModelId = "remove-bg-birefnet-lite-fp16";
inline constexpr std::string_view kUpscaleModelId = "upscale-nomos-webphoto-realplksr-fp16";

// --- Steps: every kind starts with its id and enabled flag. ---

struct RemoveBgStep {
    // Copied into the progress record's `step_id` when the step starts.
    std::string id;
    bool enabled = true;
    bool operator==(const RemoveBgStep&) const = default;
};

struct UpscaleStep {
    std::string id;
    bool enabled = true;
    upscale::UpscaleScale scale = upscale::UpscaleScale::X2;
    bool operator==(const UpscaleStep&) const = default;
};

struct WhiteBgStep {
    std::string id;
    bool enabled = true;
    // `auto_cutout` in here decides whether the step counts as an AI step.
    white_bg::WhiteBgStepConfig config;
    bool operator==(const WhiteBgStep&) const = default;
};

struct ResizeStep {
    std::string id;
    bool enabled = true;
    // Only auto-crop without a custom rectangle makes this an AI step.
    resize::ResizeMode mode;
    bool without_enlargement = false;
    resize::ResizeFilter filter = resize::ResizeFilter::Lanczos3;
    // Passed on as it is, unset included, to imaging::request_background; a colour refused there
    // fails the step.
    std::optional<std::string> background;
    bool operator==(const ResizeStep&) const = default;
};

struct RotateStep {
    std::string id;
    bool enabled = true;
    uint16_t rotate = 0;
    bool flip_h = false;
    bool flip_v = false;
    bool operator==(const RotateStep&) const = default;
};

struct WatermarkStep {
    std::string id;
    bool enabled = true;
    // The picture path in here is used only for the Image kind, and looked up among the batch's
    // prepared pictures rather than opened by the step.
    watermark::WatermarkConfig config;
    bool operator==(const WatermarkStep&) const = default;
};

struct FaceMosaicStep {
    std::string id;
    bool enabled = true;
    face_mosaic::MosaicGlobalStyle config;
    bool operator==(const FaceMosaicStep&) const = default;
};

/// Tagged by "type"; the alternatives in declaration order.
using PipelineStep =
    std::variant<RemoveBgStep, UpscaleStep, WhiteBgStep, ResizeStep, RotateStep, WatermarkStep, FaceMosaicStep>;

/// "removeBg", "upscale", "whiteBg", "resize", "rotate", "watermark" or "faceMosaic".
std::string_view step_type_name(const PipelineStep& step);
// Refers into `step`, so it must not be kept longer than the step itself.
const std::string& step_id(const PipelineStep& step);
bool step_enabled(const PipelineStep& step);

// --- Output settings. ---

enum class PipelineFormat : uint8_t { Original, Jpeg, Png, PngLossy, Webp };
enum class PipelineSaveMode : uint8_t { SameDir, Subfolder, CustomDir };

/// "{name}_out".
std::string default_name_template();

inline constexpr std::string_view kDefaultSubfolderName = "morvane-output";

// Shared by all inputs of a batch and read-only during the run.
struct PipelineOutputConfig {
    PipelineFormat format = PipelineFormat::Original;
    uint8_t quality = 85;
    std::optional<uint32_t> target_size_kb;
    std::string background = "#FFFFFF";
    // Read already at decoding, so the EXIF block is lost from the start when this is false. A
    // faceMosaic step removes the block even when it is true.
    bool keep_metadata = false;
    PipelineSaveMode save_mode = PipelineSaveMode::SameDir;
    std::string subfolder_name = std::string(kDefaultSubfolderName);
    std::optional<std::string> custom_dir;
    // With the default, "cat.png" gets the stem "cat_out".
    std::string name_template = default_name_template();
    uint32_t index_start = 1;
    uint8_t index_pad = 2;
    // Allows replacing files that were there before the batch. A file written earlier in the same
    // batch is spared when the batch has a PipelineOutputClaims.
    bool overwrite = false;
    bool operator==(const PipelineOutputConfig&) const = default;
};

struct PipelineRunRequest {
    std::vector<std::string> inputs;
    // May hold disabled steps as well. PipelineBatchContext refers to steps by pointer, so the
    // ones it points at must stay in place until the run ends.
    std::vector<PipelineStep> steps;
    PipelineOutputConfig output;
    bool operator==(const PipelineRunRequest&) const = default;
};

// --- Warnings, outcome, progress. ---

enum class PipelineWarningCode : uint8_t {
    AlphaFlattened,
    MultiPage,
    BitDepth,
    // Comes from the resize step, as do FallbackCenter, SubjectNearEdge, MarginClamped and
    // CanvasPadded, translated by pipeline_code.
    NotEnlarged,
    TargetUnreachable,
    // Given by whiteBg when it is set to cut out by itself but finds an earlier cut-out still in
    // the state.
    CutoutReused,
    FallbackCenter,
    SubjectNearEdge,
    MarginClamped,
    CanvasPadded,
};

struct PipelineWarning {
    PipelineWarningCode code = PipelineWarningCode::AlphaFlattened;
    // Filled from the resize warning's own detail; CutoutReused leaves it empty.
    std::optional<std::string> detail;
    bool operator==(const PipelineWarning&) const = default;
};

struct PipelineOutcome {
    std::string input;
    // The path really written, which may differ from the rendered name when that was taken.
    std::string output;
    SourceFormat source_format = SourceFormat::Jpeg;
    OutputFormat output_format = OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    // Size after the last step, while the source size stays as the loader reported it.
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<uint8_t> quality;
    bool lossless = false;
    uint64_t elapsed_ms = 0;
    std::vector<PipelineWarning> warnings;
    bool operator==(const PipelineOutcome&) const = default;
};

using PipelineBatchItem = imaging::BatchItem<PipelineOutcome>;

enum class PipelineStatus : uint8_t { Running, Done, Error, Cancelled };

/// The payload of "morvane://pipeline-progress".
struct PipelineProgress {
    uint64_t index = 0;
    std::string input;
    // Records sent from within run_pipeline_for_input keep Running, with `outcome` and `error`
    // unset; its result is returned instead.
    PipelineStatus status = PipelineStatus::Running;
    // 0 while decoding, then the step's number from 1; encoding repeats `total_steps`.
    uint64_t step_index = 0;
    uint64_t total_steps = 0;
    std::optional<std::string> step_id;
    std::optional<std::string> step_type;
    // Set only by emit_pipeline_step_progress, so it is empty in the record that opens a phase.
    std::optional<double> step_percent;
    std::optional<PipelineOutcome> outcome;
    std::optional<std::string> error;
    bool operator==(const PipelineProgress&) const = default;
};

// --- What a batch shares. ---

struct PipelineModelPaths {
    // Unset means not downloaded: a removeBg step then fails with a message saying so. `upscale`
    // works alike.
    std::optional<std::filesystem::path> remove_bg;
    std::optional<std::filesystem::path> upscale;
    std::optional<std::filesystem::path> cache_dir;  ///< the models folder joined with ".coreml-cache"
    bool operator==(const PipelineModelPaths&) const = default;
};

// Plain pointers, not owned, so the managers must outlive the batch. The removeBg, upscale and
// faceMosaic steps turn a null manager into an error for that input.
struct PipelineAiContext {
    remove_bg::RemoveBgManager* remove_bg = nullptr;
    upscale::UpscaleManager* upscale = nullptr;
    subject::SubjectDetectManager* subject_detect = nullptr;
    face_mosaic::FaceMosaicManager* face_mosaic = nullptr;
    PipelineModelPaths models;
};

/// The working state of one input between decoding and encoding.
struct PipelineImageState {
    // Empty-handed while a step that took it by move is running; valid again once the run loop has
    // stored the result.
    imaging::RgbaImage image;
    SourceFormat source_format = SourceFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    std::vector<PipelineWarning> warnings;
    // Dropped by removeBg, upscale and whiteBg; the other steps keep it for the encoder.
    std::optional<std::vector<uint8_t>> icc_profile;
    // Kept by every step but faceMosaic.
    std::optional<std::vector<uint8_t>> exif;
    bool cutout = false;  ///< the alpha holds a cut-out no later white background has consumed
};

}  // namespace morvane::pipeline
