// The plain records of face detection: a raw detector candidate, the face records results carry,
// one image's detection, and the key of the detection cache. Coordinates are image pixels, origin at
// the top-left corner, y pointing down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::face_mosaic {

struct FloatPoint {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const FloatPoint&) const = default;
};

/// One raw detection in the coordinates of the full image, before filtering and suppression.
struct FaceCandidate {
    std::vector<FloatPoint> landmarks;  ///< five points in the network's order, the eyes first
    double x = 0.0;                     ///< top-left corner
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double score = 0.0;

    bool operator==(const FaceCandidate&) const = default;
};

/// A face as results report it (the members in their written order).
struct DetectedFace {
    std::string id;                     ///< "face-" + n, n = 0 for the largest face
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double confidence = 0.0;            ///< 0..1
    double roll_deg = 0.0;              ///< eye-line angle, positive turns clockwise on screen
    std::vector<FloatPoint> landmarks;

    bool operator==(const DetectedFace&) const = default;
};

/// The faces of one image file.
struct FaceDetection {
    std::string path;                   ///< the path asked for, as text
    uint32_t width = 0;                 ///< decoded size, after EXIF orientation
    uint32_t height = 0;
    std::vector<DetectedFace> faces;    ///< largest first
    uint64_t elapsed_ms = 0;            ///< detection proper, without reading and decoding
    bool cached = false;                ///< served from the detection cache

    bool operator==(const FaceDetection&) const = default;
};

/// What a cached detection was made from. The file's size sits beside its modification time so
/// that a file rewritten within the clock's granularity still gets a new key.
struct DetectionCacheKey {
    std::filesystem::path path;                                 ///< as passed; compared component-wise
    std::optional<std::filesystem::file_time_type> modified;    ///< none when the metadata is unreadable
    std::optional<uint64_t> size;                               ///< none when the metadata is unreadable
    std::optional<bool> high_recall;                            ///< as the caller gave it: none, false, true

    bool operator==(const DetectionCacheKey&) const = default;
};

}  // namespace morvane::face_mosaic
