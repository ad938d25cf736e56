// libjpeg's errors longjmp out of its callbacks: every setjmp sits in a small function whose locals are
// trivially destructible, and the handles live outside it. A decode also turns libjpeg's warnings
// about damaged scan data into errors: left alone, libjpeg pads the picture with grey and goes on.
#include "imaging/codecs/jpeg_codec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/codecs/jpeg_errors.hpp"

#include "imaging/codecs/decode_limits.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/spare_plane.hpp"

namespace morvane::imaging::codecs {
namespace {

using exif::ByteSource;
using exif::MemorySource;


// Feeds libjpeg from a ByteSource through one 8 KiB buffer.
struct SourceReader {
    jpeg_source_mgr pub;
    ByteSource* source;
    uint64_t offset;
    JOCTET buffer[8192];
};

void reader_init(j_decompress_ptr) {}
boolean reader_fill(j_decompress_ptr cinfo) {
    auto* r = reinterpret_cast<SourceReader*>(cinfo->src);
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    const uint64_t size = r->source->size();
    const uint64_t avail = r->offset < size ? size - r->offset : 0;
    const size_t take = size_t(std::min<uint64_t>(avail, sizeof(r->buffer)));
    if (take == 0 || !r->source->read(r->offset, std::span<uint8_t>(r->buffer, take))) {
        // As libjpeg's own sources do: warn, then read as an end-of-image marker so libjpeg stops
        // cleanly. A decode refuses on the warning; a header read fails on the marker it meets.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        r->pub.next_input_byte = eoi;
        r->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    r->offset += take;
    r->pub.next_input_byte = r->buffer;
    r->pub.bytes_in_buffer = take;
    return TRUE;
}
void reader_skip(j_decompress_ptr cinfo, long count) {
    auto* r = reinterpret_cast<SourceReader*>(cinfo->src);
    if (count <= 0) return;
    const size_t n = size_t(count);
    if (n <= r->pub.bytes_in_buffer) {
        r->pub.next_input_byte += n;
        r->pub.bytes_in_buffer -= n;
        return;
    }
    r->offset += n - r->pub.bytes_in_buffer;
    r->pub.bytes_in_buffer = 0;
}
void reader_term(j_decompress_ptr) {}

// libjpeg's corrupt-data warnings that mean scan data is missing or damaged: past any of them the
// picture holds grey or smeared blocks. The others leave the pixels whole and stay warnings, among
// them the extraneous bytes before a marker that many cameras write.
constexpr int kDamagedScanWarnings[] = {
    JWRN_JPEG_EOF,           // the file ends before its end-of-image marker
    JWRN_HIT_MARKER,         // a marker where entropy-coded data should continue
    JWRN_HUFF_BAD_CODE,      // a Huffman code that no table holds
    JWRN_ARITH_BAD_CODE,     // the same for arithmetic coding
    JWRN_MUST_RESYNC,        // a restart marker missing or out of order
    JWRN_NOT_SEQUENTIAL,     // a sequential file's scan claims progressive parameters
    JWRN_BOGUS_PROGRESSION,  // a progressive scan refines coefficients no earlier scan sent
};

// emit_message for a decode. Warnings arrive with msg_level -1, trace messages with 0 and up; a
// damaged-scan warning goes to error_exit, which formats its text and jumps to the waiting setjmp.
// The frames that jump leaves (libjpeg's, reader_fill, this one) hold only trivially destructible locals.
void refuse_damaged_scan(j_common_ptr cinfo, int msg_level) {
    if (msg_level >= 0) return;
    if (std::ranges::find(kDamagedScanWarnings, cinfo->err->msg_code) != std::end(kDamagedScanWarnings))
        (*cinfo->err->error_exit)(cinfo);
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    SourceReader reader{};
    Decompressor() {
        cinfo.err = install_jpeg_errors(err);
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = long(kDecoderAllocationLimit);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    void use_source(ByteSource& source) {
        reader.pub = {nullptr, 0, reader_init, reader_fill, reader_skip, jpeg_resync_to_restart, reader_term};
        reader.source = &source;
        reader.offset = 0;
        cinfo.src = &reader.pub;
    }
    // For every decode, from its first marker on; a header read alone keeps libjpeg's warnings quiet.
    void refuse_damaged_scans() { err.mgr.emit_message = refuse_damaged_scan; }
};

bool read_header(Decompressor& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

// Bytes libjpeg will hold besides our output: whole-image coefficient arrays for progressive and
// multi-scan files (a header can claim 65535 x 65535 while the RGBA check sees far less).
uint64_t decoder_working_bytes(const jpeg_decompress_struct& c) {
    if (!c.progressive_mode && !c.buffered_image && c.comps_in_scan >= c.num_components) return 0;
    uint64_t total = 0;
    for (int i = 0; i < c.num_components; ++i)
        total += uint64_t(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks * sizeof(JBLOCK);
    return total;
}

bool decode_rows(Decompressor& d, uint8_t* out, size_t row_bytes, bool cmyk) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    const uint32_t w = d.cinfo.output_width;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        uint8_t* row = out + size_t(d.cinfo.output_scanline) * row_bytes;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&d.cinfo, rows, 1);
        if (cmyk) {
            // CMYK samples arrive 4 to a pixel in the same buffer; convert in place left to right.
            const bool inverted = d.cinfo.saw_Adobe_marker;
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = row + size_t(x) * 4;
                const unsigned c = inverted ? p[0] : 255 - p[0], m = inverted ? p[1] : 255 - p[1];
                const unsigned y = inverted ? p[2] : 255 - p[2], k = inverted ? p[3] : 255 - p[3];
                p[0] = uint8_t((c * k + 127) / 255);
                p[1] = uint8_t((m * k + 127) / 255);
                p[2] = uint8_t((y * k + 127) / 255);
                p[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

std::string failure(const Decompressor& d) { return d.err.message; }

// Sets the strongest reduction whose output still covers min_w x min_h (1/1 when none does); the
// output colour space must already be chosen. jpeg_start_decompress later computes the same sizes
// from the same settings, so the buffer allocated for them fits.
bool choose_scale(Decompressor& d, uint32_t min_w, uint32_t min_h) {
    if (setjmp(d.err.jump)) return false;
    static constexpr unsigned kDenominators[] = {8, 4, 2, 1};
    for (const unsigned denominator : kDenominators) {
        d.cinfo.scale_num = 1;
        d.cinfo.scale_denom = denominator;
        jpeg_calc_output_dimensions(&d.cinfo);
        if (d.cinfo.output_width >= min_w && d.cinfo.output_height >= min_h) break;
    }
    return true;
}

}  // namespace

std::expected<JpegHeaderInfo, std::string> jpeg_read_header(ByteSource& source) {
    Decompressor d;
    d.use_source(source);
    if (!read_header(d)) return std::unexpected(failure(d));
    return JpegHeaderInfo{d.cinfo.image_width, d.cinfo.image_height, d.cinfo.num_components};
}

std::expected<JpegHeaderInfo, std::string> jpeg_read_header(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    return jpeg_read_header(source);
}

std::expected<RgbaImage, std::string> jpeg_decode_rgba(std::span<const uint8_t> bytes) {
    Decompressor d;
    MemorySource source(bytes);
    d.refuse_damaged_scans();
    d.use_source(source);
    if (!read_header(d)) return std::unexpected(failure(d));
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    const uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
    const uint64_t needed = RgbaImage::byte_size(w, h) + decoder_working_bytes(d.cinfo);
    if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));
    RgbaImage image{w, h, {}};
    resize_huge(image.pixels, RgbaImage::byte_size(w, h));
    if (!decode_rows(d, image.pixels.data(), size_t(w) * 4, cmyk)) return std::unexpected(failure(d));
    return image;
}

std::expected<RgbImage, std::string> jpeg_decode_rgb(std::span<const uint8_t> bytes) {
    Decompressor d;
    MemorySource source(bytes);
    d.refuse_damaged_scans();
    d.use_source(source);
    if (!read_header(d)) return std::unexpected(failure(d));
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
        return std::unexpected(std::string("a CMYK JPEG is decoded to RGBA only"));
    d.cinfo.out_color_space = JCS_RGB;
    const uint32_t w = d.cinfo.image_width, h = d.cinfo.image_height;
    // The RGBA decode's limit: a file is refused alike whichever plane it is decoded to.
    const uint64_t needed = RgbaImage::byte_size(w, h) + decoder_working_bytes(d.cinfo);
    if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));
    RgbImage image{w, h, take_plane(size_t(RgbImage::byte_size(w, h)))};
    if (!decode_rows(d, image.pixels.data(), size_t(w) * 3, false)) {
        give_back_plane(std::move(image.pixels));
        return std::unexpected(failure(d));
    }
    return image;
}

std::expected<RgbaImage, std::string> jpeg_decode_rgba_scaled(std::span<const uint8_t> bytes, uint32_t min_width,
                                                              uint32_t min_height) {
    Decompressor d;
    MemorySource source(bytes);
    d.refuse_damaged_scans();
    d.use_source(source);
    if (!read_header(d)) return std::unexpected(failure(d));
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!choose_scale(d, min_width, min_height)) return std::unexpected(failure(d));
    const uint32_t w = d.cinfo.output_width, h = d.cinfo.output_height;
    // The coefficient arrays of a progressive file keep their full size whatever the scale.
    const uint64_t needed = RgbaImage::byte_size(w, h) + decoder_working_bytes(d.cinfo);
    if (needed > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(needed));
    RgbaImage image{w, h, {}};
    resize_huge(image.pixels, RgbaImage::byte_size(w, h));
    if (!decode_rows(d, image.pixels.data(), size_t(w) * 4, cmyk)) return std::unexpected(failure(d));
    return image;
}

}  // namespace morvane::imaging::codecs
