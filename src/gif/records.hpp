// The plain records of the GIF tool: the edit settings with their tagged loop and resize options,
// the export and split requests, and the probe, export and split results. The tool itself stays
// free of JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane::gif {

/// How the written GIF loops.
struct GifLoopKeep {
    bool operator==(const GifLoopKeep&) const = default;
};
struct GifLoopForever {
    bool operator==(const GifLoopForever&) const = default;
};
struct GifLoopOnce {
    bool operator==(const GifLoopOnce&) const = default;
};
/// Played `times` times in all; 0 and 1 play once.
struct GifLoopCount {
    uint16_t times = 0;
    bool operator==(const GifLoopCount&) const = default;
};
using GifLoopMode = std::variant<GifLoopKeep, GifLoopForever, GifLoopOnce, GifLoopCount>;

/// The output size; every side is used clamped to 1..8192.
struct GifResizeNone {
    bool operator==(const GifResizeNone&) const = default;
};
struct GifResizeWidth {
    uint32_t width = 0;
    bool operator==(const GifResizeWidth&) const = default;
};
struct GifResizeHeight {
    uint32_t height = 0;
    bool operator==(const GifResizeHeight&) const = default;
};
struct GifResizeMaxEdge {
    uint32_t max_edge = 0;
    bool operator==(const GifResizeMaxEdge&) const = default;
};
struct GifResizeExact {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const GifResizeExact&) const = default;
};
using GifResizeSpec = std::variant<GifResizeNone, GifResizeWidth, GifResizeHeight, GifResizeMaxEdge, GifResizeExact>;

enum class GifPlaybackOrder : uint8_t { Forward, Reverse, PingPong };

/// A crop in pixels of the source GIF; pulled inside the source when used.
struct GifCropRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const GifCropRect&) const = default;
};

inline constexpr uint8_t kDefaultGifOptimizeLevel = 3;

/// One set of edits. Every member has a default; `trim_end` absent means the last frame.
struct GifEditParams {
    std::optional<GifCropRect> crop;
    uint16_t rotate_deg = 0;
    bool flip_h = false;
    bool flip_v = false;
    GifResizeSpec resize = GifResizeNone{};
    uint64_t trim_start = 0;
    std::optional<uint64_t> trim_end;
    bool reverse = false;  ///< older form of playback_order = reverse
    GifPlaybackOrder playback_order = GifPlaybackOrder::Forward;
    double speed = 1.0;
    uint8_t frame_skip = 1;
    std::optional<uint16_t> max_fps;
    GifLoopMode loop_mode = GifLoopKeep{};
    uint16_t lossy = 0;
    std::optional<uint16_t> colors;
    uint8_t optimize_level = kDefaultGifOptimizeLevel;
    std::optional<uint64_t> target_bytes;
    bool operator==(const GifEditParams&) const = default;
};

/// The request of `gif_export`: `inputs`, when not empty, are the clips merged in order (and
/// `input` is then only reported back).
struct GifExportRequest {
    std::string input;
    std::vector<std::string> inputs;
    std::string output;
    GifEditParams params;
    bool overwrite = false;
    bool operator==(const GifExportRequest&) const = default;
};

/// The file format of the frames a split writes.
enum class GifFrameFormat : uint8_t { Png, Jpg, Gif, Webp };

inline constexpr uint8_t kDefaultGifSplitQuality = 90;

/// The request of `gif_split_frames`: the edits are applied first, then every frame is written to
/// `output_dir` as "{prefix}_{number}.{extension}".
struct GifSplitFramesRequest {
    std::string input;
    std::vector<std::string> inputs;
    std::string output_dir;
    std::string prefix;
    GifFrameFormat format = GifFrameFormat::Png;
    uint8_t quality = kDefaultGifSplitQuality;
    GifEditParams params;
    bool operator==(const GifSplitFramesRequest&) const = default;
};

/// Facts of one GIF file, as `gif_probe` answers them.
struct GifProbeResult {
    std::string path;
    std::string name;
    uint64_t size_bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frame_count = 0;
    std::vector<uint16_t> frame_delays_cs;
    uint64_t total_duration_ms = 0;
    double avg_fps = 0;
    std::optional<uint16_t> loop_count;
    bool has_transparency = false;
    uint16_t color_count = 0;
    bool operator==(const GifProbeResult&) const = default;
};

/// What one export (or preview) wrote.
struct GifExportResult {
    std::string input;
    std::string output;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frame_count = 0;
    uint64_t duration_ms = 0;
    uint16_t effective_lossy = 0;
    std::optional<uint16_t> effective_colors;
    uint64_t dropped_for_min_delay = 0;
    uint64_t elapsed_ms = 0;
    std::vector<std::string> warnings;
    bool operator==(const GifExportResult&) const = default;
};

/// What one split wrote; `first_file` is empty when no frame was written.
struct GifSplitResult {
    std::string output_dir;
    uint64_t frame_count = 0;
    uint64_t total_bytes = 0;
    std::string first_file;
    uint64_t elapsed_ms = 0;
    bool operator==(const GifSplitResult&) const = default;
};

}  // namespace morvane::gif
