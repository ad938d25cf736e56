// Faces in a decoded picture with the built-in YuNet network: a pass over the whole picture, in
// high-recall mode four more over overlapping tiles of a large one, then a size filter, greedy
// non-maximum suppression and the face records, largest first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/records.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic {

/// The network's square input side; larger pictures are shrunk to it, smaller ones never enlarged.
inline constexpr uint32_t kYunetInputSide = 640;
/// Cells scoring below this are not candidates.
inline constexpr float kYunetScoreThreshold = 0.35f;
/// Overlap (intersection over union) above which the lower-scored of two candidates goes: the
/// single-precision 0.32, compared in double precision.
inline constexpr double kYunetNmsThreshold = static_cast<double>(0.32f);

/// The faces of `image`, largest first. High recall none counts as on: pictures longer than 1,199
/// pixels on a side then get four tile passes too (a failing tile adds nothing). Errors: "image has
/// zero dimensions", or the whole-picture pass's text.
std::expected<std::vector<DetectedFace>, std::string> detect_faces_in_image(FaceMosaicManager& manager,
                                                                            const imaging::RgbaImage& image,
                                                                            std::optional<bool> high_recall);

/// The size the network sees a w x h picture at: unchanged up to 640 on the longer side, else
/// scaled to 640 there (each side rounded half away from zero, at least 1).
struct YunetInputSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const YunetInputSize&) const = default;
};
YunetInputSize yunet_input_size(uint32_t width, uint32_t height);

/// Face records of candidates in their final order, for a full image of width x height: ids by
/// position, boxes clamped into the image (at least 1 pixel a side), confidence clamped to 0..1,
/// roll from the eye line when the eyes are further apart than 12 % of the box width.
std::vector<DetectedFace> build_face_records(std::span<const FaceCandidate> candidates, uint32_t width,
                                             uint32_t height);

}  // namespace morvane::face_mosaic
