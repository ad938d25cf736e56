// The GIF block walker: checks a GIF against fixed safety limits and collects what the GIF tool
// needs (frame delays, count, duration, rate, loop, transparency, largest colour table) without
// decoding any pixel; the probe of `gif_probe`; and a read-only mapping of a GIF file, so that a
// large input is never copied into memory to be walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "gif/records.hpp"

namespace morvane::gif {

inline constexpr uint64_t kMaxGifFileBytes = 209'715'200;
inline constexpr uint32_t kMaxGifSide = 8192;
inline constexpr uint64_t kMaxGifFramePixels = 16'000'000;
inline constexpr uint64_t kMaxGifFrames = 2000;

struct GifInfo {
    std::vector<uint16_t> delays;  ///< centiseconds per frame; 10 for none or 0
    uint64_t frame_count = 0;
    uint64_t total_ms = 0;
    double avg_fps = 0;
    uint64_t size = 0;
    bool has_loop = false;
    uint16_t loop_count = 0;  ///< 0 = forever; meaningful only with has_loop
    uint32_t width = 0;       ///< logical screen
    uint32_t height = 0;
    uint16_t colors = 2;
    bool has_transparency = false;
    /// The screen grown to hold every image descriptor's extent: what a re-encoder composes frames
    /// on, so what its memory is sized by.
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    /// Every frame shows the same picture whatever came before it: each covers the screen exactly
    /// and, when any frame has a transparent colour, every frame restores to background. Only then
    /// may frames be taken out of order, or some left out, without composing them first.
    bool self_contained_frames = true;
    bool operator==(const GifInfo&) const = default;
};

/// round(x × 100) / 100 with halves away from zero.
double round_to_hundredths(double x);

/// Walks `bytes`; the first failed check, in the walker's fixed order, is the error text.
std::expected<GifInfo, std::string> parse_gif_blocks(std::span<const uint8_t> bytes);

/// Moves `pos` past a chain of data sub-blocks and its zero-length terminator.
std::expected<void, std::string> skip_gif_sub_blocks(std::span<const uint8_t> bytes, size_t& pos);

/// "GIF file size ({n} bytes) exceeds the 200 MB safety limit"
std::string gif_size_limit_text(uint64_t n);
/// The walker's size checks of a w × h frame: the 8192px side, then the 16 MP area.
std::expected<void, std::string> check_gif_frame_size(uint64_t w, uint64_t h);

/// A file mapped read-only (or empty), unmapped when destroyed.
class MappedGif {
public:
    MappedGif() = default;
    MappedGif(const MappedGif&) = delete;
    MappedGif& operator=(const MappedGif&) = delete;
    MappedGif(MappedGif&& other) noexcept;
    MappedGif& operator=(MappedGif&& other) noexcept;
    ~MappedGif();

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    friend std::expected<MappedGif, std::string> map_gif_file(const std::filesystem::path& path, bool stat_text);
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

/// Maps a GIF named by a user. A file above the 200 MB limit is refused with the walker's size
/// text before anything is mapped. Other failures: "cannot read {path}: {cause}", or "cannot stat
/// {path}: {cause}" for a file that cannot be opened or examined when `stat_text` is set.
std::expected<MappedGif, std::string> map_gif_file(const std::filesystem::path& path, bool stat_text = false);

/// The facts of one GIF file (`gif_probe`); the file is mapped, never read into memory.
std::expected<GifProbeResult, std::string> probe_gif_file(const std::filesystem::path& path);

}  // namespace morvane::gif
