// libtiff over memory or a byte source. Each handle gets its own error handler through the open
// options, so concurrent loads never share a message buffer.
#include "imaging/codecs/tiff_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "imaging/codecs/decode_limits.hpp"
#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging::codecs {
namespace {

using exif::ByteSource;
using exif::MemorySource;

// One stream backs one open handle: libtiff gets its address as the client handle and also as the
// error handler's user data, so it has to stay at a fixed address until the handle is closed.
struct Stream {
    ByteSource* source = nullptr;
    const uint8_t* base = nullptr;   // set when the bytes are in memory, for libtiff's mapping
    uint64_t pos = 0;
    std::string error;               // first error libtiff reported
};

// Reads may come back short: with 100 bytes in the source and pos at 90, a request for 32 returns
// 10 and leaves pos at 100. At or past the end the result is 0, and a failed source read gives -1
// with pos unmoved.
tmsize_t on_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Stream*>(h);
    const uint64_t size = s->source->size();
    if (n <= 0 || s->pos >= size) return 0;
    const uint64_t take = std::min<uint64_t>(uint64_t(n), size - s->pos);
    if (!s->source->read(s->pos, std::span<uint8_t>(static_cast<uint8_t*>(buf), size_t(take)))) return -1;
    s->pos += take;
    return tmsize_t(take);
}
// Handles opened over a Stream are read only, so a write is answered with failure.
tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t on_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Stream*>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->source->size() : 0;
    // The offset is unsigned, so a backward seek arrives as a huge number and relies on 64-bit
    // wraparound: base 100 plus the wrapped form of -10 gives 90. A position beyond the end is
    // accepted here and makes the next on_read return 0.
    s->pos = base + off;
    return s->pos;
}
// Closing the handle releases nothing here, because the source belongs to the caller and the
// stream to Opened or to the encoder's stack.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<Stream*>(h)->source->size(); }
int on_map(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Stream*>(h);
    // Returning 0 tells libtiff there is no mapping, and it falls back to on_read and on_seek.
    if (!s->base) return 0;
    *base = const_cast<uint8_t*>(s->base);
    *size = s->source->size();
    return 1;
}
// The mapping was the caller's own buffer, so there is nothing to release.
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Stream*>(user);
    // Later messages are dropped because they tend to be consequences of the first one. Text
    // longer than 511 characters is cut by vsnprintf, and the module name is left out.
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = buf;
        (void)module;
    }
    return 1;  // handled: libtiff prints nothing
}
// Warnings are swallowed and leave no trace in the error text. The user pointer is not touched,
// which lets the encoder share this handler although it passes an OutStream.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Member order matters: members are destroyed in reverse, so the handle closes first, while the
// stream its callbacks use still exists. Holding the stream by pointer keeps its address the same
// when an Opened is moved.
struct Opened {
    std::unique_ptr<Stream> stream;
    TiffHandle tif;
};

// Opens the first directory for reading. The source, and the memory at base when given, must
// outlive the result. The stream comes back even when tif is null, since it then holds the reason
// the open failed, which error_of turns into the caller's message.
Opened open_tiff(ByteSource& source, const uint8_t* base) {
    Opened o{std::make_unique<Stream>(), nullptr};
    o.stream->source = &source;
    o.stream->base = base;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    // This caps each single allocation libtiff makes, not their sum, so the decoders check the
    // size of their own output buffers separately.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(kDecoderAllocationLimit));
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, o.stream.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, o.stream.get());
    // "rm": read only, and no memory mapping unless the bytes are already in memory.
    o.tif.reset(TIFFClientOpenExt("image", base ? "r" : "rm", o.stream.get(), on_read, on_write, on_seek, on_close,
                                  on_size, on_map, on_unmap, opts.get()));
    return o;
}

std::string error_of(const Opened& o, const char* fallback) {
    return o.stream->error.empty() ? std::string(fallback) : o.stream->error;
}

// Derives the colour kind from the photometric tag and the number of samples. Only the photometric
// tag has to be present; the other fields fall back to TIFF's defaults, such as one sample of one
// bit. Counts without a kind of their own become MultiBand: RGB with 3 samples is Rgb, with 4
// Rgba, with 5 MultiBand.
std::expected<TiffColourType, std::string> colour_type_of(TIFF* tif) {
    uint16_t photometric = 0, spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, inkset = INKSET_CMYK;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return std::unexpected(std::string("missing photometric interpretation"));
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    using K = TiffColourKind;
    TiffColourType t{K::MultiBand, bits, format};
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: t.kind = spp == 1 ? K::Grey : spp == 2 ? K::GreyAlpha : K::MultiBand; break;
        case PHOTOMETRIC_RGB: t.kind = spp == 3 ? K::Rgb : spp == 4 ? K::Rgba : K::MultiBand; break;
        case PHOTOMETRIC_SEPARATED:
            // Four or five separated samples count as CMYK only under the CMYK ink set; with other
            // inks the channels have no known meaning and are treated as plain bands.
            t.kind = inkset != INKSET_CMYK ? K::MultiBand : spp == 4 ? K::Cmyk : spp == 5 ? K::CmykAlpha : K::MultiBand;
            break;
        case PHOTOMETRIC_PALETTE: t.kind = K::Palette; break;
        case PHOTOMETRIC_YCBCR: t.kind = K::YCbCr; break;
        default: return std::unexpected("unsupported photometric interpretation " + std::to_string(photometric));
    }
    // MultiBand reports 8 bits whatever the file stores, while the sample format stays as read.
    if (t.kind == K::MultiBand) t.bits = 8;
    return t;
}

uint8_t header_bit_depth(const TiffColourType& t) {
    if (t.kind == TiffColourKind::MultiBand || t.kind == TiffColourKind::YCbCr) return 8;
    // The clamp comes before the narrowing to one byte; without it a depth of 256 would turn into
    // 0.
    return uint8_t(std::min<uint16_t>(t.bits, 255));
}

// Collects the header from the first directory, then counts pages. Only a failed open or missing
// dimensions make it fail.
std::expected<TiffHeaderInfo, std::string> read_header(ByteSource& source, const uint8_t* base) {
    Opened o = open_tiff(source, base);
    if (!o.tif) return std::unexpected(error_of(o, "not a TIFF file"));
    TIFF* tif = o.tif.get();
    TiffHeaderInfo h;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height))
        return std::unexpected(error_of(o, "missing image dimensions"));
    // An unsupported or missing photometric tag is not an error at this point: depth, alpha and
    // greyscale keep their defaults, and the header is still returned.
    if (auto t = colour_type_of(tif)) {
        h.bit_depth = header_bit_depth(*t);
        h.has_alpha = t->has_alpha();
        h.greyscale = t->kind == TiffColourKind::Grey || t->kind == TiffColourKind::GreyAlpha;
    }
    // Values outside 1 to 8 are ignored, leaving the header's default orientation.
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        h.orientation = orientation;
    // Counting has to come last, because TIFFReadDirectory moves the handle to the next directory
    // and every later tag lookup would describe another page. The count starts at 1 for the
    // directory already open and stops at the cap or at the first directory that cannot be read.
    h.pages = 1;
    while (h.pages < kMaxTiffPages && TIFFReadDirectory(tif)) ++h.pages;
    return h;
}

// A tile or strip that the file does not hold is damage, as a cut-off JPEG scan is: libtiff would
// leave its stretch of the picture empty and go on, after allocating the whole picture (a file of
// a few hundred bytes can claim 10000 x 10000 pixels in 1600 tiles and hold one). Checked on the
// offsets and byte counts alone, before anything is decoded.
std::optional<std::string> missing_piece(TIFF* tif, uint64_t file_size) {
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // The walk covers the current directory and returns at the first bad piece, numbered from 1 in
    // the message.
    for (uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &failed);
        const bool missing = failed != 0 || bytes == 0;
        // Subtracting instead of adding offset and bytes avoids overflow with hostile values, and
        // the first comparison keeps the subtraction from wrapping. In a 1000-byte file, offset
        // 900 with 100 bytes passes and with 101 bytes lies beyond the end.
        if (!missing && offset <= file_size && bytes <= file_size - offset) continue;
        return "corrupt TIFF data: " + std::string(tiled ? "tile " : "strip ") + std::to_string(uint64_t{i} + 1) +
               " of " + std::to_string(count) + (missing ? " is missing" : " lies beyond the end of the file");
    }
    return std::nullopt;
}

// libtiff's RGBA reader premultiplies unassociated alpha for RGB data (not for grey, whose alpha it
// copies as stored).
bool rgba_reader_premultiplies(TIFF* tif) {
    uint16_t photometric = 0, count = 0;
    uint16_t* info = nullptr;
    // The count is tested before info[0] is read, as the array is only meaningful when at least
    // one extra sample is declared. Associated alpha gives false, so those pixels are not divided
    // later.
    return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_RGB &&
           TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &info) && count >= 1 && info[0] == EXTRASAMPLE_UNASSALPHA;
}

}  // namespace

// Without a base pointer libtiff cannot map the input, so it pulls only the parts it asks for
// through on_read.
std::expected<TiffHeaderInfo, std::string> tiff_read_header(ByteSource& source) { return read_header(source, nullptr); }

std::expected<TiffHeaderInfo, std::string> tiff_read_header(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    return read_header(source, bytes.data());
}

// Gives nothing both when the file cannot be opened and when it has no profile or an empty one;
// the two cases are not told apart.
std::optional<std::vector<uint8_t>> tiff_read_icc(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    Opened o = open_tiff(source, bytes.data());
    if (!o.tif) return std::nullopt;
    uint32_t length = 0;
    void* data = nullptr;
    if (!TIFFGetField(o.tif.get(), TIFFTAG_ICCPROFILE, &length, &data) || !data || length == 0) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(data);
    // The profile is copied because data points into memory owned by the handle, which closes on
    // return.
    return std::vector<uint8_t>(p, p + length);
}

// The failure carries the step that went wrong, so a caller can tell an unreadable file from an
// unsupported colour type.
std::expected<TiffColourType, TiffFailure> tiff_read_colour_type(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    Opened o = open_tiff(source, bytes.data());
    if (!o.tif) return std::unexpected(TiffFailure{TiffStep::Open, error_of(o, "not a TIFF file")});
    auto t = colour_type_of(o.tif.get());
    if (!t) return std::unexpected(TiffFailure{TiffStep::ColourType, t.error()});
    return *t;
}

// Reads the raw ink samples scanline by scanline, without colour conversion, and reduces them to
// four 8-bit values per pixel. Samples beyond the fourth are dropped.
std::expected<CmykSamples, TiffFailure> tiff_read_cmyk8(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    Opened o = open_tiff(source, bytes.data());
    if (!o.tif) return std::unexpected(TiffFailure{TiffStep::Open, error_of(o, "not a TIFF file")});
    TIFF* tif = o.tif.get();
    auto fail = [&](std::string m) { return std::unexpected(TiffFailure{TiffStep::Samples, std::move(m)}); };
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, spp = 4;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if ((bits != 8 && bits != 16) || (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID))
        return fail(kUnsupportedCmykSampleFormat);
    const uint64_t out_bytes = uint64_t{w} * h * 4;
    if (out_bytes > kDecoderAllocationLimit) return fail(memory_limit_message(out_bytes));
    // The loop below reads whole interleaved rows: tiles cannot be read as scanlines, and separate
    // planes would need one pass per ink.
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG) return fail("unsupported CMYK TIFF layout");
    // Done before the output is allocated, so a tiny file claiming a large picture is refused
    // cheaply.
    if (auto missing = missing_piece(tif, bytes.size())) return fail(std::move(*missing));
    CmykSamples out{w, h, std::vector<uint8_t>(out_bytes)};
    const tmsize_t line = TIFFScanlineSize(tif);
    // The row must hold what the tags promise: 100 pixels of 4 samples at 16 bits need 800 bytes.
    // A shorter scanline is refused before any indexing into it.
    if (line <= 0 || uint64_t(line) < uint64_t{w} * spp * (bits / 8)) return fail(error_of(o, "invalid scanline size"));
    std::vector<uint8_t> row(static_cast<size_t>(line));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return fail(error_of(o, "cannot read scanline"));
        uint8_t* dst = out.samples.data() + uint64_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // Stepping by spp skips extra samples: with 5 per pixel, pixel 2 starts at sample
                // 10 and sample 14 is left out.
                const size_t i = size_t(x) * spp + c;
                uint8_t v;
                if (bits == 8) {
                    v = row[i];
                } else {
                    uint16_t s;
                    std::memcpy(&s, row.data() + i * 2, 2);  // libtiff delivers host byte order
                    // Keeps the high byte without rounding, so 0x80FF becomes 0x80.
                    v = uint8_t(s >> 8);
                }
                dst[size_t(x) * 4 + c] = v;
            }
    }
    return out;
}

// Lets libtiff's RGBA reader do the colour conversion. Errors from the setup calls arrive in emsg,
// those from the pixel reading in the stream's error text.
std::expected<RgbaImage, std::string> tiff_decode_rgba(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    Opened o = open_tiff(source, bytes.data());
    if (!o.tif) return std::unexpected(error_of(o, "not a TIFF file"));
    TIFF* tif = o.tif.get();
    char emsg[1024] = {};
    TIFFRGBAImage img;
    // Stop at the first tile or strip that cannot be read rather than leave it empty: a damaged
    // file is refused, as a damaged JPEG is.
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg)) return std::unexpected(std::string(emsg));
    // Declared after the opened handle, so the RGBA state is released before the TIFF is closed,
    // on every return from here on.
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    const uint32_t w = img.width, h = img.height;
    const uint64_t out_bytes = RgbaImage::byte_size(w, h);
    // The size limit and the missing-piece check both precede the allocation of the pixels.
    if (out_bytes > kDecoderAllocationLimit) return std::unexpected(memory_limit_message(out_bytes));
    if (auto missing = missing_piece(tif, bytes.size())) return std::unexpected(std::move(*missing));
    // Rows exactly as stored: the loader applies the orientation tag itself, once.
    img.req_orientation = img.orientation;
    RgbaImage image{w, h, std::vector<uint8_t>(out_bytes)};
    if (!TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(image.pixels.data()), w, h))
        return std::unexpected(error_of(o, "cannot read image data"));
    // The raster holds ABGR words, which are R, G, B, A bytes on a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    // Undo the premultiplication so every loader output has straight alpha.
    if (rgba_reader_premultiplies(tif)) {
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            const unsigned a = image.pixels[i + 3];
            // Alpha 0 would divide by zero and its colour is already lost; alpha 255 was not
            // changed by premultiplying. Otherwise half of alpha is added for rounding: a stored
            // 64 at alpha 128 gives (16320 + 64) / 128 = 128. The clamp keeps a colour larger than
            // its alpha from wrapping.
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c)
                image.pixels[i + c] = uint8_t(std::min(255u, (image.pixels[i + c] * 255u + a / 2) / a));
        }
    }
    return image;
}

namespace {

// The writer's growing buffer; libtiff seeks back to patch offsets, so writes may land anywhere.
struct OutStream {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    std::string error;
};

// Hands back bytes already written, with the same short-read rule as on_read.
tmsize_t out_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<OutStream*>(h);
    if (n <= 0 || s->pos >= s->bytes.size()) return 0;
    const uint64_t take = std::min<uint64_t>(uint64_t(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, size_t(take));
    s->pos += take;
    return tmsize_t(take);
}
// Writes at pos and grows the buffer only when the write ends beyond it, so patching an earlier
// offset leaves the size alone. After a seek past the end the gap is zero-filled: 8 bytes at
// position 120 of a 100-byte buffer give 128 bytes, with 100 to 119 zero.
tmsize_t out_write(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<OutStream*>(h);
    if (n < 0) return -1;
    const uint64_t end = s->pos + uint64_t(n);
    // resize would throw length_error above this size, which the handler below does not catch.
    if (end > s->bytes.max_size()) return -1;
    try {
        if (end > s->bytes.size()) s->bytes.resize(size_t(end));
    } catch (const std::bad_alloc&) {
        // The exception must not travel through libtiff's C frames, so it becomes a failed write,
        // with pos unchanged.
        return -1;
    }
    if (n > 0) std::memcpy(s->bytes.data() + s->pos, buf, size_t(n));
    s->pos = end;
    return n;
}
toff_t out_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<OutStream*>(h);
    const uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
    // Backward seeks depend on the same unsigned wraparound as in on_seek.
    s->pos = base + off;
    return s->pos;
}
toff_t out_size(thandle_t h) { return static_cast<OutStream*>(h)->bytes.size(); }
int out_map(thandle_t, void**, toff_t*) { return 0; }
int out_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<OutStream*>(user);
    if (s->error.empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        s->error = buf;
    }
    return 1;
}

constexpr int kDeflateLevel = 6;
// Target size of a strip before compression.
constexpr uint64_t kStripBytes = 64 * 1024;
constexpr uint16_t kIccTag = 34675;

}  // namespace

// Encodes straight-alpha RGBA as one deflate-compressed directory in memory. Nothing is returned
// until the handle has been closed and the error text found empty.
std::expected<std::vector<uint8_t>, TiffEncodeFailure> tiff_encode_rgba(const RgbaImage& image,
                                                                        std::span<const uint8_t> icc_profile) {
    const auto fail = [](TiffEncodeStep step, const OutStream& s, const char* fallback) {
        return std::unexpected(TiffEncodeFailure{step, s.error.empty() ? std::string(fallback) : s.error});
    };
    // Declared before the handle so that it outlives it: on an early return, closing the TIFF may
    // still call back into this stream.
    OutStream stream;
    const uint64_t row_bytes = uint64_t(image.width) * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != row_bytes * image.height)
        return fail(TiffEncodeStep::Start, stream, "invalid image buffer");

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), out_error, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, &stream);
    // "wl": write, little-endian; "m": never map the growing buffer.
    TiffHandle tif(TIFFClientOpenExt("image", "wlm", &stream, out_read, out_write, out_seek, on_close, out_size,
                                     out_map, on_unmap, opts.get()));
    if (!tif) return fail(TiffEncodeStep::Create, stream, "cannot create TIFF encoder");

    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    // At least one row goes into each strip. A width of 1000 gives 4000-byte rows and 65536 / 4000
    // = 16 rows; a width of 20000 gives 80000-byte rows, where the division yields 0 and is raised
    // to 1.
    const uint32_t rows_per_strip = uint32_t(std::max<uint64_t>(1, kStripBytes / std::max<uint64_t>(row_bytes, 1)));
    // The chain stops at the first tag refused. Compression has to be set before the deflate level
    // and the predictor, since libtiff only knows those two tags once the codec is chosen.
    const bool tagged = TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, image.width) &&
                        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, image.height) &&
                        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8) &&
                        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 4) &&
                        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, extra) &&
                        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                        TIFFSetField(tif.get(), TIFFTAG_ZIPQUALITY, kDeflateLevel) &&
                        TIFFSetField(tif.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
                        TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                        TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 72.0) &&
                        TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 72.0) &&
                        TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!tagged) return fail(TiffEncodeStep::Start, stream, "cannot start TIFF image");
    // The tag's count is 32 bits wide, so a larger profile is left out and the image is encoded
    // without it.
    if (!icc_profile.empty() && icc_profile.size() <= UINT32_MAX)
        static_cast<void>(TIFFSetField(tif.get(), kIccTag, uint32_t(icc_profile.size()), icc_profile.data()));

    std::vector<uint8_t> row(static_cast<size_t>(row_bytes));  // libtiff may change the buffer it is given
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), image.pixels.data() + row_bytes * y, row.size());
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
            return fail(TiffEncodeStep::Write, stream, "cannot write TIFF pixels");
    }
    if (!TIFFWriteDirectory(tif.get())) return fail(TiffEncodeStep::Write, stream, "cannot write TIFF directory");
    // Closing can still write through out_write and reports no result, so it must happen before
    // the bytes are taken, and a failure shows only in the stream's error text.
    tif.reset();  // flushes
    if (!stream.error.empty()) return fail(TiffEncodeStep::Write, stream, "");
    // The explicit move is needed because a member of a local is not moved implicitly; without it
    // the whole file would be copied.
    return std::move(stream.bytes);
}

}  // namespace morvane::imaging::codecs
