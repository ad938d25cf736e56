/*
 * Routes one picture to the encoder of its format and returns the bytes together with a flag that
 * only the JPEG branch sets, as JPEG is the one format here without alpha.
 */
#include "imaging/encoders/encode_for_format.hpp"

#include <utility>

#include "imaging/request_background.hpp"

namespace morvane::imaging {

std::expected<EncodedPicture, std::string> encode_for_format(OutputFormat format, const RgbaImage& image,
                                                             uint8_t quality, RgbColor background,
                                                             std::span<const uint8_t> icc_profile,
                                                             std::span<const uint8_t> exif, GreyOutput grey) {
    EncodedPicture encoded;
    std::expected<std::vector<uint8_t>, std::string> bytes;
    switch (format) {
        case OutputFormat::Png: bytes = encode_png(image, icc_profile, exif, grey); break;
        case OutputFormat::Webp: bytes = encode_webp(image, quality, icc_profile, exif); break;
        case OutputFormat::Jpeg:
            // Flattened row by row inside the encoder: no RGB copy of the whole picture.
            encoded.flattened = has_translucent_pixel(image.pixels);
            // The scan's answer goes in inverted as `opaque`: one translucent pixel gives
            // flattened = true and opaque = false, so the rows are blended onto the background.
            bytes = encode_jpeg_flattened(image, !encoded.flattened, background, quality, icc_profile, exif, grey);
            break;
    }
    // The encoder's message passes through unchanged, since it already names the format that
    // failed.
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    encoded.bytes = std::move(*bytes);
    return encoded;
}

}  // namespace morvane::imaging
