// encode_png: picks RGB when every pixel is opaque (smaller files, same pixels), grey when asked and
// every pixel is neutral, builds the iCCP payload, and maps the writer's failures to the
// header/image and eXIf messages.
#include <algorithm>

#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/png_writer.hpp"

namespace morvane::imaging {
namespace {

bool fully_opaque(std::span<const uint8_t> rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

bool all_neutral(std::span<const uint8_t> rgba) {
    for (size_t i = 0; i + 2 < rgba.size(); i += 4)
        if (rgba[i] != rgba[i + 1] || rgba[i] != rgba[i + 2]) return false;
    return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                            std::span<const uint8_t> icc_profile,
                                                            std::span<const uint8_t> exif, GreyOutput grey) {
    if (auto ok = check_output_dimensions(OutputFormat::Png, image.width, image.height); !ok)
        return std::unexpected(ok.error());
    const uint64_t expected_bytes = RgbaImage::byte_size(image.width, image.height);
    if (image.pixels.size() != expected_bytes)
        return std::unexpected("PNG encode failed: pixel buffer holds " + std::to_string(image.pixels.size()) +
                               " bytes, expected " + std::to_string(expected_bytes));

    std::vector<uint8_t> iccp;
    if (!icc_profile.empty()) {
        auto payload = encoders::iccp_payload(icc_profile);
        if (!payload) return std::unexpected("PNG encode failed: " + payload.error());
        iccp = std::move(*payload);
    }
    // An iCCP profile in a grey file must be a grey one: a given (RGB) profile keeps the file RGB.
    const bool write_grey = grey == GreyOutput::WhenNeutral && icc_profile.empty() && all_neutral(image.pixels);
    encoders::PngWriteInput input{
        image.pixels, image.width, image.height, fully_opaque(image.pixels), write_grey, iccp, exif};
    auto bytes = encoders::png_write_rgba(input);
    if (!bytes)
        return std::unexpected(
            (bytes.error().step == encoders::PngWriteStep::Exif ? "PNG EXIF write failed: " : "PNG encode failed: ") +
            bytes.error().message);
    return std::move(*bytes);
}

}  // namespace morvane::imaging
