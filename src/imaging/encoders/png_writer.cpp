// The single-thread path is libpng's; the threaded one writes the same chunks itself around image
// data deflated in strips (see write_in_strips).
//
// libpng reports errors by longjmp: each setjmp sits in a small step function whose locals are
// trivially destructible, and the write structs are owned by a guard outside them. The header and
// the eXIf chunk are separate steps so a failing eXIf chunk can be told apart.
#include "imaging/encoders/png_writer.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "imaging/encoders/png_chunks.hpp"
#include "imaging/encoders/png_write_session.hpp"
#include "imaging/helpers/parallel_parts.hpp"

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

// Row y of the input with the patches that cross it laid over: assembled in `buffer` (one RGBA row)
// when any does, else the input row itself.
const uint8_t* input_row(const PngWriteInput& in, uint32_t y, uint8_t* buffer) {
    const size_t stride = size_t{in.width} * 4;
    const uint8_t* row = in.rgba.data() + size_t{y} * stride;
    bool copied = false;
    for (const PngPatch& p : in.patches) {
        if (y < p.y || y - p.y >= p.height) continue;
        if (!copied) {
            std::memcpy(buffer, row, stride);
            copied = true;
        }
        std::memcpy(buffer + size_t{p.x} * 4, p.rgba.data() + size_t{y - p.y} * p.width * 4, size_t{p.width} * 4);
    }
    return copied ? buffer : row;
}

bool patches_fit(const PngWriteInput& in) {
    for (const PngPatch& p : in.patches) {
        if (uint64_t{p.x} + p.width > in.width || uint64_t{p.y} + p.height > in.height ||
            p.rgba.size() < uint64_t{p.width} * p.height * 4)
            return false;
    }
    return true;
}

// `grey_buffer`, owned by the caller, holds one grey row (1 or 2 bytes a pixel) when in.grey.
bool write_image(Writer& w, const PngWriteInput& in, uint8_t* grey_buffer) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_info(w.png, w.info);  // nothing left to write before the image data
    // On write, the filler transform drops the fourth byte of each pixel.
    if (in.drop_alpha && !in.grey) png_set_filler(w.png, 0, PNG_FILLER_AFTER);
    std::vector<uint8_t> patched(in.patches.empty() ? 0 : size_t{in.width} * 4);
    for (uint32_t y = 0; y < in.height; ++y) {
        const uint8_t* row = input_row(in, y, patched.data());
        if (in.grey) {
            grey_row(row, in.width, !in.drop_alpha, grey_buffer);
            row = grey_buffer;
        }
        png_write_row(w.png, row);
    }
    png_write_end(w.png, nullptr);
    return true;
}

// --- The threaded writer ------------------------------------------------------------------------
//
// Strips of rows are filtered and deflated on their own threads as independent raw-deflate pieces:
// every piece but the last ends on a byte boundary (Z_SYNC_FLUSH), so the pieces join into one
// stream behind a zlib header, closed by the Adler-32 of all filtered rows combined from each
// strip's own. A strip's first row still filters against the row above it.

/// Rows a strip holds at least when the writer chooses the thread count: a strip's start costs a
/// thread and its fresh deflate window a little compression.
constexpr uint64_t kMinStripPixels = uint64_t{1} << 16;
/// The longest piece zlib takes in one call (its lengths are uInt).
constexpr size_t kZlibPiece = size_t{1} << 30;

struct StripLayout {
    uint32_t channels = 4;  ///< bytes a pixel in the file
    uint8_t colour_type = 6;
};

StripLayout layout_of(const PngWriteInput& in) {
    if (in.grey) return in.drop_alpha ? StripLayout{1, 0} : StripLayout{2, 4};
    return in.drop_alpha ? StripLayout{3, 2} : StripLayout{4, 6};
}

/// The strips the input is written in: 1 means the libpng writer.
size_t strip_count(const PngWriteInput& in) {
    if (in.height == 0 || in.width == 0) return 1;
    if (in.threads > 1) return std::min<size_t>(in.threads, in.height);
    if (in.threads == 1) return 1;
    const uint64_t min_rows = std::max<uint64_t>(1, kMinStripPixels / in.width);
    return size_t(std::clamp<uint64_t>(in.height / min_rows, 1, compute_threads()));
}

/// One file row from an input row: the pixels in the file's channels.
void file_row(const uint8_t* rgba, uint32_t width, uint32_t channels, uint8_t* out) {
    switch (channels) {
        case 1:
            for (uint32_t x = 0; x < width; ++x) out[x] = rgba[size_t{x} * 4];
            break;
        case 2:
            for (uint32_t x = 0; x < width; ++x) {
                out[size_t{x} * 2] = rgba[size_t{x} * 4];
                out[size_t{x} * 2 + 1] = rgba[size_t{x} * 4 + 3];
            }
            break;
        case 3:
            for (uint32_t x = 0; x < width; ++x) {
                out[size_t{x} * 3] = rgba[size_t{x} * 4];
                out[size_t{x} * 3 + 1] = rgba[size_t{x} * 4 + 1];
                out[size_t{x} * 3 + 2] = rgba[size_t{x} * 4 + 2];
            }
            break;
        default: std::memcpy(out, rgba, size_t{width} * 4);
    }
}

// Each filter in its own loop over unaliased rows, so the compiler vectorises it. The first pixel
// has no left neighbour (a = c = 0).
template <uint32_t Bpp>
void sub_row(const uint8_t* __restrict row, size_t n, uint8_t* __restrict out) {
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = row[i];
    for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(row[i] - row[i - Bpp]);
}

void up_row(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n, uint8_t* __restrict out) {
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - prior[i]);
}

template <uint32_t Bpp>
void average_row(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n, uint8_t* __restrict out) {
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = uint8_t(row[i] - (prior[i] >> 1));
    for (size_t i = Bpp; i < n; ++i) out[i] = uint8_t(row[i] - uint8_t((unsigned(row[i - Bpp]) + prior[i]) >> 1));
}

template <uint32_t Bpp>
void paeth_row(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n, uint8_t* __restrict out) {
    for (size_t i = 0; i < Bpp && i < n; ++i) out[i] = uint8_t(row[i] - prior[i]);  // Paeth picks b when a = c = 0
    for (size_t i = Bpp; i < n; ++i) {
        const int16_t a = row[i - Bpp], b = prior[i], c = prior[i - Bpp];
        const int16_t pa = int16_t(std::abs(b - c)), pb = int16_t(std::abs(a - c)), pc = int16_t(std::abs(a + b - 2 * c));
        const int16_t pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = uint8_t(row[i] - pred);
    }
}

/// The sum of the bytes' magnitudes, read as signed.
uint64_t magnitude(const uint8_t* __restrict bytes, size_t n) {
    uint64_t total = 0;
    // Blocks short enough for 32-bit lanes.
    for (size_t at = 0; at < n; at += size_t{1} << 20) {
        const size_t end = std::min(n, at + (size_t{1} << 20));
        uint32_t sum = 0;
        for (size_t i = at; i < end; ++i) sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
        total += sum;
    }
    return total;
}

/// The filter whose output has the least sum of absolute values (bytes read as signed), written
/// to out[0] (its type) and out[1..n]. `prior` is the row above, all zeros for the first row.
/// `scratch` holds 4 n bytes.
template <uint32_t Bpp>
void filter_row(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* scratch, uint8_t* out) {
    uint8_t* const f[5] = {nullptr, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    sub_row<Bpp>(row, n, f[1]);
    up_row(row, prior, n, f[2]);
    average_row<Bpp>(row, prior, n, f[3]);
    paeth_row<Bpp>(row, prior, n, f[4]);
    int best = 0;
    uint64_t best_sum = magnitude(row, n);
    for (int t = 1; t < 5; ++t)
        if (const uint64_t sum = magnitude(f[t], n); sum < best_sum) best = t, best_sum = sum;
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == 0 ? row : f[best], n);
}

using FilterFn = void (*)(const uint8_t*, const uint8_t*, size_t, uint8_t*, uint8_t*);

FilterFn filter_for(uint32_t channels) {
    switch (channels) {
        case 1: return filter_row<1>;
        case 2: return filter_row<2>;
        case 3: return filter_row<3>;
        default: return filter_row<4>;
    }
}

struct DeflateStream {
    z_stream z{};
    bool open = false;
    ~DeflateStream() {
        if (open) deflateEnd(&z);
    }
};

struct StripResult {
    std::vector<uint8_t> data;  ///< raw deflate
    uint32_t adler = 1;
    uint64_t filtered_bytes = 0;
    std::string error;          ///< zlib's text when it failed
};

/// Deflates `bytes` with `flush` into out[used..], growing `out` as needed; `out` is kept longer
/// than `used` so its tail is not cleared again for every row.
bool deflate_into(DeflateStream& d, std::span<const uint8_t> bytes, int flush, std::vector<uint8_t>& out, size_t& used,
                  std::string& error) {
    size_t at = 0;
    for (;;) {
        const size_t piece = std::min(bytes.size() - at, kZlibPiece);
        const bool last_piece = at + piece == bytes.size();
        d.z.next_in = const_cast<Bytef*>(bytes.data() + at);
        d.z.avail_in = uInt(piece);
        const int mode = last_piece ? flush : Z_NO_FLUSH;
        for (;;) {
            if (out.size() - used < 4096) out.resize(std::max<size_t>(out.size() * 2, 1 << 16));
            const size_t room = std::min(out.size() - used, kZlibPiece);
            d.z.next_out = out.data() + used;
            d.z.avail_out = uInt(room);
            const int rc = deflate(&d.z, mode);
            used += room - d.z.avail_out;
            if (rc == Z_STREAM_ERROR) {
                error = d.z.msg != nullptr ? d.z.msg : zError(rc);
                return false;
            }
            if (rc == Z_STREAM_END) return true;
            // Done with this input once it is taken and, for a flush, the output had room to spare.
            if (d.z.avail_in == 0 && d.z.avail_out != 0) break;
        }
        at += piece;
        if (last_piece) return true;
    }
}

/// Filters and deflates the rows [y0, y1) into `result`.
void write_strip(const PngWriteInput& in, const StripLayout& layout, uint32_t y0, uint32_t y1, bool last,
                 StripResult& result) {
    const size_t n = size_t{in.width} * layout.channels;
    const size_t stride = size_t{in.width} * 4;
    const bool direct = layout.channels == 4;  // the input rows are the file rows
    std::vector<uint8_t> rows(direct ? n : 2 * n), zero_row, scratch(4 * n), filtered(1 + n);
    uint8_t* converted[2] = {rows.data(), direct ? nullptr : rows.data() + n};
    // Patched rows alternate between two buffers: a direct row stays the next row's prior.
    std::vector<uint8_t> patched_rows(in.patches.empty() ? 0 : 2 * stride);
    uint8_t* patched[2] = {patched_rows.data(), in.patches.empty() ? nullptr : patched_rows.data() + stride};
    const uint8_t* prior = nullptr;
    if (y0 == 0) {
        zero_row.assign(n, 0);
        prior = zero_row.data();
    } else if (direct) {
        prior = input_row(in, y0 - 1, patched[1]);
    } else {
        file_row(input_row(in, y0 - 1, patched[1]), in.width, layout.channels, converted[1]);
        prior = converted[1];
    }
    DeflateStream d;
    // As libpng: filtered rows take Z_FILTERED; 32 KiB window, zlib's default memory.
    if (deflateInit2(&d.z, in.compression_level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        result.error = "zlib could not start: invalid compression level or out of memory";
        return;
    }
    d.open = true;
    result.data.resize(std::max<size_t>(1 << 16, (y1 - y0) * (n + 1) / 2));
    size_t used = 0;
    const FilterFn filter = filter_for(layout.channels);
    uLong adler = adler32(0L, Z_NULL, 0);
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = input_row(in, y, patched[(y - y0) % 2]);
        if (!direct) {
            uint8_t* target = converted[(y - y0) % 2];
            file_row(row, in.width, layout.channels, target);
            row = target;
        }
        filter(row, prior, n, scratch.data(), filtered.data());
        for (size_t at = 0; at < filtered.size(); at += kZlibPiece)
            adler = adler32(adler, filtered.data() + at, uInt(std::min(filtered.size() - at, kZlibPiece)));
        const int flush = y + 1 < y1 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!deflate_into(d, filtered, flush, result.data, used, result.error)) return;
        prior = row;
    }
    result.data.resize(used);
    result.adler = uint32_t(adler);
    result.filtered_bytes = uint64_t{y1 - y0} * (n + 1);
}

/// The zlib header for a 32 KiB window at `level`: FLEVEL as zlib sets it, FCHECK making the pair a
/// multiple of 31.
std::array<uint8_t, 2> zlib_header(int level) {
    const int effective = level == Z_DEFAULT_COMPRESSION ? 6 : level;
    const unsigned flevel = effective < 2 ? 0 : effective < 6 ? 1 : effective == 6 ? 2 : 3;
    const unsigned cmf = 0x78, flg = flevel << 6;
    return {uint8_t(cmf), uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31)};
}

std::expected<std::vector<uint8_t>, PngWriteError> write_in_strips(const PngWriteInput& in, size_t strips) {
    const auto image_error = [](std::string message) {
        return std::unexpected(PngWriteError{PngWriteStep::Image, std::move(message)});
    };
    // The checks libpng makes on the header and the chunks, and the buffer the rows are read from.
    if (in.width == 0 || in.height == 0) return image_error("Invalid image dimensions in IHDR");
    if (in.width > PNG_UINT_31_MAX || in.height > PNG_UINT_31_MAX) return image_error("Invalid image dimensions in IHDR");
    if (in.rgba.size() / 4 / in.width < in.height) return image_error("pixel buffer is shorter than the image");
    if (in.iccp.size() > kPngMaxChunk) return image_error("iCCP chunk too large");
    if (in.exif.size() > kPngMaxChunk)
        return std::unexpected(PngWriteError{PngWriteStep::Exif, "eXIf chunk too large"});
    if (in.compression_level < Z_DEFAULT_COMPRESSION || in.compression_level > Z_BEST_COMPRESSION)
        return image_error("invalid compression level " + std::to_string(in.compression_level));

    const StripLayout layout = layout_of(in);
    std::vector<StripResult> results(strips);
    const auto first_row = [&](size_t k) { return uint32_t(uint64_t{in.height} * k / strips); };
    // Each index is one strip, so every strip gets its own thread.
    run_in_parts(strips, strips, 1, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            write_strip(in, layout, first_row(k), first_row(k + 1), k + 1 == strips, results[k]);
    });
    for (const StripResult& r : results)
        if (!r.error.empty()) return image_error("zlib: " + r.error);

    uLong adler = results[0].adler;
    for (size_t k = 1; k < strips; ++k)
        adler = adler32_combine(adler, results[k].adler, z_off_t(results[k].filtered_bytes));
    const std::array<uint8_t, 2> header = zlib_header(in.compression_level);
    results[0].data.insert(results[0].data.begin(), header.begin(), header.end());
    put_be32(results.back().data, uint32_t(adler));

    size_t total = 8 + 25 + 12 + in.iccp.size() + 12 + in.exif.size();
    for (const StripResult& r : results) total += r.data.size() + 12 * (1 + r.data.size() / kPngMaxChunkData);
    std::vector<uint8_t> png(std::begin(kPngSignature), std::end(kPngSignature));
    png.reserve(total);
    put_png_chunk(png, "IHDR", png_ihdr_8bit(in.width, in.height, layout.colour_type));
    if (!in.iccp.empty()) put_png_chunk(png, "iCCP", in.iccp);
    if (!in.exif.empty()) put_png_chunk(png, "eXIf", in.exif);
    for (StripResult& r : results) {
        put_png_chunks(png, "IDAT", r.data);
        std::vector<uint8_t>().swap(r.data);  // the file holds it now
    }
    put_png_chunk(png, "IEND", {});
    return png;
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
    if (!patches_fit(input)) return std::unexpected(PngWriteError{PngWriteStep::Image, "a patch lies outside the image"});
    if (const size_t strips = strip_count(input); strips > 1 || input.threads > 1) {
        try {
            return write_in_strips(input, strips);
        } catch (const std::bad_alloc&) {
            return std::unexpected(PngWriteError{PngWriteStep::Image, "out of memory"});
        }
    }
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
