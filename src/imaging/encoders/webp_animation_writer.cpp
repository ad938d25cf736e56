// The animation encoder keeps its own canvases, so each frame's picture is freed as soon as it has
// been added; libwebp reports failures as text on the encoder, which is what we hand on.
#include "imaging/encoders/webp_animation_writer.hpp"

#include <utility>

#include <webp/encode.h>
#include <webp/mux.h>

#include "imaging/encoders/webp_picture.hpp"
#include "imaging/encoders/webp_writer.hpp"

namespace morvane::imaging::encoders {
namespace {

// Builds animated WebP files in memory by two routes. One hands full-canvas pictures with start
// times to libwebp's animation encoder; the other encodes each rectangle with webp_encode_lossy
// and pushes the result into a mux. Either way create obtains the libwebp handle, which the writer
// then owns, add_frame runs once per frame in playing order, and finish assembles the file and
// copies it into a vector. Quality is kept from create and applied at each add_frame, and failures
// come back as text.
std::string encoder_error(WebPAnimEncoder* encoder, const char* fallback) {
    const char* text = WebPAnimEncoderGetError(encoder);
    return text && *text ? std::string(text) : std::string(fallback);
}

// Mux calls return only a code, so the constant's own name serves as the message. The return after
// the switch covers a value outside the enum.
std::string mux_error(WebPMuxError code) {
    switch (code) {
        case WEBP_MUX_OK: return "WEBP_MUX_OK";
        case WEBP_MUX_NOT_FOUND: return "WEBP_MUX_NOT_FOUND";
        case WEBP_MUX_INVALID_ARGUMENT: return "WEBP_MUX_INVALID_ARGUMENT";
        case WEBP_MUX_BAD_DATA: return "WEBP_MUX_BAD_DATA";
        case WEBP_MUX_MEMORY_ERROR: return "WEBP_MUX_MEMORY_ERROR";
        case WEBP_MUX_NOT_ENOUGH_DATA: return "WEBP_MUX_NOT_ENOUGH_DATA";
    }
    return "WEBP_MUX_BAD_DATA";
}

}  // namespace

void WebpAnimationWriter::Closer::operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }

std::expected<WebpAnimationWriter, std::string> WebpAnimationWriter::create(uint32_t width, uint32_t height,
                                                                             uint32_t loop_count, uint32_t background,
                                                                             float quality) {
    WebPAnimEncoderOptions options;
    // The init call fills every option with its default and returns 0 when the headers and the
    // linked library disagree on the ABI, so the fields below can only be set after it.
    if (!WebPAnimEncoderOptionsInit(&options)) return std::unexpected(std::string("libwebp version mismatch"));
    options.anim_params.loop_count = static_cast<int>(loop_count);
    options.anim_params.bgcolor = background;
    options.allow_mixed = 0;  // every frame lossy, as the request asks
    std::unique_ptr<WebPAnimEncoder, Closer> encoder(
        WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options));
    if (!encoder) return std::unexpected(std::string("cannot create the animation encoder"));
    return WebpAnimationWriter(std::move(encoder), Settings{width, height, quality});
}

std::expected<void, std::string> WebpAnimationWriter::add_frame(std::span<const uint8_t> rgba, int start_ms) {
    // The import below takes a bare pointer and a stride, so this comparison is what keeps it
    // inside the span. A 2 x 3 canvas needs exactly 24 bytes. Widening the first factor makes the
    // whole product 64-bit.
    const uint64_t expected_bytes = uint64_t{settings_.width} * settings_.height * 4;
    if (rgba.size() != expected_bytes)
        return std::unexpected("pixel buffer holds " + std::to_string(rgba.size()) + " bytes, expected " +
                               std::to_string(expected_bytes));
    WebPConfig config;
    // The preset writes every field of the config, so it has to come before the three settings
    // below; its 75 is then replaced by the writer's own quality.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f))
        return std::unexpected(std::string("VP8_ENC_ERROR_INVALID_CONFIGURATION"));
    // With allow_mixed off, this field decides how the frame is coded.
    config.lossless = 0;
    config.quality = settings_.quality;
    config.alpha_compression = 1;

    PictureGuard pic;
    if (!pic.initialised) return std::unexpected(std::string("VP8_ENC_ERROR_INVALID_CONFIGURATION"));
    // Import reads these three fields: use_argb selects ARGB storage instead of YUV, and the sides
    // give the size of the buffer it allocates. They must be set before it runs.
    pic.picture.use_argb = 1;
    pic.picture.width = static_cast<int>(settings_.width);
    pic.picture.height = static_cast<int>(settings_.height);
    // The stride is in bytes, with rows packed: 400 for a width of 100.
    if (!WebPPictureImportRGBA(&pic.picture, rgba.data(), static_cast<int>(settings_.width) * 4))
        return std::unexpected(std::string("VP8_ENC_ERROR_OUT_OF_MEMORY"));
    if (!WebPAnimEncoderAdd(encoder_.get(), &pic.picture, start_ms, &config))
        return std::unexpected(encoder_error(encoder_.get(), "cannot add an animation frame"));
    return {};
}

std::expected<std::vector<uint8_t>, std::string> WebpAnimationWriter::finish(int end_ms) {
    // A null picture marks the end of the animation. Durations are the gaps between timestamps:
    // starts at 0 and 100 with end_ms 250 give 100 and 150 ms. Without this call libwebp would
    // have to estimate the last one.
    if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, end_ms, nullptr))
        return std::unexpected(encoder_error(encoder_.get(), "cannot end the animation"));
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder_.get(), &data))
        return std::unexpected(encoder_error(encoder_.get(), "cannot assemble the animation"));
    // The assembled bytes belong to data, so they are copied out before WebPDataClear releases
    // them.
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

void WebpStoredFrameWriter::Closer::operator()(WebPMux* mux) const { WebPMuxDelete(mux); }

std::expected<WebpStoredFrameWriter, std::string> WebpStoredFrameWriter::create(uint32_t width, uint32_t height,
                                                                                 uint32_t loop_count,
                                                                                 uint32_t background, float quality) {
    // Only the empty mux is made here; loop count, background and canvas size wait in the settings
    // until finish.
    std::unique_ptr<WebPMux, Closer> mux(WebPMuxNew());
    if (!mux) return std::unexpected(mux_error(WEBP_MUX_MEMORY_ERROR));
    return WebpStoredFrameWriter(std::move(mux), Settings{width, height, loop_count, background, quality});
}

std::expected<void, std::string> WebpStoredFrameWriter::add_frame(const codecs::WebpStoredFrame& frame) {
    auto encoded = webp_encode_lossy(frame.image.pixels, frame.image.width, frame.image.height, settings_.quality);
    if (!encoded) return std::unexpected(encoded.error());
    WebPMuxFrameInfo info{};
    // This only points into encoded, which dies when the function returns.
    info.bitstream = {encoded->data(), encoded->size()};
    // The container stores offsets halved, 10 as 5, which is why they must be even.
    info.x_offset = static_cast<int>(frame.x);
    info.y_offset = static_cast<int>(frame.y);
    info.duration = frame.duration_ms;
    info.id = WEBP_CHUNK_ANMF;
    // Disposal says what becomes of the rectangle after the frame has been shown; blending says
    // whether its pixels are drawn over the canvas by alpha or replace what is there.
    info.dispose_method = frame.dispose_to_background ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
    info.blend_method = frame.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
    // The final 1 makes the mux copy the bitstream; with 0 it would keep a pointer to freed
    // memory.
    if (const WebPMuxError pushed = WebPMuxPushFrame(mux_.get(), &info, 1); pushed != WEBP_MUX_OK)
        return std::unexpected(mux_error(pushed));
    return {};
}

std::expected<std::vector<uint8_t>, std::string> WebpStoredFrameWriter::finish() {
    // The initialisers follow the struct's field order: background colour first, then loop count.
    const WebPMuxAnimParams params{settings_.background, static_cast<int>(settings_.loop_count)};
    if (const WebPMuxError set = WebPMuxSetAnimationParams(mux_.get(), &params); set != WEBP_MUX_OK)
        return std::unexpected(mux_error(set));
    // Without an explicit size the mux would work the canvas out from the frames' extents, which
    // may stop short of the edges.
    if (const WebPMuxError set = WebPMuxSetCanvasSize(mux_.get(), static_cast<int>(settings_.width),
                                                      static_cast<int>(settings_.height));
        set != WEBP_MUX_OK)
        return std::unexpected(mux_error(set));
    WebPData data;
    WebPDataInit(&data);
    if (const WebPMuxError assembled = WebPMuxAssemble(mux_.get(), &data); assembled != WEBP_MUX_OK)
        return std::unexpected(mux_error(assembled));
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
}

}  // namespace morvane::imaging::encoders
