// libjpeg reports errors by longjmp from its error handler: the one setjmp sits in compress_all,
// whose locals are trivially destructible, and the compressor and output buffer are owned outside it.
#include "imaging/encoders/jpeg_writer.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "imaging/codecs/jpeg_errors.hpp"

namespace morvane::imaging::encoders {
namespace {


// Rows handed to libjpeg per call: enough to amortise the call, small enough to stay in cache.
constexpr uint32_t kRowsPerCall = 16;

struct Compressor {
    jpeg_compress_struct cinfo{};
    codecs::JpegErrorManager err{};
    unsigned char* out = nullptr;  // malloc'd by jpeg_mem_dest, ours to free
    unsigned long out_size = 0;

    Compressor() {
        cinfo.err = codecs::install_jpeg_errors(err);
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

bool compress_all(Compressor& c, const uint8_t* rgb, uint32_t width, uint32_t height, int quality,
                  const JpegMarker* markers, size_t marker_count) {
    if (setjmp(c.err.jump)) return false;
    jpeg_compress_struct* cinfo = &c.cinfo;
    jpeg_mem_dest(cinfo, &c.out, &c.out_size);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, FALSE);
    cinfo->optimize_coding = TRUE;
    // libjpeg-turbo has no scan optimiser; its standard progressive script is the nearest equivalent.
    jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    for (size_t i = 0; i < marker_count; ++i)
        jpeg_write_marker(cinfo, markers[i].code, markers[i].data.data(),
                          static_cast<unsigned int>(markers[i].data.size()));

    const size_t stride = size_t{width} * 3;
    JSAMPROW rows[kRowsPerCall];
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint32_t y = cinfo->next_scanline;
        const uint32_t n = std::min(kRowsPerCall, height - y);
        // libjpeg's row type is non-const; it only reads input rows.
        for (uint32_t i = 0; i < n; ++i) rows[i] = const_cast<uint8_t*>(rgb + (size_t{y} + i) * stride);
        jpeg_write_scanlines(cinfo, rows, n);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                                   uint32_t height, int quality,
                                                                   std::span<const JpegMarker> markers) {
    Compressor c;
    if (!compress_all(c, rgb.data(), width, height, quality, markers.data(), markers.size()))
        return std::unexpected(std::string(c.err.message));
    return std::vector<uint8_t>(c.out, c.out + c.out_size);
}

}  // namespace morvane::imaging::encoders
