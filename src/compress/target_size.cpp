// The binary search over the quality shared by the three target-size encoders. It assumes the
// output grows with the quality; where it does not, the result is the best quality it tried.
#include "compress/target_size.hpp"

#include <optional>

#include "compress/lossy_png.hpp"
#include "imaging/encoders/encoders.hpp"

namespace morvane::compress {

// Fits an encoder's output into a byte budget by repeated encoding and comparison. The public
// functions at the end wrap one encoder each as a QualityEncoder and hand it to
// search_target_quality, which halves the quality range and returns one encode together with its
// quality. The warning text is appended to the caller's list only when the output returned is
// still over the budget. Nothing is kept between calls.
std::string target_unreachable_warning(uint64_t smallest_bytes) {
    return "target size is not reachable: smallest output is " + std::to_string(smallest_bytes) +
           " bytes at quality " + std::to_string(kMinToolQuality);
}

// Seven halvings are enough for 10..100: 91 candidates shrink to at most 45, 22, 11, 5, 2, 1 and
// then 0.
std::expected<TargetedEncode, std::string> search_target_quality(uint64_t budget, const QualityEncoder& encode,
                                                                 std::vector<std::string>& warnings) {
    int low = kMinToolQuality, high = kMaxToolQuality, encodes = 0;
    std::optional<TargetedEncode> fitting, at_minimum;
    while (low <= high && encodes < kMaxTargetEncodes) {
        // For example, if 55 and 78 fit and 89 does not, the range becomes 79..88 and the next
        // quality tried is 83.
        const int mid = (low + high) / 2;
        auto attempt = encode(uint8_t(mid));
        if (!attempt) return std::unexpected(attempt.error());
        ++encodes;
        // Overwrites whatever the encoder filled in, so the reported quality is the one this loop
        // asked for.
        attempt->quality = uint8_t(mid);
        if (attempt->bytes.size() <= budget) {
            // Replacing the earlier fit is right because low only rises past a fit, so each later
            // fit has a higher quality.
            fitting = std::move(*attempt);
            low = mid + 1;
        } else if (mid == kMinToolQuality) {
            // Kept although over the budget, so the fallback need not encode quality 10 a second
            // time.
            at_minimum = std::move(*attempt);
            high = kMinToolQuality - 1;
        } else {
            high = mid - 1;
        }
    }
    if (fitting) return std::move(*fitting);
    // Covers a search that the encode cap ended before quality 10 was tried: a cap of three would
    // stop after 55, 32 and 20.
    if (!at_minimum) {
        auto attempt = encode(kMinToolQuality);
        if (!attempt) return std::unexpected(attempt.error());
        attempt->quality = kMinToolQuality;
        at_minimum = std::move(*attempt);
    }
    // The size is compared here because an output made by the fallback has not yet been measured
    // against the budget.
    if (at_minimum->bytes.size() > budget) warnings.push_back(target_unreachable_warning(at_minimum->bytes.size()));
    return std::move(*at_minimum);
}

namespace {

// Adapts an encoder that yields only bytes. The callable is moved into the returned closure, which
// therefore does not depend on this function's parameter; the palette size stays empty.
QualityEncoder plain_encoder(std::function<std::expected<std::vector<uint8_t>, std::string>(uint8_t)> encode) {
    return [encode = std::move(encode)](uint8_t quality) -> std::expected<TargetedEncode, std::string> {
        auto bytes = encode(quality);
        if (!bytes) return std::unexpected(bytes.error());
        return TargetedEncode{std::move(*bytes), quality, std::nullopt};
    };
}

}  // namespace

std::expected<TargetedEncode, std::string> encode_jpeg_to_target(const imaging::RgbImage& image, uint64_t budget,
                                                                 std::span<const uint8_t> icc_profile,
                                                                 std::span<const uint8_t> exif,
                                                                 std::vector<std::string>& warnings) {
    // Capturing by reference works because the search makes all its encodes before this call
    // returns.
    return search_target_quality(
        budget, plain_encoder([&](uint8_t q) { return imaging::encode_jpeg(image, q, icc_profile, exif); }), warnings);
}

std::expected<TargetedEncode, std::string> encode_webp_to_target(const imaging::RgbaImage& image, uint64_t budget,
                                                                 std::span<const uint8_t> icc_profile,
                                                                 std::span<const uint8_t> exif,
                                                                 std::vector<std::string>& warnings) {
    return search_target_quality(
        budget, plain_encoder([&](uint8_t q) { return imaging::encode_webp(image, q, icc_profile, exif); }), warnings);
}

std::expected<TargetedEncode, std::string> quantize_png_to_target(const imaging::RgbaImage& image, uint64_t budget,
                                                                  std::span<const uint8_t> icc_profile,
                                                                  std::span<const uint8_t> exif,
                                                                  std::vector<std::string>& warnings) {
    // Builds its own QualityEncoder instead of using plain_encoder, because the palette size
    // belongs to the particular encode that is returned.
    return search_target_quality(
        budget,
        [&](uint8_t q) -> std::expected<TargetedEncode, std::string> {
            auto png = quantize_png(image, q, icc_profile, exif);
            if (!png) return std::unexpected(png.error());
            return TargetedEncode{std::move(png->bytes), q, png->palette_size};
        },
        warnings);
}

}  // namespace morvane::compress
