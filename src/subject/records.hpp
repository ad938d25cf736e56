// The plain records of subject detection: the engine option, where a subject came from, the
// rectangle and centre found in one image, the batch item, the opaque-region statistics and the
// key of the detection cache. Coordinates are source-image pixels, origin top-left, y down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "face_mosaic/records.hpp"

namespace morvane::subject {

using face_mosaic::FloatPoint;

/// Both values run the same decision chain here (no system vision engine); the value still keys
/// the cache, so results of the two are kept apart. An absent or null engine counts as Auto.
enum class SubjectEngine : uint8_t { Auto, Birefnet };

/// VisionForeground and VisionSaliency belong to the wire vocabulary and are never produced here.
enum class SubjectSource : uint8_t { Alpha, VisionForeground, VisionSaliency, Birefnet, FallbackCenter };

struct DetectionRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const DetectionRect&) const = default;
};

/// The subject of one image (members in their written order).
struct SubjectDetection {
    std::string path;                  ///< the image path as text; empty for an in-memory image
    uint32_t width = 0;                ///< decoded source size
    uint32_t height = 0;
    DetectionRect subject;
    FloatPoint centroid;               ///< weighted centre of the subject region
    std::vector<DetectionRect> faces;  ///< confident faces, in the detector's order
    SubjectSource source = SubjectSource::FallbackCenter;
    double confidence = 0.0;           ///< 0.99 alpha, 0.92 / 0.65 model, 0 fallback
    uint64_t elapsed_ms = 0;           ///< time spent in detect_subject_in_image
    bool cached = false;               ///< served from the detection cache

    bool operator==(const SubjectDetection&) const = default;
};

/// One element of the batch reply and the payload of each progress event.
struct SubjectDetectBatchItem {
    uint64_t index = 0;
    std::string path;                           ///< the requested text, unchanged
    std::optional<SubjectDetection> detection;  ///< null on error or cancel
    std::optional<std::string> error;
    bool cancelled = false;

    bool operator==(const SubjectDetectBatchItem&) const = default;
};

/// The region of pixels at or above an alpha threshold. All members are 64-bit floats.
struct AlphaRegion {
    double x = 0.0;       ///< column of the region's leftmost pixel
    double y = 0.0;       ///< row of its topmost pixel
    double width = 0.0;   ///< pixel counts, each at least 1
    double height = 0.0;
    FloatPoint centroid;  ///< alpha-weighted centre of the region's pixels
    double coverage = 0.0;  ///< region pixels / all pixels

    bool operator==(const AlphaRegion&) const = default;
};

/// What a cached detection was made from. The file size sits beside the modification time so a
/// file rewritten within the clock's granularity still gets a new key.
struct SubjectCacheKey {
    std::filesystem::path path;                               ///< compared with paths_equal
    std::optional<std::filesystem::file_time_type> modified;  ///< none when the metadata is unreadable
    std::optional<uint64_t> size;                             ///< none when the metadata is unreadable
    SubjectEngine engine = SubjectEngine::Auto;
};

/// paths_equal on the paths, equal times, sizes and engines (absent equals only absent).
bool same_cache_key(const SubjectCacheKey& a, const SubjectCacheKey& b);

}  // namespace morvane::subject
