// Finding the main subject of a photo. The chain is fixed: the image's own transparency when it
// outlines a subject ("alpha"), else the matte of the shared background-removal model on a copy
// at most 1024 pixels long ("birefnet"), else the middle 70 % of each side ("fallbackCenter").
// The confident faces are reported beside the subject. `detect_subject_cached` adds the cache
// of SubjectDetectManager in front for images that come from files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/records.hpp"
#include "imaging/rgba_image.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "subject/records.hpp"
#include "subject/subject_detect_manager.hpp"

namespace morvane::subject {

/// The background-removal model whose matte finds the subject.
inline constexpr std::string_view kSubjectModelId = "remove-bg-birefnet-lite-fp16";
/// The prefix the web interface recognises to offer the model download instead of an error.
inline constexpr std::string_view kModelRequiredPrefix = "MODEL_REQUIRED:";
/// The longest side of the copy the model sees.
inline constexpr uint32_t kDetectionCopyMaxSide = 1024;
/// Faces below this detector score are not reported.
inline constexpr double kConfidentFaceScore = 0.6;

/// "MODEL_REQUIRED:remove-bg-birefnet-lite-fp16".
std::string model_required_text();

/// The subject-detection services the resize tool and the pipeline hand down unchanged: the
/// manager (with its cache), the shared background-removal session, the installed model file
/// (none when the model is not downloaded) and the accelerator's compiled-model cache folder (none
/// when unknown). Both managers must outlive every use.
struct SubjectDetectContext {
    SubjectDetectManager* manager = nullptr;
    remove_bg::RemoveBgManager* remove_bg = nullptr;
    std::optional<std::filesystem::path> model_path;
    std::optional<std::filesystem::path> accelerator_cache{};
};

/// The region of pixels whose alpha is at least `threshold`: its bounding box, alpha-weighted
/// centroid (pixel centres) and share of all pixels. Nothing for an empty image, when no pixel
/// qualifies, or (with `require_clear_pixels`) when under 1 % of the pixels have alpha below 11.
std::optional<AlphaRegion> alpha_region_stats(const imaging::RgbaImage& image, uint8_t threshold,
                                              bool require_clear_pixels);

/// The boxes of the faces scoring at least kConfidentFaceScore, in their order.
std::vector<DetectionRect> confident_face_boxes(std::span<const face_mosaic::DetectedFace> faces);

/// The face detector subject detection uses: its own process-wide instance, made on first use and
/// never visited by the idle sweeper, so its session stays loaded once built.
face_mosaic::FaceMosaicManager& subject_face_detector();

/// The size of the copy the model sees: the image's own size up to 1024 on the longer side, else
/// scaled to 1024 there (each side rounded, at least 1).
struct DetectionCopySize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const DetectionCopySize&) const = default;
};
DetectionCopySize detection_copy_size(uint32_t width, uint32_t height);

/// The copy the model sees: the image itself up to 1024 on the longer side, else a bilinear,
/// alpha-premultiplied reduction to detection_copy_size. Errors: "cannot prepare detection buffer: "
/// or "detection downsample failed: " + the resampler's text, "detection downsample buffer mismatch".
std::expected<imaging::RgbaImage, std::string> make_detection_copy(const imaging::RgbaImage& image);

/// The subject of a decoded 8-bit RGBA image (`path` empty, `cached` false). Errors: "image has
/// zero dimensions"; model_required_text() when the transparency gives no subject and `model`
/// names no regular file (no face detection then); the copy's texts; predict_alpha's text unchanged.
/// A face-detector failure only leaves the face list empty. `faces` is the detector to use
/// (default: subject_face_detector()). `accelerator_cache` is handed on to the model.
std::expected<SubjectDetection, std::string> detect_subject_in_image(
    const imaging::RgbaImage& image, remove_bg::RemoveBgManager& remove_bg,
    const std::optional<std::filesystem::path>& model, face_mosaic::FaceMosaicManager* faces = nullptr,
    const std::optional<std::filesystem::path>& accelerator_cache = std::nullopt);
/// The same with the context's session, model and cache folder (the engine changes nothing in the
/// chain). A context without its managers: "AutoCrop requires subject detection runtime context".
std::expected<SubjectDetection, std::string> detect_subject_in_image(const imaging::RgbaImage& image,
                                                                     SubjectEngine engine,
                                                                     const SubjectDetectContext& context);

/// The cache key of a file: the path as given, its last-write time and size (each none when the
/// metadata cannot be read), the engine.
SubjectCacheKey subject_cache_key(const std::filesystem::path& path, SubjectEngine engine);

/// The subject of an image file: from the manager's cache when the key matches (`cached` true),
/// else read, decoded (sRGB, upright), detected and cached. Failures are not cached. Errors:
/// "cannot read " + path + ": " + the cause; the loader's text; "image (W x H) exceeds the 100 MP
/// safety limit"; detect_subject_in_image's texts unchanged.
std::expected<SubjectDetection, std::string> detect_subject_cached(
    const std::filesystem::path& path, SubjectEngine engine, SubjectDetectManager& manager,
    remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    face_mosaic::FaceMosaicManager* faces = nullptr,
    const std::optional<std::filesystem::path>& accelerator_cache = std::nullopt);
/// The same with the context's manager, session, model and cache folder; a context without its
/// managers answers as detect_subject_in_image's does.
std::expected<SubjectDetection, std::string> detect_subject_cached(const std::filesystem::path& path,
                                                                   SubjectEngine engine,
                                                                   const SubjectDetectContext& context);

/// Receives each finished batch item, cancelled ones included, from the batch's worker.
using SubjectDetectProgress = std::function<void(const SubjectDetectBatchItem&)>;

/// A detection batch: takes the batch slot (cancelling a batch still running), runs the paths one
/// at a time in order (an item whose turn comes after the flag was set is recorded as cancelled,
/// unread), sends every item to `progress` and answers them in path order. An empty list still
/// takes and releases the slot and sends nothing. Errors: begin_batch's text, the runner's.
std::expected<std::vector<SubjectDetectBatchItem>, std::string> detect_subjects_batch_job(
    SubjectDetectManager& manager, remove_bg::RemoveBgManager& remove_bg, std::span<const std::string> paths,
    SubjectEngine engine, const std::optional<std::filesystem::path>& model, const SubjectDetectProgress& progress,
    face_mosaic::FaceMosaicManager* faces = nullptr);

}  // namespace morvane::subject
