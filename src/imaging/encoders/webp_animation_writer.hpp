// libwebpmux calls of the animated WebP encoders: full-canvas RGBA frames, or frames already cut
// to their rectangles, in; one lossy animation out as libwebp assembles it (VP8X, ANIM, ANMF...),
// without profile or EXIF chunks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/codecs/webp_codec.hpp"

struct WebPAnimEncoder;
struct WebPMux;

namespace morvane::imaging::encoders {

/// Builds one animation frame by frame. libwebp stores each frame as the rectangle that changed
/// since the one before; a frame that changes nothing visible at the quality (within libwebp's
/// lossy tolerance) is merged into the previous one, whose duration grows by its own, so the total
/// running time is always kept.
class WebpAnimationWriter {
public:
    /// Sides 1..16383 (checked by the caller). `loop_count` 0 plays forever; `background` is the
    /// ANIM colour as libwebp stores it. Every frame is lossy at `quality` with the still encoder's
    /// settings: the default preset (made with quality 75) and compressed alpha.
    static std::expected<WebpAnimationWriter, std::string> create(uint32_t width, uint32_t height,
                                                                  uint32_t loop_count, uint32_t background,
                                                                  float quality);

    /// `rgba` holds exactly 4 x width x height bytes; `start_ms` is the frame's start, never before
    /// the previous frame's (equal means the previous frame lasts 0 ms).
    std::expected<void, std::string> add_frame(std::span<const uint8_t> rgba, int start_ms);

    /// Ends the last frame at `end_ms` and assembles the file. The writer takes no frames afterwards.
    std::expected<std::vector<uint8_t>, std::string> finish(int end_ms);

private:
    struct Closer {
        void operator()(WebPAnimEncoder* encoder) const;
    };
    struct Settings {
        uint32_t width = 0;
        uint32_t height = 0;
        float quality = 0;
    };
    WebpAnimationWriter(std::unique_ptr<WebPAnimEncoder, Closer> encoder, Settings settings)
        : encoder_(std::move(encoder)), settings_(settings) {}

    std::unique_ptr<WebPAnimEncoder, Closer> encoder_;
    Settings settings_;
};

/// Builds one animation from frames given as rectangles of the canvas: each is encoded at its own
/// size with the still encoder's settings (webp_encode_lossy) and stored where, for as long and
/// drawn as the frame says, so no frame costs more than its rectangle. Nothing is merged or
/// recut: the animation keeps its frames as they come.
class WebpStoredFrameWriter {
public:
    /// Sides 1..16383 (checked by the caller); `loop_count` and `background` as for WebpAnimationWriter.
    static std::expected<WebpStoredFrameWriter, std::string> create(uint32_t width, uint32_t height,
                                                                    uint32_t loop_count, uint32_t background,
                                                                    float quality);

    /// The frame's rectangle lies within the canvas at even offsets (as a stored frame does).
    std::expected<void, std::string> add_frame(const codecs::WebpStoredFrame& frame);

    /// Assembles the file. The writer takes no frames afterwards.
    std::expected<std::vector<uint8_t>, std::string> finish();

private:
    struct Closer {
        void operator()(WebPMux* mux) const;
    };
    struct Settings {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t loop_count = 0;
        uint32_t background = 0;
        float quality = 0;
    };
    WebpStoredFrameWriter(std::unique_ptr<WebPMux, Closer> mux, Settings settings)
        : mux_(std::move(mux)), settings_(settings) {}

    std::unique_ptr<WebPMux, Closer> mux_;
    Settings settings_;
};

}  // namespace morvane::imaging::encoders
