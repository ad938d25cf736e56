// libwebp calls. Plain and extended files go through WebPDecode into our buffer; animations through
// the animation decoder, which composes the first frame on the full canvas.
#include "imaging/codecs/webp_codec.hpp"

#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/codecs/decode_limits.hpp"
#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging::codecs {
namespace {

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

WebpHeaderInfo info_of(const WebPBitstreamFeatures& f) {
    return {uint32_t(f.width), uint32_t(f.height), f.has_alpha != 0, f.has_animation != 0};
}

}  // namespace

std::expected<WebpHeaderInfo, std::string> webp_read_header(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    return info_of(features);
}

std::expected<WebpHeaderInfo, std::string> webp_read_header(exif::ByteSource& source) {
    std::vector<uint8_t> head;
    const uint64_t size = source.size();
    while (true) {
        const uint64_t take = std::min<uint64_t>(exif::FileSource::kBufferBytes, size - head.size());
        if (take == 0) return std::unexpected(status_text(VP8_STATUS_NOT_ENOUGH_DATA));
        const size_t old = head.size();
        head.resize(old + take);
        if (!source.read(old, std::span<uint8_t>(head.data() + old, take))) return std::unexpected(std::string("read error"));
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
        if (status == VP8_STATUS_OK) return info_of(features);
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
        return RgbaImage{w, h, std::vector<uint8_t>(frame, frame + out_bytes)};
    }

    RgbaImage image{w, h, std::vector<uint8_t>(out_bytes)};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("libwebp version mismatch"));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = int(w * 4);
    config.output.u.RGBA.size = image.pixels.size();
    status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    return image;
}

}  // namespace morvane::imaging::codecs
