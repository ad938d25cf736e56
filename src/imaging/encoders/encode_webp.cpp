// encode_webp: size checks, libwebp's lossy encode, then the container rebuilt around the image
// chunks when there is a profile or an EXIF block to carry.
#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/webp_container.hpp"
#include "imaging/encoders/webp_writer.hpp"

namespace morvane::imaging {

std::expected<std::vector<uint8_t>, std::string> encode_webp(const RgbaImage& image, uint8_t quality,
                                                             std::span<const uint8_t> icc_profile,
                                                             std::span<const uint8_t> exif) {
    if (auto ok = check_output_dimensions(OutputFormat::Webp, image.width, image.height); !ok)
        return std::unexpected(ok.error());
    const uint64_t expected_bytes = RgbaImage::byte_size(image.width, image.height);
    if (image.pixels.size() != expected_bytes)
        return std::unexpected("WebP encode failed: pixel buffer holds " + std::to_string(image.pixels.size()) +
                               " bytes, expected " + std::to_string(expected_bytes));

    auto bytes = encoders::webp_encode_lossy(image.pixels, image.width, image.height, float(quality));
    if (!bytes) return std::unexpected("WebP encode failed: " + bytes.error());
    if (icc_profile.empty() && exif.empty()) return bytes;
    if (auto rebuilt = encoders::rebuild_webp_container(*bytes, image.width, image.height, icc_profile, exif))
        return std::move(*rebuilt);
    return bytes;  // not rebuildable: the metadata is left out, the image is still good
}

}  // namespace morvane::imaging
