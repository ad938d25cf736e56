// libpng reports errors by longjmp: each setjmp sits in a small step function whose locals are
// trivially destructible, and the write structs are owned by a guard outside them. The header and
// the eXIf chunk are separate steps so a failing eXIf chunk can be told apart.
#include "imaging/encoders/png_writer.hpp"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>

#include "imaging/encoders/png_write_session.hpp"
#include <zlib.h>

namespace morvane::imaging::encoders {
namespace {

using Writer = PngWriteSession;

bool write_header(Writer& w, const PngWriteInput& in) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    w.use_memory_output();
    // libpng caps sides at 1,000,000 by default; PNG itself allows 2^31 - 1.
    png_set_user_limits(w.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(w.png, in.compression_level);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    const int colour_type = in.grey ? (in.drop_alpha ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_GRAY_ALPHA)
                                    : (in.drop_alpha ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA);
    png_set_IHDR(w.png, w.info, in.width, in.height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info_before_PLTE(w.png, w.info);
    // Written raw so the profile goes in byte for byte (png_set_iCCP would vet and may drop it).
    if (!in.iccp.empty()) png_write_chunk(w.png, kPngIccpName, in.iccp.data(), in.iccp.size());
    return true;
}

bool write_exif(Writer& w, const PngWriteInput& in) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_chunk(w.png, kPngExifName, in.exif.data(), in.exif.size());
    return true;
}

// Grey rows: the red channel, and the alpha unless it is dropped.
void grey_row(const uint8_t* rgba, uint32_t width, bool with_alpha, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        *out++ = rgba[0];
        if (with_alpha) *out++ = rgba[3];
    }
}

// `grey_buffer`, owned by the caller, holds one grey row (1 or 2 bytes a pixel) when in.grey.
bool write_image(Writer& w, const PngWriteInput& in, uint8_t* grey_buffer) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_info(w.png, w.info);  // nothing left to write before the image data
    // On write, the filler transform drops the fourth byte of each pixel.
    if (in.drop_alpha && !in.grey) png_set_filler(w.png, 0, PNG_FILLER_AFTER);
    const size_t stride = size_t{in.width} * 4;
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t* row = in.rgba.data() + size_t{y} * stride;
        if (in.grey) {
            grey_row(row, in.width, !in.drop_alpha, grey_buffer);
            row = grey_buffer;
        }
        png_write_row(w.png, row);
    }
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> iccp_payload(std::span<const uint8_t> profile) {
    std::vector<uint8_t> out(3 + compressBound(static_cast<uLong>(profile.size())));
    out[0] = '_';
    out[1] = 0;
    out[2] = 0;  // compression method 0: zlib deflate
    uLongf length = static_cast<uLongf>(out.size() - 3);
    const int rc = compress2(out.data() + 3, &length, profile.data(), static_cast<uLong>(profile.size()), 6);
    if (rc != Z_OK) return std::unexpected(std::string(zError(rc)));
    out.resize(3 + length);
    return out;
}

std::expected<std::vector<uint8_t>, PngWriteError> png_write_rgba(const PngWriteInput& input) {
    Writer w;
    if (w.png == nullptr || w.info == nullptr) return std::unexpected(PngWriteError{PngWriteStep::Image, "out of memory"});
    if (!write_header(w, input)) return std::unexpected(PngWriteError{PngWriteStep::Image, w.state.message});
    if (!input.exif.empty() && !write_exif(w, input))
        return std::unexpected(PngWriteError{PngWriteStep::Exif, w.state.message});
    std::vector<uint8_t> grey_buffer;
    if (input.grey) grey_buffer.resize(size_t{input.width} * (input.drop_alpha ? 1 : 2));
    if (!write_image(w, input, grey_buffer.data()))
        return std::unexpected(PngWriteError{PngWriteStep::Image, w.state.message});
    return std::move(w.state.out);
}

}  // namespace morvane::imaging::encoders
