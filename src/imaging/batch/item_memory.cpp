// Item estimates for the memory gate: the working-set figures and the header reads behind them.
#include "imaging/batch/item_memory.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "imaging/image_loader.hpp"

namespace morvane::imaging {
namespace {

// Saturation is sticky: adding to this value gives it again, so an overflow in one step cannot
// wrap to a small estimate in a later one.
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t add(uint64_t a, uint64_t b) noexcept {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

uint64_t mul(uint64_t a, uint64_t b) noexcept {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

// `work` is called only with a header that was read. An empty function gives the default ItemWork,
// whose 4 bytes per pixel are then raised to the decode's figure.
uint64_t estimate(const std::expected<ImageHeader, std::string>& header, uint64_t source_bytes,
                  const ItemWorkOf& work) {
    if (!header) return add(source_bytes, kUnsizedItemBytes);
    return item_memory_bytes(*header, source_bytes, work ? work(*header) : ItemWork{});
}

}  // namespace

uint64_t encode_bytes_per_pixel(OutputFormat format, bool alpha) noexcept {
    switch (format) {
        case OutputFormat::Jpeg: return 11;
        case OutputFormat::Png: return 7;
        case OutputFormat::Webp: return alpha ? 32 : 15;
    }
    // A format outside the cases gets the highest figure, erring on the high side.
    return 32;
}

uint64_t decode_bytes_per_pixel(const ImageHeader& header) noexcept {
    return header.format == SourceFormat::Heic ? 10 : 8;
}

uint64_t item_memory_bytes(const ImageHeader& header, uint64_t source_bytes, const ItemWork& work) noexcept {
    // The loader's size rule (check_image_size), without its message.
    const uint64_t pixels = uint64_t{header.stored_width} * header.stored_height;
    if (pixels == 0 || pixels > kMaxImagePixels) return add(source_bytes, kUnsizedItemBytes);
    // The larger figure, not the sum. For a 4000 x 3000 JPEG, work of 11 gives 132,000,000 bytes,
    // while work of 7 is lifted to the decode's 8 and gives 96,000,000.
    const uint64_t per_pixel = std::max(work.bytes_per_pixel, decode_bytes_per_pixel(header));
    return add(add(source_bytes, mul(pixels, per_pixel)), work.fixed_bytes);
}

uint64_t item_memory_bytes(const std::filesystem::path& input, const ItemWorkOf& work) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(input, error);
    // On error file_size returns the largest uintmax_t, which would saturate the whole estimate,
    // so it is replaced by 0.
    const uint64_t source_bytes = error ? 0 : uint64_t(size);
    return estimate(probe_image_file(input), source_bytes, work);
}

uint64_t item_memory_bytes(std::span<const uint8_t> source, const ItemWorkOf& work) {
    return estimate(probe_image_bytes(source), source.size(), work);
}

}  // namespace morvane::imaging
