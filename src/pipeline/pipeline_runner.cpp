// The per-input run. Every step gets the current picture and hands back the next; the state keeps
// what the encoder needs (profile, EXIF block, cut-out flag) as the step table says.
#include "pipeline/pipeline_runner.hpp"

#include <type_traits>
#include <utility>

#include "face_mosaic/face_mosaic_ops.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/output/path_compare.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "pipeline/pipeline_io.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "resize/resize_image.hpp"
#include "rotate/rotate_flip.hpp"
#include "subject/subject_detection.hpp"
#include "upscale/jobs.hpp"
#include "white_bg/jobs.hpp"

namespace morvane::pipeline {
namespace {

// Inherits the call operator of each lambda it is built from, so one std::visit can name some step
// kinds and leave the rest to a generic lambda. A lambda taking the exact type wins over the
// `const auto&` one, whatever their order.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets `Overloaded{...}` work out its base classes from the lambdas passed in, whose types cannot
// be written by hand.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Maps a resize warning to its pipeline code. A resize code without a case here gives nullopt, and
// the resize step then drops that warning without a word, so a new code has to be added here to
// reach the user.
std::optional<PipelineWarningCode> pipeline_code(resize::ResizeWarningCode code) {
    using R = resize::ResizeWarningCode;
    switch (code) {
        case R::NotEnlarged: return PipelineWarningCode::NotEnlarged;
        case R::FallbackCenter: return PipelineWarningCode::FallbackCenter;
        case R::SubjectNearEdge: return PipelineWarningCode::SubjectNearEdge;
        case R::MarginClamped: return PipelineWarningCode::MarginClamped;
        case R::CanvasPadded: return PipelineWarningCode::CanvasPadded;
        default: return std::nullopt;
    }
}

// What a step hands back to the run loop, which puts the picture into the state and appends the
// warnings there.
struct StepResult {
    imaging::RgbaImage image;
    std::vector<PipelineWarning> warnings;
};

using StepOutcome = std::expected<StepResult, std::string>;

// For steps that yield a picture and no warnings: moves the error or the picture across, leaving
// the warning list empty.
template <class T>
StepOutcome image_only(std::expected<T, std::string>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return StepResult{std::move(*result), {}};
}

/// Runs one step on the state's picture (moved out) and updates the flags the step owns.
class StepRunner {
public:
    // Keeps references only. The run loop builds a new runner for each step inside its std::visit
    // call, so state, batch and record need to live just for that call.
    StepRunner(PipelineImageState& state, const PipelineBatchContext& batch, const PipelineProgress& record)
        : state_(state), batch_(batch), record_(record) {}

    // Manager and model file are checked before the picture is moved out of the state. On success
    // the profile is dropped, so the encoder cannot attach it to the model's output, and the
    // cut-out flag is set for a later white background.
    StepOutcome operator()(const RemoveBgStep&) {
        const auto& ai = batch_.ai_context;
        if (!ai || !ai->remove_bg) return std::unexpected(std::string("AI context unavailable for removeBg"));
        if (!ai->models.remove_bg)
            return std::unexpected(std::string("AI background removal model is not downloaded yet"));
        auto cut = ai->remove_bg->predict_alpha(*ai->models.remove_bg, ai->models.cache_dir, std::move(state_.image));
        if (!cut) return std::unexpected(std::move(cut.error()));
        state_.icc_profile.reset();
        state_.cutout = true;
        return StepResult{std::move(cut->image), {}};
    }

    // The picture is lent, not moved, and the cut-out flag stays as it was, so removeBg, upscale,
    // whiteBg still reuses the cut-out. The callback adds done and total to this step's record for
    // each progress report.
    StepOutcome operator()(const UpscaleStep& step) {
        const auto& ai = batch_.ai_context;
        if (!ai || !ai->upscale) return std::unexpected(std::string("AI context unavailable for upscale"));
        if (!ai->models.upscale) return std::unexpected(std::string("AI upscale model is not downloaded yet"));
        const PipelineProgressSink& emit = batch_.emit;
        const PipelineProgress& record = record_;
        auto out = upscale::upscale_apply_step(*ai->upscale, *ai->models.upscale, ai->models.cache_dir, state_.image,
                                               step.scale, batch_.cancel,
                                               [&emit, &record](uint64_t done, uint64_t total) {
                                                   emit_pipeline_step_progress(emit, record, done, total);
                                               });
        if (!out) return std::unexpected(std::move(out.error()));
        state_.icc_profile.reset();
        return StepResult{std::move(*out), {}};
    }

    // Works without an AI context too: `ai` then stays empty and white_bg_apply_step decides what
    // that means. No model check is made here, unlike in removeBg.
    StepOutcome operator()(const WhiteBgStep& step) {
        StepResult result;
        // Read while the flag still describes the incoming picture; it is cleared further down.
        // The warning goes out only if the step succeeds, as an error return discards `result`.
        if (state_.cutout && step.config.auto_cutout) result.warnings.push_back({PipelineWarningCode::CutoutReused, {}});
        std::optional<white_bg::WhiteBgAiContext> ai;
        if (const auto& context = batch_.ai_context)
            ai = white_bg::WhiteBgAiContext{context->remove_bg, context->models.remove_bg, context->models.cache_dir};
        auto out = white_bg::white_bg_apply_step(ai, state_.image, state_.cutout, step.config, batch_.cancel);
        if (!out) return std::unexpected(std::move(out.error()));
        state_.icc_profile.reset();
        // The cut-out is used up: a second whiteBg step in the same batch sees false and gives no
        // CutoutReused warning.
        state_.cutout = false;
        result.image = std::move(*out);
        return result;
    }

    // The background colour is parsed first, so a bad colour ends the input before the picture is
    // moved. Profile, EXIF block and cut-out flag are left alone.
    StepOutcome operator()(const ResizeStep& step) {
        auto colour = imaging::request_background(step.background);
        if (!colour) return std::unexpected(std::move(colour.error()));
        std::optional<subject::SubjectDetectContext> context;
        if (const auto& ai = batch_.ai_context)
            context = subject::SubjectDetectContext{ai->subject_detect, ai->remove_bg, ai->models.remove_bg,
                                                    ai->models.cache_dir};
        // `context` is a local, so the pointer is good for this call only; null tells the resize
        // code that there is no AI context.
        auto out = resize::resize_apply_step(std::move(state_.image), step.mode, step.without_enlargement, step.filter,
                                             *colour, context ? &*context : nullptr);
        if (!out) return std::unexpected(std::move(out.error()));
        StepResult result{std::move(out->image), {}};
        for (const auto& warning : out->warnings)
            if (auto code = pipeline_code(warning.code)) result.warnings.push_back({*code, warning.detail});
        return result;
    }

    // The rotation and both flips go through one call, and the state's profile, EXIF block and
    // cut-out flag are kept.
    StepOutcome operator()(const RotateStep& step) {
        return image_only(rotate::apply_rotate_flip(std::move(state_.image), step.rotate, step.flip_h, step.flip_v));
    }

    StepOutcome operator()(const WatermarkStep& step) {
        watermark::SharedWatermarkImage picture;
        if (step.config.kind == watermark::WatermarkKind::Image && step.config.image_path) {
            // The batch map is keyed by trimmed path, so the configured path is trimmed the same
            // way or it would miss. Nothing is loaded here: on a miss `picture` stays empty and
            // apply_watermark receives it like that.
            const auto found = batch_.watermarks.find(imaging::trim_white_space(*step.config.image_path));
            if (found != batch_.watermarks.end()) picture = found->second;
        }
        return image_only(watermark::apply_watermark(state_.image, step.config, picture));
    }

    StepOutcome operator()(const FaceMosaicStep& step) {
        const auto& ai = batch_.ai_context;
        if (!ai || !ai->face_mosaic) return std::unexpected(std::string("Face mosaic manager unavailable"));
        auto out = face_mosaic::face_mosaic_apply_step(state_.image, step.config, *ai->face_mosaic);
        if (!out) return std::unexpected(std::move(out.error()));
        // An EXIF block can carry a thumbnail made before the faces were covered, so it is dropped
        // after every successful run of this step, even when `keep_metadata` is on.
        state_.exif.reset();
        return StepResult{std::move(*out), {}};
    }

private:
    PipelineImageState& state_;
    const PipelineBatchContext& batch_;
    const PipelineProgress& record_;
};

}  // namespace

// Indexed by the variant's position, so the order of `names` must match the alternatives of
// PipelineStep. Inserting a step kind in one place only would shift the names after it.
std::string_view step_type_name(const PipelineStep& step) {
    static constexpr std::string_view names[] = {"removeBg", "upscale",   "whiteBg",   "resize",
                                                 "rotate",   "watermark", "faceMosaic"};
    return names[step.index()];
}

// The lambda spells out its return type because `auto` would return a copy, and the reference
// handed on would then dangle.
const std::string& step_id(const PipelineStep& step) {
    return std::visit([](const auto& s) -> const std::string& { return s.id; }, step);
}

bool step_enabled(const PipelineStep& step) {
    return std::visit([](const auto& s) { return s.enabled; }, step);
}

std::string default_name_template() { return "{name}_out"; }

// A disabled step is never an AI step, whatever its kind. Rotate, watermark and faceMosaic fall to
// the generic lambda and give false, although faceMosaic takes its manager from the AI context.
bool is_ai_step(const PipelineStep& step) {
    if (!step_enabled(step)) return false;
    return std::visit(Overloaded{
                          [](const RemoveBgStep&) { return true; },
                          [](const UpscaleStep&) { return true; },
                          [](const WhiteBgStep& s) { return s.config.auto_cutout; },
                          [](const ResizeStep& s) {
                              // Null for every resize mode but auto-crop. A custom rectangle
                              // already says where to cut, so no subject has to be found.
                              const auto* crop = std::get_if<subject::AutoCropParams>(&s.mode);
                              return crop && !crop->custom_rect;
                          },
                          [](const auto&) { return false; },
                      },
                      step);
}

std::expected<void, std::string> check_intermediate_size(uint32_t width, uint32_t height) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass. The limit
    // itself is allowed: 10000 x 10000 passes, 10001 x 10000 (100,010,000) fails.
    if (uint64_t{width} * height <= kMaxIntermediatePixels) return {};
    return std::unexpected("intermediate image (" + std::to_string(width) + "x" + std::to_string(height) +
                           ") exceeds the 100 MP safety limit");
}

void emit_pipeline_step_progress(const PipelineProgressSink& emit, const PipelineProgress& step_record, uint64_t done,
                                 uint64_t total) {
    // Guards the division below, and the call of an empty std::function, which would throw.
    if (total == 0 || !emit) return;
    // Works on a copy, so the percentage does not stay in the caller's record and show up in the
    // next phase. Done 3 of 4 gives 75.0.
    PipelineProgress record = step_record;
    record.step_percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    emit(record);
}

std::expected<std::filesystem::path, std::string> PipelineOutputClaims::write(const std::filesystem::path& path,
                                                                              std::span<const uint8_t> bytes,
                                                                              bool overwrite) {
    // Without overwrite every write takes a name no file has yet, so nothing here can clash.
    if (!overwrite) return imaging::unique_output_path(path, bytes, false);
    // Held across the lookup, the file write and the insert. Otherwise two workers with the same
    // path could both find it unclaimed, and the later one would replace the earlier one's file.
    std::lock_guard lock(mutex_);
    const bool taken = written_.contains(imaging::canonical_path_for_compare(path));
    // The last argument allows replacing. Two inputs rendering to "a_out.jpg": the first may
    // replace an old file of that name, the second finds it taken and must use a free name.
    auto written = imaging::unique_output_path(path, bytes, !taken);
    // Claims the path really written, which can differ from the one asked for. A failed write
    // claims nothing.
    if (written) written_.insert(imaging::canonical_path_for_compare(*written));
    return written;
}

std::expected<PipelineOutcome, std::string> run_pipeline_for_input(uint64_t index, const std::string& input,
                                                                   const PipelineBatchContext& batch) {
    const imaging::Stopwatch clock;
    const auto cancelled = [&batch] { return imaging::cancel_requested(batch.cancel); };
    const auto stop = [] { return std::unexpected(std::string(kPipelineCancelled)); };
    const uint64_t total = batch.steps.size();
    // One record serves the whole run and is changed between sends, so what a phase sets stays
    // until it is overwritten or reset.
    PipelineProgress record;
    record.index = index;
    record.input = input;
    record.total_steps = total;
    const auto send = [&batch](const PipelineProgress& r) {
        if (batch.emit) batch.emit(r);
    };

    if (cancelled()) return stop();
    record.step_type = "decode";
    send(record);
    auto loaded = load_pipeline_input(input, batch.ai, batch.output.keep_metadata);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    PipelineImageState state = std::move(*loaded);

    // Counts from 1 because step_index 0 belongs to decoding. With three steps the records carry 0
    // for decode, 1 to 3 for the steps and 3 again for encode.
    for (uint64_t k = 1; k <= total; ++k) {
        const PipelineStep& step = *batch.steps[k - 1];
        if (cancelled()) return stop();
        record.step_index = k;
        record.step_id = step_id(step);
        record.step_type = std::string(step_type_name(step));
        send(record);
        // Checked again because the flag may be raised while the sink runs; a long step is then
        // not started.
        if (cancelled()) return stop();
        auto result = std::visit(StepRunner(state, batch, record), step);
        if (!result) return std::unexpected(std::move(result.error()));
        // Some steps moved the picture out of the state, so it has to be put back before the size
        // check and the next step read it.
        state.image = std::move(result->image);
        if (auto fits = check_intermediate_size(state.image.width, state.image.height); !fits)
            return std::unexpected(std::move(fits.error()));
        for (auto& warning : result->warnings) state.warnings.push_back(std::move(warning));
    }

    // The last check point: a cancel arriving during encoding or later no longer stops this input,
    // and its file is written.
    if (cancelled()) return stop();
    record.step_index = total;
    // Without the reset the encode record would still carry the last step's id.
    record.step_id.reset();
    record.step_type = "encode";
    send(record);
    auto encoded = encode_pipeline_output(state, batch.output, batch.background);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    // Named after encoding, since the extension depends on the format the encoder settled on and
    // the size on what the steps left.
    auto path = render_output_name(input, index, state.image.width, state.image.height, encoded->format, batch.output);
    if (!path) return std::unexpected(std::move(path.error()));
    auto written = batch.claims ? batch.claims->write(*path, encoded->bytes, batch.output.overwrite)
                                : imaging::unique_output_path(*path, encoded->bytes, batch.output.overwrite);
    if (!written) return std::unexpected(std::move(written.error()));
    // Added after the write, so the list runs in order: decoding, steps, encoding.
    for (auto& warning : encoded->warnings) state.warnings.push_back(std::move(warning));

    PipelineOutcome outcome;
    outcome.input = input;
    outcome.output = written->string();
    outcome.source_format = state.source_format;
    outcome.output_format = encoded->format;
    outcome.bytes_in = state.bytes_in;
    outcome.bytes_out = encoded->bytes.size();
    outcome.source_width = state.source_width;
    outcome.source_height = state.source_height;
    outcome.width = state.image.width;
    outcome.height = state.image.height;
    outcome.quality = encoded->quality;
    outcome.lossless = encoded->lossless;
    outcome.elapsed_ms = clock.elapsed_ms();
    outcome.warnings = std::move(state.warnings);
    return outcome;
}

}  // namespace morvane::pipeline
