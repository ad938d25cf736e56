// Target-size encoding: for one picture and one byte budget, the highest tried quality whose
// output fits, found by a binary search over qualities 10..100 with at most seven encodes. An
// unreachable budget is not an error: the quality-10 output comes back with a warning.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "compress/records.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::compress {

inline constexpr int kMaxTargetEncodes = 7;

/// "target size is not reachable: smallest output is <bytes> bytes at quality 10".
std::string target_unreachable_warning(uint64_t smallest_bytes);

/// One encode of the search: the bytes at a quality (and the palette size for lossy PNG).
using QualityEncoder = std::function<std::expected<TargetedEncode, std::string>(uint8_t quality)>;

/// The search itself over any encoder. The qualities tried when nothing fits are 55, 32, 20, 14,
/// 11, 10; when everything fits 55, 78, 89, 95, 98, 99, 100. A length equal to the budget fits.
/// Keeps only the best fitting output and the quality-10 output. An encoder error ends the search
/// with that error and appends nothing; otherwise `warnings` gains the unreachable text when even
/// quality 10 is over the budget. The result's `quality` is the quality of its bytes.
std::expected<TargetedEncode, std::string> search_target_quality(uint64_t budget, const QualityEncoder& encode,
                                                                 std::vector<std::string>& warnings);

/// The three searches: JPEG over flattened RGB, WebP and lossy PNG over RGBA. Profile and EXIF
/// block go to every encode (an empty span means none).
std::expected<TargetedEncode, std::string> encode_jpeg_to_target(const imaging::RgbImage& image, uint64_t budget,
                                                                 std::span<const uint8_t> icc_profile,
                                                                 std::span<const uint8_t> exif,
                                                                 std::vector<std::string>& warnings);
std::expected<TargetedEncode, std::string> encode_webp_to_target(const imaging::RgbaImage& image, uint64_t budget,
                                                                 std::span<const uint8_t> icc_profile,
                                                                 std::span<const uint8_t> exif,
                                                                 std::vector<std::string>& warnings);
std::expected<TargetedEncode, std::string> quantize_png_to_target(const imaging::RgbaImage& image, uint64_t budget,
                                                                  std::span<const uint8_t> icc_profile,
                                                                  std::span<const uint8_t> exif,
                                                                  std::vector<std::string>& warnings);

}  // namespace morvane::compress
