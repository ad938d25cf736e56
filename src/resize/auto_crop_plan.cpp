// The "autoCrop" mode's plan: the subject found (through the detection cache when the image came
// from a file), framed by the automatic crop rectangle, then intersected with the image like a
// manual rectangle. A custom rectangle skips detection and needs no context.
#include <optional>

#include "resize/resize_plan.hpp"
#include "subject/auto_crop.hpp"

namespace morvane::resize {

// Either `image` or `source_path` is enough for detection, and a custom rectangle needs neither.
// Errors from detection, the crop computation and the intersection are passed on unchanged.
std::expected<ResizePlan, std::string> plan_auto_crop(const imaging::RgbaImage* image,
                                                      const std::optional<std::filesystem::path>& source_path,
                                                      uint32_t source_width, uint32_t source_height,
                                                      const AutoCropParams& params, bool without_enlargement,
                                                      const SubjectDetectContext* context) {
    std::optional<subject::SubjectDetection> detection;
    if (!params.custom_rect) {
        if (context == nullptr || context->manager == nullptr || context->remove_bg == nullptr)
            return std::unexpected("AutoCrop requires subject detection runtime context");
        // The empty error only gives the variable a starting value; each branch below either
        // overwrites it or returns.
        std::expected<subject::SubjectDetection, std::string> found = std::unexpected(std::string());
        // The path wins when both are given, since only that route can use the detection cache.
        if (source_path) found = subject::detect_subject_cached(*source_path, params.engine, *context);
        else if (image) found = subject::detect_subject_in_image(*image, params.engine, *context);
        else return std::unexpected("AutoCrop requires subject detection runtime context");
        if (!found) return std::unexpected(found.error());
        detection = std::move(*found);
    }
    // A null detection reaches this call only with a custom rectangle; a failed detection has
    // already returned.
    auto rect = subject::compute_auto_crop_rect(source_width, source_height, detection ? &*detection : nullptr, params,
                                                without_enlargement);
    if (!rect) return std::unexpected(rect.error());
    auto plan = intersect_crop_rect(source_width, source_height, {rect->x, rect->y, rect->width, rect->height},
                                    rect->output_width, rect->output_height, params.transparent_pad,
                                    rect->not_enlarged);
    // Must come before the loop below, which dereferences the plan.
    if (!plan) return plan;
    // Each flag adds its own warning, so one crop can carry several, for example FallbackCenter
    // together with CanvasPadded. They follow any warnings already in the plan, in the order
    // listed here.
    const std::pair<bool, ResizeWarningCode> flags[] = {
        {rect->not_enlarged, ResizeWarningCode::NotEnlarged},
        {rect->fallback_center, ResizeWarningCode::FallbackCenter},
        {rect->margin_clamped, ResizeWarningCode::MarginClamped},
        {rect->subject_near_edge, ResizeWarningCode::SubjectNearEdge},
        {rect->canvas_padded, ResizeWarningCode::CanvasPadded},
    };
    for (const auto& [set, code] : flags)
        if (set) plan->warnings.push_back({code, std::nullopt});
    return plan;
}

// Mirrors the branch in plan_auto_crop: a custom rectangle never reaches detection, so it needs no
// model even when the engine is Birefnet. resize_worker_count uses the answer to size the whole
// batch.
bool mode_needs_model_worker(const ResizeMode& mode) noexcept {
    const auto* params = std::get_if<AutoCropParams>(&mode);
    return params && !params->custom_rect && params->engine == subject::SubjectEngine::Birefnet;
}

}  // namespace morvane::resize
