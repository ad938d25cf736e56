// libwebp reports failures through the picture's error code; the picture and the memory writer are
// released by guards on every path.
#include "imaging/encoders/webp_writer.hpp"

#include <webp/encode.h>

#include "imaging/encoders/webp_picture.hpp"

namespace morvane::imaging::encoders {
namespace {

// Encodes one RGBA image as a lossy WebP file in memory. webp_encode_lossy fills a config, imports
// the pixels into a picture, attaches a memory writer as the picture's output and copies the
// finished bytes into a vector. A failing step ends the call with the name of a libwebp error
// constant as its text.
const char* error_name(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_OK: return "VP8_ENC_OK";
        case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
        case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "VP8_ENC_ERROR_BAD_DIMENSION";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
        case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE";
        case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG";
        case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT";
        case VP8_ENC_ERROR_LAST: return "VP8_ENC_ERROR_LAST";
    }
    return "VP8_ENC_ERROR_LAST";
}

// Init leaves the writer empty, so clearing it is valid even when nothing was written. Copying is
// deleted because two guards would free the same buffer.
struct WriterGuard {
    WebPMemoryWriter writer;
    WriterGuard() { WebPMemoryWriterInit(&writer); }
    ~WriterGuard() { WebPMemoryWriterClear(&writer); }
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;
};

}  // namespace

// The pixels must fill 4 x width x height bytes in packed rows, as the import receives no length.
std::expected<std::vector<uint8_t>, std::string> webp_encode_lossy(std::span<const uint8_t> rgba, uint32_t width,
                                                                   uint32_t height, float quality) {
    WebPConfig config;
    // Sets every field, so the overrides must follow it.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f))
        return std::unexpected(std::string(error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
    config.lossless = 0;
    config.quality = quality;
    config.alpha_compression = 1;

    PictureGuard pic;
    if (!pic.initialised) return std::unexpected(std::string(error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
    pic.picture.use_argb = 1;
    pic.picture.width = static_cast<int>(width);
    pic.picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGBA(&pic.picture, rgba.data(), static_cast<int>(width) * 4)) {
        // An import can fail with the error code still at VP8_ENC_OK; out of memory is reported
        // then, so a failure never carries the name for success.
        const WebPEncodingError code =
            pic.picture.error_code != VP8_ENC_OK ? pic.picture.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
        return std::unexpected(std::string(error_name(code)));
    }

    WriterGuard out;
    // WebPMemoryWrite finds its buffer through custom_ptr, so both must be set before WebPEncode
    // starts producing output.
    pic.picture.writer = WebPMemoryWrite;
    pic.picture.custom_ptr = &out.writer;
    if (!WebPEncode(&config, &pic.picture)) return std::unexpected(std::string(error_name(pic.picture.error_code)));
    // The copy is made before the guard frees the writer's memory on return.
    return std::vector<uint8_t>(out.writer.mem, out.writer.mem + out.writer.size);
}

}  // namespace morvane::imaging::encoders
