// The plain records of the face-mosaic jobs: a batch request (one image to a covered copy), the
// clipboard request, the result of a written copy and the per-item records of both batches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "face_mosaic/mosaic_records.hpp"
#include "face_mosaic/records.hpp"
#include "imaging/batch/batch_item.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/source_format.hpp"

namespace morvane::face_mosaic {

inline constexpr uint8_t kDefaultFaceMosaicQuality = 92;

/// Warnings of a result, in the order they are added.
namespace face_mosaic_warnings {
inline constexpr const char* kNoRegionsApplied = "noRegionsApplied";
inline constexpr const char* kAlphaFlattened = "alphaFlattened";
/// Two items of one batch wrote the same file: a later item's output replaced this one's.
inline constexpr const char* kOutputReplaced = "outputReplaced";
/// ... and this is the later item, whose output replaced an earlier item's.
inline constexpr const char* kReplacedEarlierOutput = "replacedEarlierOutput";
}  // namespace face_mosaic_warnings

/// One image of a `face_mosaic_images` batch.
struct FaceMosaicRequest {
    std::string input;
    std::string output;
    MosaicGlobalStyle global_style;
    std::optional<std::vector<MosaicRegion>> regions;  ///< none: detect; a list, even empty: exactly these
    imaging::OutputFormat format = imaging::OutputFormat::Jpeg;
    uint8_t quality = kDefaultFaceMosaicQuality;       ///< clamped to 10..100 when used
    std::optional<std::string> background;             ///< JPEG flattening colour; none: white
    bool overwrite = false;

    bool operator==(const FaceMosaicRequest&) const = default;
};

/// The image `face_mosaic_copy` renders to the clipboard.
struct FaceMosaicCopyRequest {
    std::string input;
    MosaicGlobalStyle global_style;
    std::optional<std::vector<MosaicRegion>> regions;

    bool operator==(const FaceMosaicCopyRequest&) const = default;
};

struct FaceMosaicResult {
    std::string input;                  ///< the request's text
    std::string output;                 ///< the path written
    imaging::SourceFormat source_format = imaging::SourceFormat::Jpeg;
    imaging::OutputFormat format = imaging::OutputFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t region_count = 0;          ///< regions in the list used
    uint64_t elapsed_ms = 0;
    std::vector<std::string> warnings;

    bool operator==(const FaceMosaicResult&) const = default;
};

using FaceMosaicBatchItem = imaging::BatchItem<FaceMosaicResult>;

/// One path of a detection batch: exactly one of `detection`, `error`, `cancelled` true.
struct FaceDetectBatchItem {
    uint64_t index = 0;
    std::string path;
    std::optional<FaceDetection> detection;
    std::optional<std::string> error;
    bool cancelled = false;

    bool operator==(const FaceDetectBatchItem&) const = default;
};

}  // namespace morvane::face_mosaic
