// libwebp calls: feature probing from memory or a byte source, decode of the first frame to RGBA,
// and the frame-by-frame decode of an animation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "imaging/rgba_image.hpp"

struct WebPAnimDecoder;
struct WebPDemuxer;

namespace morvane::imaging::exif {
class ByteSource;
}

namespace morvane::imaging::codecs {

struct WebpHeaderInfo {
    uint32_t width = 0;     ///< the canvas size for animations
    uint32_t height = 0;
    bool has_alpha = false;
    bool animated = false;
    uint32_t frames = 1;    ///< ANMF chunks of an animation (at least 1); 1 for a still picture
};

std::expected<WebpHeaderInfo, std::string> webp_read_header(std::span<const uint8_t> bytes);
/// Reads 8 KiB at a time until libwebp has seen enough of the file.
std::expected<WebpHeaderInfo, std::string> webp_read_header(exif::ByteSource& source);

/// Decodes to 8-bit RGBA; an animation yields its first frame composed on the canvas.
std::expected<RgbaImage, std::string> webp_decode_rgba(std::span<const uint8_t> bytes);

/// What an animation declares for the whole of it.
struct WebpAnimationInfo {
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    uint32_t frame_count = 0;
    uint32_t loop_count = 0;   ///< 0 plays forever
    uint32_t background = 0;   ///< the ANIM background colour as stored (blue in the high byte, alpha low)
};

/// One frame composed on the full canvas, and the time at which it ends (milliseconds from the
/// start of the animation, as libwebp counts: the sum of the durations up to this frame).
struct WebpAnimationFrame {
    RgbaImage image;
    int end_ms = 0;
};

/// Reads an animated WebP one composed frame at a time, so no more than the decoder's two canvases
/// and one copy are held at once. The bytes must outlive the reader.
class WebpAnimationReader {
public:
    /// Fails when the bytes are no animation libwebp can parse, or when the canvases would need more
    /// memory than the decoders' limit.
    static std::expected<WebpAnimationReader, std::string> open(std::span<const uint8_t> bytes);

    const WebpAnimationInfo& info() const { return info_; }
    /// The next frame; nothing once every frame has been read.
    std::expected<std::optional<WebpAnimationFrame>, std::string> next();

private:
    struct Closer {
        void operator()(WebPAnimDecoder* decoder) const;
    };
    WebpAnimationReader(std::unique_ptr<WebPAnimDecoder, Closer> decoder, WebpAnimationInfo info)
        : decoder_(std::move(decoder)), info_(info) {}

    std::unique_ptr<WebPAnimDecoder, Closer> decoder_;
    WebpAnimationInfo info_;
};

/// One frame as an animation stores it: its own rectangle of the canvas and how it is drawn there.
struct WebpStoredFrame {
    RgbaImage image;                     ///< the rectangle alone, straight alpha
    uint32_t x = 0, y = 0;               ///< its place on the canvas (even, as WebP stores it)
    int duration_ms = 0;
    bool dispose_to_background = false;  ///< its rectangle is cleared to transparent once it has shown
    bool blend = true;                   ///< alpha-blended onto the canvas, else replacing its rectangle
};

/// Reads an animated WebP one stored frame at a time, each frame's rectangle decoded alone and no
/// canvas composed, so the work per frame is the frame's own size. The bytes must outlive the reader.
class WebpStoredFrameReader {
public:
    /// Fails when the bytes are no animation libwebp can parse, or when a frame (at most the
    /// canvas) would need more memory than the decoders' limit.
    static std::expected<WebpStoredFrameReader, std::string> open(std::span<const uint8_t> bytes);

    const WebpAnimationInfo& info() const { return info_; }
    /// True when no frame is stored as a rectangle smaller than the canvas.
    bool every_frame_fills_canvas() const { return fills_canvas_; }
    /// The next frame; nothing once every frame has been read.
    std::expected<std::optional<WebpStoredFrame>, std::string> next();

private:
    struct Closer {
        void operator()(WebPDemuxer* demuxer) const;
    };
    WebpStoredFrameReader(std::unique_ptr<WebPDemuxer, Closer> demuxer, WebpAnimationInfo info, bool fills_canvas)
        : demuxer_(std::move(demuxer)), info_(info), fills_canvas_(fills_canvas) {}

    std::unique_ptr<WebPDemuxer, Closer> demuxer_;
    WebpAnimationInfo info_;
    bool fills_canvas_ = true;
    uint32_t next_frame_ = 1;  // libwebp counts frames from 1
};

}  // namespace morvane::imaging::codecs
