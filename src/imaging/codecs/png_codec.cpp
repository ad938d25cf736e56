// libpng calls. libpng's errors longjmp: setjmp stays in small functions with trivially destructible
// locals, the read/info structs are owned by a guard outside them.
#include "imaging/codecs/png_codec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <zlib.h>

#include "imaging/codecs/decode_limits.hpp"
#include "imaging/codecs/png_fast_rows.hpp"
#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging::codecs {
namespace {

using exif::ByteSource;
using exif::MemorySource;

struct ReadState {
    ByteSource* source = nullptr;
    uint64_t offset = 0;
    uint8_t buffer[8192];
    size_t buffer_start = 0, buffer_end = 0;
    uint64_t allocated = 0;       // bytes libpng holds now
    uint64_t limit = 0;
    char message[256] = {};
    uint64_t chunk_start = 0;     // file offset of the chunk libpng is in
    uint32_t rows = 0;            // the image height while the rows are read, else 0
    bool rows_complete = false;   // the decode ended because every row had been read
};

void on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "unknown error");
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

bool every_row_read(png_structp png, uint32_t rows) {
    // Interlaced images end after their seventh pass, the others after their last row.
    return png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= rows;
}

// libpng would go on inflating whatever the image data holds after the last row, warning about it
// at the end (a few bytes compress to gigabytes of zeros), or fail when that data never ends. The
// rows are the picture: its decode ends at libpng's first read after them, once the chunk the rows
// ended in has passed the CRC check libpng would have made. Locals are trivially destructible, as
// png_error longjmps.
[[noreturn]] void end_after_rows(png_structp png, ReadState* st) {
    uint8_t piece[8192];
    if (!st->source->read(st->chunk_start, std::span<uint8_t>(piece, 8))) png_error(png, "unexpected end of file");
    const uint32_t length = uint32_t(piece[0]) << 24 | uint32_t(piece[1]) << 16 | uint32_t(piece[2]) << 8 | piece[3];
    uLong crc = crc32(0L, piece + 4, 4);
    for (uint64_t at = st->chunk_start + 8, end = at + length; at < end;) {
        const size_t take = size_t(std::min<uint64_t>(end - at, sizeof piece));
        if (!st->source->read(at, std::span<uint8_t>(piece, take))) png_error(png, "unexpected end of file");
        crc = crc32(crc, piece, uInt(take));
        at += take;
    }
    if (!st->source->read(st->chunk_start + 8 + length, std::span<uint8_t>(piece, 4)))
        png_error(png, "unexpected end of file");
    const uint32_t stored = uint32_t(piece[0]) << 24 | uint32_t(piece[1]) << 16 | uint32_t(piece[2]) << 8 | piece[3];
    if (stored != crc) png_chunk_error(png, "CRC error");  // libpng's own text for it
    st->rows_complete = true;
    png_error(png, "every row read");
}

// Sequential reads through an 8 KiB buffer, so the file probe touches little more than the header.
void on_read(png_structp png, png_bytep out, png_size_t len) {
    auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
    if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR)
        st->chunk_start = st->offset - (st->buffer_end - st->buffer_start);
    else if (st->rows != 0 && every_row_read(png, st->rows))
        end_after_rows(png, st);
    while (len > 0) {
        if (st->buffer_start == st->buffer_end) {
            const uint64_t size = st->source->size();
            const uint64_t avail = st->offset < size ? size - st->offset : 0;
            const size_t take = size_t(std::min<uint64_t>(avail, sizeof st->buffer));
            if (take == 0 || !st->source->read(st->offset, std::span<uint8_t>(st->buffer, take)))
                png_error(png, "unexpected end of file");
            st->offset += take;
            st->buffer_start = 0, st->buffer_end = take;
        }
        const size_t n = std::min(len, st->buffer_end - st->buffer_start);
        std::memcpy(out, st->buffer + st->buffer_start, n);
        st->buffer_start += n, out += n, len -= n;
    }
}

// Every allocation libpng makes is counted against the decode's budget. The size is kept in a
// 16-byte prefix so frees can be subtracted.
png_voidp on_malloc(png_structp png, png_alloc_size_t size) {
    auto* st = static_cast<ReadState*>(png_get_mem_ptr(png));
    if (st && st->allocated + size > st->limit) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size + 16));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    if (st) st->allocated += size;
    return block + 16;
}
void on_free(png_structp png, png_voidp ptr) {
    if (!ptr) return;
    auto* block = static_cast<uint8_t*>(ptr) - 16;
    png_alloc_size_t size;
    std::memcpy(&size, block, sizeof size);
    if (auto* st = static_cast<ReadState*>(png_get_mem_ptr(png))) st->allocated -= std::min<uint64_t>(size, st->allocated);
    std::free(block);
}

struct Reader {
    ReadState state;
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit Reader(ByteSource& source, uint64_t limit) {
        state.source = &source;
        state.limit = limit;
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning, &state, on_malloc, on_free);
        if (png) info = png_create_info_struct(png);
        if (png && info) {
            png_set_read_fn(png, &state, on_read);
            // Our own size checks decide; libpng's default cap of 1,000,000 pixels a side would not.
            png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
            png_set_chunk_malloc_max(png, kPngHeaderChunkLimit);
            png_set_chunk_cache_max(png, 0);
            png_set_compression_buffer_size(png, kPngIdatReadSize);  // the fast path's pieces too
        }
    }
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool ok() const { return png && info; }
};

bool read_info(Reader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_info(r.png, r.info);
    return true;
}

PngHeaderInfo header_of(Reader& r) {
    PngHeaderInfo h;
    h.width = png_get_image_width(r.png, r.info);
    h.height = png_get_image_height(r.png, r.info);
    h.bit_depth = png_get_bit_depth(r.png, r.info);
    h.color_type = png_get_color_type(r.png, r.info);
    h.has_trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &length) && profile && length > 0)
        h.icc.emplace(profile, profile + length);
    return h;
}

// Expands to 8-bit RGBA in place of whatever the file stores.
bool set_rgba_transforms(Reader& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    const int colour = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    if (depth == 16) png_set_scale_16(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

bool read_rows(Reader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    return true;
}

std::expected<PngHeaderInfo, std::string> read_header_from(ByteSource& source) {
    Reader r(source, kPngHeaderChunkLimit);
    if (!r.ok()) return std::unexpected(std::string("cannot create PNG reader"));
    if (!read_info(r)) return std::unexpected(std::string(r.state.message));
    return header_of(r);
}

}  // namespace

std::expected<PngHeaderInfo, std::string> png_read_header(ByteSource& source) { return read_header_from(source); }

std::expected<PngHeaderInfo, std::string> png_read_header(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    return read_header_from(source);
}

std::expected<RgbaImage, std::string> png_decode_rgba(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    Reader r(source, kDecoderAllocationLimit);
    if (!r.ok()) return std::unexpected(std::string("cannot create PNG reader"));
    if (!read_info(r)) return std::unexpected(std::string(r.state.message));
    const uint32_t w = png_get_image_width(r.png, r.info), h = png_get_image_height(r.png, r.info);
    // Our output buffer counts against the same budget as libpng's own allocations.
    const uint64_t out_bytes = RgbaImage::byte_size(w, h);
    const uint64_t row_pointers = uint64_t{h} * sizeof(png_bytep);
    if (out_bytes + row_pointers + r.state.allocated > kDecoderAllocationLimit)
        return std::unexpected(memory_limit_message(out_bytes + row_pointers + r.state.allocated));
    if (auto common = png_decode_common_rgba(bytes)) return std::move(*common);
    r.state.limit = kDecoderAllocationLimit - out_bytes - row_pointers;
    if (!set_rgba_transforms(r)) return std::unexpected(std::string(r.state.message));
    if (png_get_rowbytes(r.png, r.info) != size_t(w) * 4) return std::unexpected(std::string("unexpected PNG row layout"));
    RgbaImage image{w, h, std::vector<uint8_t>(out_bytes)};
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = image.pixels.data() + size_t(y) * w * 4;
    r.state.rows = h;
    if (!read_rows(r, rows.data()) && !r.state.rows_complete) return std::unexpected(std::string(r.state.message));
    return image;
}

}  // namespace morvane::imaging::codecs
