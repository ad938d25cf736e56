// encode_jpeg: size checks, then the EXIF (APP1) and ICC (APP2) markers built here and handed to the
// libjpeg-turbo writer, which places them after its own header markers.
#include <algorithm>
#include <cstring>

#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/jpeg_writer.hpp"

namespace morvane::imaging {
namespace {

constexpr int kApp1 = 0xE1;  // EXIF
constexpr int kApp2 = 0xE2;  // ICC profile
// The six bytes that open the APP1 payload. They are put in front of the caller's block, so that
// block must come without them or the signature would appear twice.
constexpr uint8_t kExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
// Twelve bytes with the closing zero, which is part of the signature. With the two numbering bytes
// and 65519 profile bytes a full marker holds 65533, the most a JPEG segment can carry after its
// two-byte length.
constexpr uint8_t kIccSignature[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::vector<uint8_t> concat(std::span<const uint8_t> head, std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    out.reserve(head.size() + body.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One APP2 marker per 65519 profile bytes: signature, 1-based sequence number, chunk count.
void append_icc_markers(std::span<const uint8_t> profile, std::vector<encoders::JpegMarker>& markers) {
    // Rounds up, so a partly filled last chunk still gets its marker: 70000 profile bytes give
    // (70000 + 65518) / 65519 = 2 chunks.
    const uint64_t chunks = (profile.size() + kJpegIccChunkBytes - 1) / kJpegIccChunkBytes;
    if (chunks == 0 || chunks > kJpegMaxIccChunks) return;  // too large for the format: left out
    for (uint64_t i = 0; i < chunks; ++i) {
        const size_t start = static_cast<size_t>(i * kJpegIccChunkBytes);
        // The last chunk takes what is left: of 70000 bytes the second starts at 65519 and holds
        // 4481.
        const size_t length = std::min<size_t>(kJpegIccChunkBytes, profile.size() - start);
        encoders::JpegMarker marker{kApp2, {}};
        marker.data.reserve(sizeof kIccSignature + 2 + length);
        marker.data.insert(marker.data.end(), std::begin(kIccSignature), std::end(kIccSignature));
        // Readers join the chunks by this number and the count after it. Each is a single byte, so
        // both casts rely on kJpegMaxIccChunks being no more than 255.
        marker.data.push_back(static_cast<uint8_t>(i + 1));
        marker.data.push_back(static_cast<uint8_t>(chunks));
        marker.data.insert(marker.data.end(), profile.begin() + start, profile.begin() + start + length);
        markers.push_back(std::move(marker));
    }
}

// Builds the marker list in file order, EXIF before ICC. Empty inputs add nothing, and a block too
// large for its marker is dropped without an error, so metadata alone does not stop an encode
// here.
std::vector<encoders::JpegMarker> metadata_markers(std::span<const uint8_t> icc_profile,
                                                   std::span<const uint8_t> exif) {
    std::vector<encoders::JpegMarker> markers;
    if (!exif.empty() && exif.size() <= kJpegMaxExifBytes)
        markers.push_back({kApp1, concat(kExifSignature, exif)});
    if (!icc_profile.empty()) append_icc_markers(icc_profile, markers);
    return markers;
}

// Guards the calls that take a whole pixel buffer. The dimensions are checked first, so an
// impossible size is reported as such and not as a wrong byte count.
std::expected<void, std::string> check_buffer(uint32_t width, uint32_t height, size_t bytes, uint64_t expected_bytes) {
    if (auto ok = check_output_dimensions(OutputFormat::Jpeg, width, height); !ok) return std::unexpected(ok.error());
    // The match must be exact: a longer buffer is refused as well as a short one, since either
    // means that the size and the pixels do not belong together.
    if (bytes != expected_bytes)
        return std::unexpected("JPEG encode failed: pixel buffer holds " + std::to_string(bytes) + " bytes, expected " +
                               std::to_string(expected_bytes));
    return {};
}

// Whether every pixel of the region, flattened onto the background unless opaque, has equal red,
// green and blue.
bool region_is_neutral(const uint8_t* first, size_t row_bytes, uint32_t width, uint32_t height, bool opaque,
                       RgbColor background) {
    // Blending goes through a 768-byte stack buffer, so no flattened copy of the row is needed. A
    // row of 600 pixels is taken as 256, 256 and 88.
    constexpr uint32_t kChunk = 256;
    uint8_t flat[kChunk * 3];
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = first + size_t{y} * row_bytes;
        for (uint32_t x = 0; x < width; x += kChunk) {
            const uint32_t count = std::min(kChunk, width - x);
            const uint8_t* rgb = row + size_t{x} * 4;
            size_t step = 4;
            // The test must see the blended colours: a half-transparent black pixel is neutral by
            // itself but turns reddish over a red background. Opaque pixels are read in place,
            // four bytes apart, and blended ones three bytes apart.
            if (!opaque) {
                flatten_rgba_pixels(rgb, flat, count, background);
                rgb = flat;
                step = 3;
            }
            for (uint32_t k = 0; k < count; ++k, rgb += step)
                if (rgb[0] != rgb[1] || rgb[0] != rgb[2]) return false;
        }
    }
    return true;
}

// Puts the common prefix on the writer's failures and supplies a text when the writer gave none.
// Messages from the size checks bypass it, as they are complete already.
std::expected<std::vector<uint8_t>, std::string> encoder_result(
    std::expected<std::vector<uint8_t>, std::string> bytes) {
    if (!bytes)
        return std::unexpected("JPEG encode failed: " +
                               (bytes.error().empty() ? std::string("unexpected encoder error") : bytes.error()));
    return bytes;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const RgbImage& image, uint8_t quality,
                                                             std::span<const uint8_t> icc_profile,
                                                             std::span<const uint8_t> exif) {
    if (auto ok = check_buffer(image.width, image.height, image.pixels.size(),
                               RgbImage::byte_size(image.width, image.height));
        !ok)
        return std::unexpected(ok.error());
    return encoder_result(encoders::jpeg_compress_rgb(image.pixels, image.width, image.height, quality,
                                                      metadata_markers(icc_profile, exif)));
}

// Rows are made on demand, so there is no buffer whose length could be checked, only the
// dimensions. The empty list means that the file carries neither EXIF nor ICC.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rows(uint32_t width, uint32_t height, const RowMaker& rows,
                                                                  uint8_t quality,
                                                                  const std::function<void()>& rows_taken) {
    if (auto ok = check_output_dimensions(OutputFormat::Jpeg, width, height); !ok) return std::unexpected(ok.error());
    return encoder_result(encoders::jpeg_compress_rows(rows, width, height, quality, {}, rows_taken));
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg_flattened(const RgbaImage& image, bool opaque,
                                                                       RgbColor background, uint8_t quality,
                                                                       std::span<const uint8_t> icc_profile,
                                                                       std::span<const uint8_t> exif, GreyOutput grey) {
    // Checked here although the region overload tests the buffer as well, because this message
    // gives the byte counts, while the other would only speak of a region outside the picture.
    if (auto ok = check_buffer(image.width, image.height, image.pixels.size(),
                               RgbaImage::byte_size(image.width, image.height));
        !ok)
        return std::unexpected(ok.error());
    return encode_jpeg_flattened(RgbaRegion{image, 0, 0, image.width, image.height}, opaque, background, quality,
                                 icc_profile, exif, grey);
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg_flattened(const RgbaRegion& region, bool opaque,
                                                                       RgbColor background, uint8_t quality,
                                                                       std::span<const uint8_t> icc_profile,
                                                                       std::span<const uint8_t> exif, GreyOutput grey) {
    // The limits apply to the region, not to the picture around it, so a small cut from a picture
    // too large for JPEG can still be encoded.
    if (auto ok = check_output_dimensions(OutputFormat::Jpeg, region.width, region.height); !ok)
        return std::unexpected(ok.error());
    const RgbaImage& image = region.image;
    // Each offset is compared before it is subtracted, since the unsigned difference would wrap if
    // x exceeded the width. Subtracting also avoids an overflowing x + width: with a width of 100
    // and x = 90, a region 20 wide fails as 20 > 10.
    if (image.pixels.size() != RgbaImage::byte_size(image.width, image.height) || region.x > image.width ||
        region.width > image.width - region.x || region.y > image.height || region.height > image.height - region.y)
        return std::unexpected(std::string("JPEG encode failed: region outside the picture"));
    // The step from row to row is that of the whole picture, not of the region, so the rows are
    // read in place without a copy. In a picture 10 wide, a region at x = 2, y = 3 starts at byte
    // 3 * 40 + 2 * 4 = 128.
    const size_t row_bytes = size_t{image.width} * 4;
    const uint8_t* first = image.pixels.data() + size_t{region.y} * row_bytes + size_t{region.x} * 4;
    // An APP2 profile in a one-component file must be a grey one: a given (RGB) profile keeps the colour file.
    if (grey == GreyOutput::WhenNeutral && icc_profile.empty() &&
        region_is_neutral(first, row_bytes, region.width, region.height, opaque, background))
        return encoder_result(encoders::jpeg_compress_grey(first, row_bytes, region.width, region.height, opaque,
                                                           background, quality, metadata_markers(icc_profile, exif)));
    // Also taken when grey was asked for but a profile was given or some blended pixel has colour.
    return encoder_result(encoders::jpeg_compress_rgba(first, row_bytes, region.width, region.height, opaque,
                                                       background, quality, metadata_markers(icc_profile, exif)));
}

}  // namespace morvane::imaging
