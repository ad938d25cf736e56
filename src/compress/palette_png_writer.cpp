// libpng reports errors by longjmp: each setjmp sits in a small step function whose locals are
// trivially destructible, and the write structs are owned by a guard outside them. The eXIf chunk
// is its own step so that its failure can be told apart.
#include "compress/palette_png_writer.hpp"

#include <csetjmp>
#include <cstdio>

#include <png.h>

#include "imaging/encoders/png_write_session.hpp"

namespace morvane::compress {
namespace {

using Writer = imaging::encoders::PngWriteSession;
using imaging::encoders::kPngExifName;
using imaging::encoders::kPngIccpName;

// IHDR, the colour chunk, PLTE and tRNS.
bool write_header(Writer& w, const PalettePngInput& in, const png_color* plte, int plte_count) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    w.use_memory_output();
    png_set_user_limits(w.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(w.png, 6);
    // Row filter None: index values are not magnitudes, so predicting them from their neighbours
    // only scrambles the runs deflate would find. Letting libpng choose per row made a 12 MP photo
    // 43 % larger and its write 2.5 times slower.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w.png, w.info, in.width, in.height, in.bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(w.png, w.info, plte, plte_count);
    if (!in.trns.empty())
        png_set_tRNS(w.png, w.info, in.trns.data(), int(in.trns.size()), nullptr);
    // sRGB alone (png_set_sRGB, not the variant that adds gAMA and cHRM).
    if (in.iccp.empty()) png_set_sRGB(w.png, w.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info_before_PLTE(w.png, w.info);
    // Written raw so the profile goes in byte for byte (png_set_iCCP would vet and may drop it).
    if (!in.iccp.empty()) png_write_chunk(w.png, kPngIccpName, in.iccp.data(), in.iccp.size());
    png_write_info(w.png, w.info);  // PLTE and tRNS; IHDR is not written twice
    return true;
}

bool write_exif(Writer& w, const PalettePngInput& in) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_chunk(w.png, kPngExifName, in.exif.data(), in.exif.size());
    return true;
}

bool write_image(Writer& w, const PalettePngInput& in) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    const size_t stride = (size_t{in.width} * in.bit_depth + 7) / 8;
    for (uint32_t y = 0; y < in.height; ++y) png_write_row(w.png, in.rows.data() + size_t{y} * stride);
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, PalettePngFailure> write_palette_png(const PalettePngInput& input) {
    const size_t stride = (size_t{input.width} * input.bit_depth + 7) / 8;
    if (input.rows.size() != stride * input.height)
        return std::unexpected(PalettePngFailure{false, "row buffer holds " + std::to_string(input.rows.size()) +
                                                            " bytes, expected " + std::to_string(stride * input.height)});
    if (input.palette.empty() || input.palette.size() > 256 || input.trns.size() > input.palette.size())
        return std::unexpected(PalettePngFailure{false, "invalid palette"});
    if (input.exif.size() > PNG_UINT_31_MAX)
        return std::unexpected(PalettePngFailure{true, "EXIF block of " + std::to_string(input.exif.size()) +
                                                           " bytes exceeds the PNG chunk limit"});
    png_color plte[256];
    for (size_t i = 0; i < input.palette.size(); ++i)
        plte[i] = png_color{input.palette[i].r, input.palette[i].g, input.palette[i].b};

    Writer w;
    if (w.png == nullptr || w.info == nullptr) return std::unexpected(PalettePngFailure{false, "out of memory"});
    if (!write_header(w, input, plte, int(input.palette.size())))
        return std::unexpected(PalettePngFailure{false, w.state.message});
    if (!input.exif.empty() && !write_exif(w, input)) return std::unexpected(PalettePngFailure{true, w.state.message});
    if (!write_image(w, input)) return std::unexpected(PalettePngFailure{false, w.state.message});
    return std::move(w.state.out);
}

}  // namespace morvane::compress
