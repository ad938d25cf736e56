// libwebp calls. Plain and extended files go through WebPDecode into our buffer; animations through
// the animation decoder, which composes each frame on the full canvas.
#include "imaging/codecs/webp_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/codecs/decode_limits.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/endian.hpp"

namespace morvane::imaging::codecs {
namespace {

// Probes WebP data and decodes it to RGBA through libwebp. Both header probes end in info_of,
// which walks the RIFF chunks only when the picture is animated. The decoders compare the memory
// they expect to need with kDecoderAllocationLimit before they allocate pixels, and report
// failures as text. The two animation readers are built by open() and then stepped with next():
// one copies composed canvases out of the animation decoder, the other decodes each stored
// rectangle on its own. Both keep pointing into the caller's bytes between calls.
std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK: return "ok";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "unknown error";
}

// Chunk headers walked when counting frames; an animation with more frames than this is not real.
constexpr uint32_t kMaxFrameWalkChunks = 1u << 20;

// The ANMF chunks of the RIFF form, read by their headers only. The RIFF size bounds the walk, and a
// chunk that runs past the end ends it: a cut-off frame is no frame.
uint32_t count_animation_frames(exif::ByteSource& source) {
    // One 8-byte buffer serves twice: first for the RIFF tag and size, then for each chunk's tag
    // and length.
    std::array<uint8_t, 8> head{};
    if (!source.read(0, head)) return 1;
    // The RIFF size leaves out its own 8-byte header, hence the 8 added. The sum is 64-bit, so a
    // stored size near 4 GiB can't wrap to a small end.
    const uint64_t end = std::min<uint64_t>(source.size(), 8 + uint64_t{exif::load_le32(head.data() + 4)});
    uint32_t frames = 0;
    // Chunks start after the 12 bytes of "RIFF", the size and the form type.
    uint64_t pos = 12;
    // pos can pass end by the pad byte: with end 25, a 5-byte chunk at 12 fits exactly, yet pos
    // moves to 26. Testing pos <= end first keeps the unsigned end - pos from wrapping to a huge
    // value.
    for (uint32_t step = 0; step < kMaxFrameWalkChunks && pos <= end && end - pos >= 8; ++step) {
        if (!source.read(pos, head)) break;
        const uint32_t length = exif::load_le32(head.data() + 4);
        // The loop condition guarantees at least 8 bytes left, so this subtraction can't wrap.
        if (length > end - pos - 8) break;
        if (std::memcmp(head.data(), "ANMF", 4) == 0) ++frames;
        // A length of 5 advances by 14 and a length of 6 also by 14, so chunks stay on even
        // offsets.
        pos += 8 + uint64_t{length} + (length & 1);  // odd payloads carry one pad byte
    }
    return std::max<uint32_t>(frames, 1);
}

// The source must hold the same file the features were read from, since the frame count comes from
// there and not from libwebp.
WebpHeaderInfo info_of(const WebPBitstreamFeatures& f, exif::ByteSource& source) {
    WebpHeaderInfo info{uint32_t(f.width), uint32_t(f.height), f.has_alpha != 0, f.has_animation != 0};
    if (info.animated) info.frames = count_animation_frames(source);
    return info;
}

}  // namespace

std::expected<WebpHeaderInfo, std::string> webp_read_header(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    // Wrapping the span lets the memory probe share the frame walk with the byte-source probe.
    exif::MemorySource source(bytes);
    return info_of(features, source);
}

// Grows a prefix of the file and probes it again from its start each round. Only "not enough data"
// asks for another round; success or any other status ends the loop.
std::expected<WebpHeaderInfo, std::string> webp_read_header(exif::ByteSource& source) {
    std::vector<uint8_t> head;
    const uint64_t size = source.size();
    while (true) {
        const uint64_t take = std::min<uint64_t>(exif::FileSource::kBufferBytes, size - head.size());
        // Reached once the whole file is in head and libwebp still wants more, and at once for an
        // empty source.
        if (take == 0) return std::unexpected(status_text(VP8_STATUS_NOT_ENOUGH_DATA));
        const size_t old = head.size();
        head.resize(old + take);
        if (!source.read(old, std::span<uint8_t>(head.data() + old, take))) return std::unexpected(std::string("read error"));
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
        // The count reads from the source rather than head, because the frames' chunks may lie far
        // beyond the prefix read so far.
        if (status == VP8_STATUS_OK) return info_of(features, source);
        if (status != VP8_STATUS_NOT_ENOUGH_DATA) return std::unexpected(status_text(status));
    }
}

std::expected<RgbaImage, std::string> webp_decode_rgba(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    const uint32_t w = uint32_t(features.width), h = uint32_t(features.height);
    const uint64_t out_bytes = RgbaImage::byte_size(w, h);
    // Working memory besides our buffer: lossy decoding keeps a few rows; lossless keeps the whole
    // ARGB picture; the animation decoder keeps two canvases, which we then copy.
    const uint64_t copies = features.has_animation ? 3 : features.format == 1 ? 1 : 2;
    if (copies * out_bytes > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(copies * out_bytes));

    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData data{bytes.data(), bytes.size()};
        std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                          WebPAnimDecoderDelete);
        if (!dec) return std::unexpected(std::string("cannot parse animation"));
        uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
            return std::unexpected(std::string("cannot decode first animation frame"));
        // The canvas belongs to the decoder and goes away with dec on return, so the pixels are
        // copied out.
        return RgbaImage{w, h, std::vector<uint8_t>(frame, frame + out_bytes)};
    }

    RgbaImage image{w, h, std::vector<uint8_t>(out_bytes)};
    WebPDecoderConfig config;
    // Must run before the output fields are set, as it resets the whole config.
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    config.output.colorspace = MODE_RGBA;
    // With external memory libwebp writes straight into image.pixels, and WebPFreeDecBuffer leaves
    // that buffer to the vector that owns it.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = int(w * 4);
    config.output.u.RGBA.size = image.pixels.size();
    status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    return image;
}

void WebpAnimationReader::Closer::operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }

std::expected<WebpAnimationReader, std::string> WebpAnimationReader::open(std::span<const uint8_t> bytes) {
    // The decoder allocates its two canvases when it is made, and each frame handed out is a third:
    // checked on the header first.
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    // A 1920 x 1080 canvas takes 8,294,400 bytes, so 24,883,200 are needed here.
    const uint64_t needed = 3 * RgbaImage::byte_size(uint32_t(features.width), uint32_t(features.height));
    if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("libwebp version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, Closer> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return std::unexpected(std::string("cannot parse animation"));
    WebPAnimInfo anim;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &anim)) return std::unexpected(std::string("cannot parse animation"));
    const WebpAnimationInfo info{anim.canvas_width, anim.canvas_height, anim.frame_count, anim.loop_count,
                                 anim.bgcolor};
    return WebpAnimationReader(std::move(decoder), info);
}

// An empty optional marks the normal end, an unexpected value a failure. Frames come in order
// only, since each is composed over what the earlier ones left on the canvas.
std::expected<std::optional<WebpAnimationFrame>, std::string> WebpAnimationReader::next() {
    if (!WebPAnimDecoderHasMoreFrames(decoder_.get())) return std::nullopt;
    uint8_t* canvas = nullptr;
    int end_ms = 0;
    if (!WebPAnimDecoderGetNext(decoder_.get(), &canvas, &end_ms) || !canvas)
        return std::unexpected(std::string("cannot decode animation frame"));
    const uint64_t size = RgbaImage::byte_size(info_.canvas_width, info_.canvas_height);
    // libwebp reuses its canvas for the following frame, so the caller gets a copy that stays
    // valid after later calls.
    RgbaImage image{info_.canvas_width, info_.canvas_height, std::vector<uint8_t>(canvas, canvas + size)};
    return WebpAnimationFrame{std::move(image), end_ms};
}

void WebpStoredFrameReader::Closer::operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }

std::expected<WebpStoredFrameReader, std::string> WebpStoredFrameReader::open(std::span<const uint8_t> bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, Closer> demuxer(WebPDemux(&data));
    // A still picture can parse well but lacks the animation flag, so it gets the same error as
    // unparsable bytes.
    if (!demuxer || !(WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG))
        return std::unexpected(std::string("cannot parse animation"));
    const WebpAnimationInfo info{WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                                 WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT),
                                 WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT),
                                 WebPDemuxGetI(demuxer.get(), WEBP_FF_LOOP_COUNT),
                                 WebPDemuxGetI(demuxer.get(), WEBP_FF_BACKGROUND_COLOR)};
    // A frame lies within the canvas (the demuxer checks), so the canvas bounds every frame's buffer.
    const uint64_t needed = RgbaImage::byte_size(info.canvas_width, info.canvas_height);
    // This check covers next() too, which allocates each frame's buffer without testing the limit
    // again. One canvas is counted, not three, because nothing is composed.
    if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));
    // Frame headers only: no frame is decoded here.
    bool fills_canvas = true;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
        do {
            // The first smaller frame settles the answer and stops the walk.
            fills_canvas = fills_canvas && uint32_t(frame.width) == info.canvas_width &&
                           uint32_t(frame.height) == info.canvas_height;
        } while (fills_canvas && WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
    return WebpStoredFrameReader(std::move(demuxer), info, fills_canvas);
}

std::expected<std::optional<WebpStoredFrame>, std::string> WebpStoredFrameReader::next() {
    // Numbers run from 1 to frame_count inclusive: with 3 frames, calls serve 1, 2 and 3, and the
    // fourth finds 4 and returns nothing.
    if (next_frame_ > info_.frame_count) return std::nullopt;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer_.get(), int(next_frame_), &frame))
        return std::unexpected(std::string("cannot decode animation frame"));
    // Advancing before the decode means a frame whose bitstream fails is passed over by the next
    // call, while a failed fetch above leaves the position unchanged.
    ++next_frame_;
    // Releases the iterator on every return below. It is set up only after the fetch succeeded,
    // and must live through the decode, which reads frame.fragment.
    struct Release {
        WebPIterator* frame;
        ~Release() { WebPDemuxReleaseIterator(frame); }
    } release{&frame};
    const uint32_t w = uint32_t(frame.width), h = uint32_t(frame.height);
    WebpStoredFrame out{RgbaImage{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))},
                        uint32_t(frame.x_offset),
                        uint32_t(frame.y_offset),
                        frame.duration,
                        frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND,
                        frame.blend_method == WEBP_MUX_BLEND};
    // The frame's own bitstream (its ALPH and VP8 or VP8L chunks) decoded into a buffer of its size.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.image.pixels.data();
    // The stride follows the frame's own width, not the canvas: a frame 100 pixels wide has rows
    // of 400 bytes.
    config.output.u.RGBA.stride = int(w * 4);
    config.output.u.RGBA.size = out.image.pixels.size();
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    return out;
}

}  // namespace morvane::imaging::codecs
