// quantize_png: the quality-derived settings, the palette-to-chunk rules (PLTE, a tRNS cut after
// the last translucent entry, the bit depth) and the index packing around the two library files.
#include "compress/lossy_png.hpp"

#include <algorithm>
#include <cmath>

#include "compress/palette_png_writer.hpp"
#include "compress/palette_quantizer.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/encoders/png_writer.hpp"

namespace morvane::compress {

uint16_t lossy_png_color_limit(uint8_t quality) {
    // The curve meets this limit without a jump: at 90 the formula also gives 16 x 2^4 = 256.
    if (quality >= 90) return 256;
    const int q = std::max<int>(quality, 10);
    // The count doubles every 20 quality points: 50 gives 16 x 2^2 = 64, 70 gives 128, and 82
    // gives 16 x 2^3.6, rounded to 194.
    const double colours = std::round(16.0 * std::exp2(double(q - 10) / 20.0));
    return uint16_t(std::clamp(colours, 16.0, 256.0));
}

float lossy_png_dithering_level(uint8_t quality) {
    if (quality <= 10) return 0.0f;
    // Squaring keeps dithering weak at low qualities: 55 gives t = 0.5 and level 0.25, 82 gives
    // 0.8 and 0.64. The cap below matters for qualities over 100, which the type allows.
    const float t = float(quality - 10) / 90.0f;
    return std::min(t * t, 1.0f);
}

uint8_t palette_bit_depth(size_t palette_size) {
    if (palette_size <= 2) return 1;
    if (palette_size <= 4) return 2;
    if (palette_size <= 16) return 4;
    // PNG has no palette depth between 4 and 8, so 17 entries already take a full byte per index.
    return 8;
}

std::vector<uint8_t> pack_palette_indices(std::span<const uint8_t> indices, uint32_t width, uint32_t height,
                                          uint8_t bits) {
    const auto index_at = [&](uint64_t i) -> uint8_t { return i < indices.size() ? indices[size_t(i)] : 0; };
    if (bits != 1 && bits != 2 && bits != 4) {
        // Sized from the picture, not from the input, so surplus indices are dropped and missing
        // ones read as 0.
        std::vector<uint8_t> copy(size_t(uint64_t{width} * height));
        for (size_t i = 0; i < copy.size(); ++i) copy[i] = index_at(i);
        return copy;
    }
    const uint32_t per_byte = 8u / bits;
    // Keeps an index too large for the depth from spilling into its neighbours' bits; for 2 bits
    // the mask is 3.
    const uint8_t mask = uint8_t((1u << bits) - 1);
    // Rounds up to whole bytes: 5 pixels at 2 bits, 4 per byte, take (5 + 3) / 4 = 2 bytes.
    const size_t row_bytes = (size_t{width} + per_byte - 1) / per_byte;
    std::vector<uint8_t> packed(row_bytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = packed.data() + size_t{y} * row_bytes;
        // Counts pixels, not packed bytes, because the source holds one index per byte; 64 bits
        // keep the product from wrapping on large pictures.
        const uint64_t first = uint64_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            // At 2 bits, pixels 0 to 3 shift by 6, 4, 2 and 0, then pixel 4 starts the next byte
            // at 6 again.
            const uint32_t shift = (per_byte - 1 - x % per_byte) * bits;
            // OR merges the pixels sharing a byte, which relies on the buffer starting out zeroed.
            row[x / per_byte] |= uint8_t((index_at(first + x) & mask) << shift);
        }
    }
    return packed;
}

std::string png_encode_error(std::string_view cause) { return "PNG encode failed: " + std::string(cause); }
std::string png_exif_write_error(std::string_view cause) { return "PNG EXIF write failed: " + std::string(cause); }

std::expected<LossyPng, std::string> quantize_png(const imaging::RgbaImage& image, uint8_t quality,
                                                  std::span<const uint8_t> icc_profile, std::span<const uint8_t> exif) {
    if (auto ok = imaging::check_output_dimensions(imaging::OutputFormat::Png, image.width, image.height); !ok)
        return std::unexpected(ok.error());

    QuantizerSettings settings;
    settings.max_colors = lossy_png_color_limit(quality);
    settings.min_quality = 0;
    // The quantiser's scale ends at 100, whereas the parameter can hold up to 255.
    settings.target_quality = std::min<int>(quality, 100);
    settings.speed = kQuantizerSpeed;
    settings.dithering = lossy_png_dithering_level(quality);
    auto quantized = quantize_rgba(image.pixels, image.width, image.height, settings);
    // Passed on unprefixed, since quantize_rgba already returns the complete message.
    if (!quantized) return std::unexpected(quantized.error());
    const auto& palette = quantized->palette;
    if (palette.empty()) return std::unexpected(std::string("PNG quantization produced an empty palette"));

    // tRNS stops after the last translucent entry; the quantiser puts translucent entries first.
    std::vector<uint8_t> trns;
    const auto last_translucent =
        std::find_if(palette.rbegin(), palette.rend(), [](const imaging::PaletteRgba& e) { return e.a != 255; });
    // base() of the reverse hit is one past that entry: alphas 0, 128, 255, 255 give a tRNS of 0,
    // 128. With no hit it equals begin(), so trns stays empty and no chunk is written.
    for (auto it = palette.begin(); it != last_translucent.base(); ++it) trns.push_back(it->a);

    std::vector<uint8_t> iccp;
    if (!icc_profile.empty()) {
        auto payload = imaging::encoders::iccp_payload(icc_profile);
        if (!payload) return std::unexpected(png_encode_error(payload.error()));
        iccp = std::move(*payload);
    }

    const uint8_t bits = palette_bit_depth(palette.size());
    std::vector<uint8_t> packed;
    // At 8 bits the quantiser's indices already are the rows, so they are used without a copy.
    if (bits < 8) packed = pack_palette_indices(quantized->indices, image.width, image.height, bits);
    // Its spans borrow from quantized, packed, trns, iccp and the caller's EXIF, all of which must
    // stay alive and unresized until the write returns.
    PalettePngInput input;
    input.rows = bits < 8 ? std::span<const uint8_t>(packed) : std::span<const uint8_t>(quantized->indices);
    input.width = image.width;
    input.height = image.height;
    input.bit_depth = bits;
    input.palette = palette;
    input.trns = trns;
    input.iccp = iccp;
    input.exif = exif;
    auto bytes = write_palette_png(input);
    if (!bytes)
        return std::unexpected(bytes.error().in_exif ? png_exif_write_error(bytes.error().cause)
                                                     : png_encode_error(bytes.error().cause));
    // The count needs 16 bits because a full palette of 256 would wrap to 0 in a byte.
    return LossyPng{std::move(*bytes), uint16_t(palette.size())};
}

}  // namespace morvane::compress
