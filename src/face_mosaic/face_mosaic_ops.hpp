// The face-mosaic operations: detected faces to regions, one image to a covered copy on disk, the
// batch of them, a covered PNG for the clipboard, the pipeline step on a picture in memory, and the
// detection batch that a newer one cancels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/job_records.hpp"
#include "imaging/batch/cancel_flag.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic {

inline constexpr const char* kSameFileRefusal = "output path must not overwrite the source image";
/// The scratch folder of the clipboard copy, under the application cache directory.
inline constexpr const char* kCopyScratchFolder = "face-mosaic-copy";

/// The confidence threshold of detected faces: minConfidence kept in [0.35, 0.99] (NaN gives 0.35).
double face_confidence_threshold(double min_confidence);

/// Every face whose confidence is at least `threshold`, in detection order, as a region of its box
/// and roll with no overrides of its own.
std::vector<MosaicRegion> faces_to_mosaic_regions(std::span<const DetectedFace> faces, double threshold);

/// One image to its covered copy: same-file refusal first, then read, decode (wide gamut kept),
/// size checks, regions (detected with the manager's cache when none are given), stickers,
/// render, encode at the clamped quality, and the output placement. Errors are the steps' texts.
std::expected<FaceMosaicResult, std::string> face_mosaic_file(const FaceMosaicRequest& request,
                                                              FaceMosaicManager& manager);

/// Called once per finished or cancelled item, from the worker that recorded it.
using FaceMosaicProgress = std::function<void(const FaceMosaicBatchItem&)>;

/// Half the processors, 1..3 (2 when unknown).
std::size_t face_mosaic_worker_count() noexcept;

/// What an item asks the process memory gate for before its decode.
uint64_t face_mosaic_item_bytes(const FaceMosaicRequest& request);

/// One item per request in request order; every item waits at the process memory gate before its
/// decode; once `cancel` is set, items not yet started are recorded as cancelled. Fails only for
/// the batch as a whole (the runner's texts).
std::expected<std::vector<FaceMosaicBatchItem>, std::string> face_mosaic_images_job(
    std::span<const FaceMosaicRequest> requests, FaceMosaicManager& manager, const imaging::CancelFlag& cancel,
    const FaceMosaicProgress& progress, std::size_t workers = face_mosaic_worker_count());

/// The covered picture of `input` as PNG bytes with the source's kept profile (no same-file or
/// format check).
std::expected<std::vector<uint8_t>, std::string> render_face_mosaic_png(const FaceMosaicCopyRequest& request,
                                                                        FaceMosaicManager& manager);

/// A version-4 UUID from the kernel's random source, lower-case and hyphenated.
std::expected<std::string, std::string> random_uuid_v4();

/// Renders the PNG, creates `clipboard_dir` with its parents and writes the PNG to a new file
/// "copy-<uuid>.png" there (created exclusively, mode 0600); returns its path. Errors: the render's,
/// "cannot create clipboard temp dir: " + cause, "cannot write clipboard temp png: " + cause.
std::expected<std::filesystem::path, std::string> face_mosaic_copy_job(const FaceMosaicCopyRequest& request,
                                                                       const std::filesystem::path& clipboard_dir,
                                                                       FaceMosaicManager& manager);

/// The pipeline's step: detection on the picture itself (no cache), regions over the threshold,
/// the picture unchanged when there are none, else stickers and render.
std::expected<imaging::RgbaImage, std::string> face_mosaic_apply_step(const imaging::RgbaImage& image,
                                                                      const MosaicGlobalStyle& style,
                                                                      FaceMosaicManager& manager);

/// Called once per item of a detection batch; its failure is not noticed.
using FaceDetectProgress = std::function<void(const FaceDetectBatchItem&)>;

/// Takes the manager's detection batch slot (setting the flag of one still running), then detects
/// the paths one after another on this thread; a path reached after the flag was set is recorded
/// as cancelled. Every item is sent, then appended. Error: the slot's kManagerLockPoisoned.
std::expected<std::vector<FaceDetectBatchItem>, std::string> face_detect_batch_job(
    FaceMosaicManager& manager, std::span<const std::string> paths, std::optional<bool> high_recall,
    const FaceDetectProgress& progress);

}  // namespace morvane::face_mosaic
