// Fixture encoders over libjpeg, libpng, libwebp, libtiff, giflib and libheif. Tests only: failures throw.
#include "support/fixtures.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <algorithm>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace morvane::testing {

using imaging::RgbaImage;

// The quadrants get four different colour mixes, so a flip, a quarter turn or a swap of channels
// shows up in the pixels: top left is low in red, green and blue, top right high in red and blue,
// bottom left high in green and blue, bottom right high in red and green. The modulo terms add a
// gradient inside each quadrant.
RgbaImage test_pattern(uint32_t width, uint32_t height, bool with_alpha) {
    RgbaImage img{width, height, std::vector<uint8_t>(RgbaImage::byte_size(width, height))};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The index is computed in 64 bits, so the product of y and width cannot wrap for
            // large images.
            uint8_t* p = &img.pixels[(uint64_t{y} * width + x) * 4];
            const bool right = x >= width / 2, bottom = y >= height / 2;
            // Each base plus its gradient stays within a byte: red is 20 to 83 on the left and 160
            // to 223 on the right, so the two halves never overlap.
            p[0] = uint8_t((right ? 160 : 20) + (x * 7 + y * 3) % 64);
            p[1] = uint8_t((bottom ? 170 : 30) + (x * 5 + y * 11) % 64);
            p[2] = uint8_t(((right != bottom) ? 200 : 40) + (x * 13 + y * 17) % 48);
            // The remainder is at most 199, so alpha runs from 255 down to 56 and no pixel is
            // fully transparent.
            p[3] = with_alpha ? uint8_t(255 - (x * 3 + y * 5) % 200) : 255;
        }
    return img;
}

// A xorshift generator: the same seed gives the same bytes on every run. The seed must not be
// zero, since shifting and xoring zero yields zero again and the whole string would be null bytes.
std::string noise_bytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low eight bits of the 32-bit state go out; the full state carries over to the
        // next byte.
        c = static_cast<char>(x);
    }
    return out;
}

std::filesystem::path fixture_path(const std::string& name) { return std::filesystem::path(MORVANE_FIXTURES_DIR) / name; }

// Binary mode keeps the bytes as they are on platforms that translate line ends. An empty file
// gives an empty result, not an error.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open fixture " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One check covers both steps: writing to a stream that failed to open also leaves it in a
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Builds the smallest TIFF structure that carries an orientation: an 8-byte header, then one
// directory of 2 + 12 + 4 bytes, 26 in all. There is no "Exif" prefix, because only the JPEG
// container wants one. The orientation is not range-checked, so values outside 1 to 8 can be
// written too.
Bytes exif_block_with_orientation(uint16_t orientation, bool big_endian) {
    // The tag 274 is 0x0112, so it goes out as 01 12 in big-endian order and as 12 01 in
    // little-endian order.
    auto u16 = [&](Bytes& b, uint16_t v) {
        if (big_endian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](Bytes& b, uint32_t v) {
        if (big_endian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    // The two letters tell a reader the byte order of everything after them, so they must agree
    // with what u16 and u32 write.
    Bytes b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    // Offset of the directory, counted from the start of this block: it follows the 8-byte header
    // directly.
    u32(b, 8);
    u16(b, 1);                   // one entry
    // The entry is the orientation tag, type 3 (a 16-bit number), one value.
    u16(b, 274), u16(b, 3), u32(b, 1);
    // A value shorter than the 4-byte field sits at its start in both byte orders, so the padding
    // comes after it.
    u16(b, orientation), u16(b, 0);
    u32(b, 0);                   // no next IFD
    return b;
}

// ---- JPEG ----
namespace {
// The manager must stay the first member: libjpeg only knows a pointer to it, and jpeg_fail casts
// that pointer back to the whole struct to reach the jump buffer.
struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect this handler
// to return, so it jumps to the setjmp in jpeg_compress_rows, and the target is valid only while
// that function is running.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }

// Kept apart from jpeg_encode so that a longjmp skips no destructors: this frame holds only plain
// values and references, while the buffers live in the callers. The order matters, as
// jpeg_set_defaults fills in the component table from the input colour space and later settings
// adjust it.
bool jpeg_compress_rows(jpeg_compress_struct* c, JpegErr* err, const std::vector<std::vector<uint8_t>>& rows,
                        const JpegFixture& o) {
    // The first pass returns zero and goes on; after an error, control comes back here with 1 and
    // the caller cleans up.
    if (setjmp(err->jump)) return false;
    jpeg_set_defaults(c);
    if (c->in_color_space == JCS_CMYK) jpeg_set_colorspace(c, JCS_CMYK);
    // TRUE limits the quantisation tables to 8-bit entries, which baseline JPEG requires even at
    // low quality.
    jpeg_set_quality(c, o.quality, TRUE);
    // Full-resolution chroma, so colour tests compare pixels rather than subsampling.
    if (!o.subsampled)
        for (int i = 0; i < c->num_components; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
    // The scan script is built from the component count and colour space, so both must be settled
    // by now.
    if (o.progressive) jpeg_simple_progression(c);
    jpeg_start_compress(c, TRUE);
    // Extra markers are accepted only between the start of compression and the first row. libjpeg
    // writes the length field itself, so the payload is the bare content; one over 65533 bytes is
    // an error.
    for (const auto& [marker, payload] : o.markers)
        jpeg_write_marker(c, marker, payload.data(), unsigned(payload.size()));
    // There must be image_height rows, each of width times components bytes: with too few rows,
    // jpeg_finish_compress reports an error.
    for (const auto& row : rows) {
        // The library's type lacks const, but the compressor only reads the row.
        JSAMPROW r = const_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(c, &r, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

// Owns the libjpeg state around jpeg_compress_rows: errors come back as false, the compressor and
// the output buffer are released, and only then does it throw.
Bytes jpeg_encode(uint32_t w, uint32_t h, int components, J_COLOR_SPACE cs,
                  const std::vector<std::vector<uint8_t>>& rows, const JpegFixture& o) {
    jpeg_compress_struct c{};
    JpegErr err{};
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it. jpeg_std_error fills in all handlers, so the replacement of error_exit comes
    // after it.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // With a null buffer, libjpeg allocates the output with malloc and grows it as needed; out and
    // out_size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &out_size);
    c.image_width = w, c.image_height = h, c.input_components = components, c.in_color_space = cs;
    const bool ok = jpeg_compress_rows(&c, &err, rows, o);
    jpeg_destroy_compress(&c);
    // After a failure the size is not used, and the copy is empty.
    Bytes result(out, out + (ok ? out_size : 0));
    free(out);
    if (!ok) throw std::runtime_error("fixture JPEG encode failed");
    return result;
}
}  // namespace

// Drops alpha and packs the pixels into rows of one or three samples. Grey takes the red channel
// as it is, not a weighted luminance, so tests should compare against red.
Bytes make_jpeg(const RgbaImage& image, const JpegFixture& o) {
    std::vector<std::vector<uint8_t>> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = &image.pixels[uint64_t{y} * image.width * 4];
        for (uint32_t x = 0; x < image.width; ++x) {
            if (o.grey) rows[y].push_back(src[x * 4]);
            else rows[y].insert(rows[y].end(), src + x * 4, src + x * 4 + 3);
        }
    }
    return jpeg_encode(image.width, image.height, o.grey ? 1 : 3, o.grey ? JCS_GRAYSCALE : JCS_RGB, rows, o);
}

// Takes ink amounts, 0 for none and 255 for full, four bytes per pixel. Full ink is stored as 0,
// and a reader has to invert the samples to get the input back.
Bytes make_cmyk_jpeg(const std::vector<uint8_t>& cmyk, uint32_t width, uint32_t height) {
    std::vector<std::vector<uint8_t>> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint64_t i = uint64_t{y} * width * 4; i < uint64_t{y + 1} * width * 4; ++i)
            rows[y].push_back(uint8_t(255 - cmyk[i]));  // Adobe files store inverted ink
    return jpeg_encode(width, height, 4, JCS_CMYK, rows, {});
}

// The six bytes in front mark the APP1 segment as Exif. The offsets inside the block count from
// its own first byte, so the prefix does not shift them.
Bytes make_jpeg_with_orientation(const RgbaImage& image, uint16_t orientation) {
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    const Bytes block = exif_block_with_orientation(orientation);
    app1.insert(app1.end(), block.begin(), block.end());
    JpegFixture o;
    o.markers.push_back({JPEG_APP0 + 1, app1});
    return make_jpeg(image, o);
}

// ---- PNG ----
namespace {
// The pointer is the Bytes object that make_png registered through png_set_write_fn; it must
// outlive the writing.
void png_write_cb(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Nothing to flush, but the callback has to exist: given null, libpng falls back to its own, which
// treats the io pointer as a FILE.
void png_flush_cb(png_structp) {}
// libpng requires that an error handler does not return, so this one jumps to the setjmp in
// png_write_all and drops the message.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// A separate function for the same reason as jpeg_compress_rows: the jump leaves no frame whose
// vectors would need destroying. png_write_image makes the seven passes of an interlaced image
// itself, so the caller gives full rows once.
bool png_write_all(png_structp png, png_infop info, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}
}  // namespace

// Reduces the pixels to 8-bit samples of the colour type, packs them to the bit depth, then sets
// the header and the optional chunks and writes all into memory. The colour types are PNG's own: 0
// grey, 2 RGB, 3 palette, 4 grey with alpha, otherwise RGBA.
Bytes make_png(const RgbaImage& image, const PngFixture& o) {
    const int channels = o.color_type == 0 || o.color_type == 3 ? 1 : o.color_type == 4 ? 2 : o.color_type == 2 ? 3 : 4;
    const int bytes_per_sample = o.bit_depth == 16 ? 2 : 1;
    // Samples at 8 bits first, then packed or widened to the requested depth.
    std::vector<Bytes> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        Bytes samples;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
            switch (o.color_type) {
                case 0: samples.push_back(p[0]); break;
                case 2: samples.insert(samples.end(), p, p + 3); break;
                // A palette index with 3 bits of red, 3 of green and 2 of blue: (200, 100, 50)
                // gives 192 + 12 + 0 = 204, whose palette entry below is (192, 96, 0).
                case 3: samples.push_back(uint8_t((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | (p[2] >> 6))); break;
                case 4: samples.insert(samples.end(), {p[0], p[3]}); break;
                default: samples.insert(samples.end(), p, p + 4); break;
            }
        }
        Bytes row;
        if (o.bit_depth == 16) {
            // PNG stores the high byte first, so the 8-bit value stays the significant part: 0x14
            // becomes 0x144e.
            for (uint8_t s : samples) row.insert(row.end(), {s, uint8_t(s ^ 0x5a)});  // low byte noise
        } else if (o.bit_depth < 8) {
            const int per_byte = 8 / o.bit_depth;
            // Rounds up, so a partly filled last byte is kept: 5 samples at 2 bits need (5 + 3) /
            // 4 = 2 bytes. The zero fill lets the loop set bits by or.
            row.assign((samples.size() + per_byte - 1) / per_byte, 0);
            for (size_t i = 0; i < samples.size(); ++i) {
                // An index wraps round to fit the shorter palette, 204 becoming 12 at 4 bits,
                // while a grey level keeps its top bits, 200 becoming 3 at 2 bits.
                const int v = o.color_type == 3 ? samples[i] % (1 << o.bit_depth) : samples[i] >> (8 - o.bit_depth);
                // The leftmost pixel takes the highest bits: at 2 bits the shifts within a byte
                // are 6, 4, 2 and 0.
                row[i / per_byte] |= uint8_t(v << (8 - o.bit_depth * (int(i % per_byte) + 1)));
            }
        } else {
            row = samples;
        }
        rows[y] = row;
    }
    (void)channels, (void)bytes_per_sample;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_write_cb, png_flush_cb);
    // The header comes before the chunks below, since libpng checks a palette's length against the
    // colour type and depth given here.
    png_set_IHDR(png, info, image.width, image.height, o.bit_depth, o.color_type,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A negative value leaves the choice of filters to libpng.
    if (o.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, o.filters);
    std::vector<png_color> palette(256);
    std::vector<png_byte> trans_alpha(256, 255);
    if (o.color_type == 3) {
        // The reverse of the index packing above: each entry holds the top bits of its channels
        // with the lower bits zero, so the brightest is (224, 224, 192).
        for (int i = 0; i < 256; ++i)
            palette[i] = {png_byte((i >> 5) << 5), png_byte(((i >> 2) & 7) << 5), png_byte((i & 3) << 6)};
        // A palette may not have more entries than the depth can index, so 4 bits write just the
        // first 16.
        png_set_PLTE(png, info, palette.data(), 1 << std::min(o.bit_depth, 8));
    }
    png_color_16 trns_colour{};
    if (o.trns) {
        if (o.color_type == 3) {
            // One alpha byte is enough: PNG takes palette entries beyond the end of the list as
            // opaque.
            trans_alpha[0] = 0;
            png_set_tRNS(png, info, trans_alpha.data(), 1, nullptr);
        } else {
            // Without a palette, transparency is a single colour key, here from the top-left
            // pixel. Red and gray share a value because grey rows are made from the red channel.
            // An image without pixels gives a key of zero.
            trns_colour.red = trns_colour.gray = image.pixels.empty() ? 0 : image.pixels[0];
            trns_colour.green = image.pixels.empty() ? 0 : image.pixels[1];
            trns_colour.blue = image.pixels.empty() ? 0 : image.pixels[2];
            png_set_tRNS(png, info, nullptr, 0, &trns_colour);
        }
    }
    if (o.icc) png_set_iCCP(png, info, "test", 0, o.icc->data(), png_uint_32(o.icc->size()));
    // The chunk takes the bare TIFF block, as exif_block_with_orientation returns it, without the
    // prefix used in JPEG. The cast only satisfies the signature.
    if (o.exif) png_set_eXIf_1(png, info, png_uint_32(o.exif->size()), const_cast<png_bytep>(o.exif->data()));
    std::vector<png_bytep> row_ptrs;
    // These pointers lead into rows, which must not be changed until the image is written.
    for (auto& r : rows) row_ptrs.push_back(r.data());
    const bool ok = png_write_all(png, info, row_ptrs);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("fixture PNG encode failed");
    return out;
}

// ---- WebP ----
namespace {

// The file with ICCP and EXIF chunks added by libwebpmux.
Bytes with_webp_chunks(const Bytes& file, const std::optional<Bytes>& icc, const std::optional<Bytes>& exif) {
    // Only a view of the caller's bytes; the 1 passed to WebPMuxCreate makes the mux keep its own
    // copy.
    WebPData in{file.data(), file.size()};
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&in, 1), WebPMuxDelete);
    if (icc) {
        WebPData chunk{icc->data(), icc->size()};
        WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 1);
    }
    if (exif) {
        WebPData chunk{exif->data(), exif->size()};
        WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 1);
    }
    WebPData assembled{};
    // Errors surface here: a file that cannot be parsed gives a null mux, which assembly rejects.
    // Assembly also writes the extended header whose flags announce the added chunks.
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) throw std::runtime_error("fixture WebP mux failed");
    // The assembled buffer belongs to libwebp, so it is copied before being released.
    Bytes result(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return result;
}

}  // namespace

// Without alpha the pixels are first packed to RGB. Lossy files use quality 90. The simple
// lossless call may change the colour under fully transparent pixels, so exact comparisons should
// not rely on it.
Bytes make_webp(const RgbaImage& image, const WebpFixture& o) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const int stride = int(image.width * 4);
    if (o.alpha) {
        size = o.lossless ? WebPEncodeLosslessRGBA(image.pixels.data(), int(image.width), int(image.height), stride, &out)
                          : WebPEncodeRGBA(image.pixels.data(), int(image.width), int(image.height), stride, 90, &out);
    } else {
        Bytes rgb;
        for (size_t i = 0; i < image.pixels.size(); i += 4) rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i] + 3);
        size = o.lossless ? WebPEncodeLosslessRGB(rgb.data(), int(image.width), int(image.height), int(image.width * 3), &out)
                          : WebPEncodeRGB(rgb.data(), int(image.width), int(image.height), int(image.width * 3), 90, &out);
    }
    // The encoders report failure as a size of zero.
    if (size == 0) throw std::runtime_error("fixture WebP encode failed");
    Bytes plain(out, out + size);
    WebPFree(out);
    if (!o.icc && !o.exif) return plain;
    return with_webp_chunks(plain, o.icc, o.exif);
}

// The first frame sets the canvas, and every other frame must have the same size, because its
// pixels are read with this width and height. The encoder chooses the stored rectangles, blending
// and disposal itself; make_animated_webp_of_rectangles fixes them instead.
Bytes make_animated_webp(const AnimatedWebpFixture& o) {
    if (o.frames.empty()) throw std::runtime_error("fixture animation without frames");
    const int w = int(o.frames[0].image.width), h = int(o.frames[0].image.height);
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("fixture WebP animation options");
    options.anim_params.loop_count = int(o.loop_count);
    std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> enc(WebPAnimEncoderNew(w, h, &options),
                                                                       WebPAnimEncoderDelete);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = o.lossless ? 1 : 0;
    config.quality = 90;
    int timestamp = 0;
    for (const AnimationFrame& frame : o.frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Size and mode must be set before the import, which allocates the ARGB buffer from them.
        pic.width = w, pic.height = h, pic.use_argb = 1;
        const bool ok = WebPPictureImportRGBA(&pic, frame.image.pixels.data(), w * 4) &&
                        WebPAnimEncoderAdd(enc.get(), &pic, timestamp, &config);
        // Released before the check, so a failed frame does not leak its picture.
        WebPPictureFree(&pic);
        if (!ok) throw std::runtime_error("fixture WebP animation frame failed");
        // The encoder takes start times, not durations: frames of 100 and 50 ms start at 0 and
        // 100, and the closing call gets 150.
        timestamp += frame.duration_ms;
    }
    WebPData data;
    WebPDataInit(&data);
    // The null picture ends the animation, and its timestamp gives the last frame its duration. It
    // has to come before assembly.
    if (!WebPAnimEncoderAdd(enc.get(), nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(enc.get(), &data))
        throw std::runtime_error("fixture WebP animation assembly failed");
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    if (!o.icc && !o.exif) return file;
    return with_webp_chunks(file, o.icc, o.exif);
}

// Stores every rectangle as it is given, through the mux rather than the animation encoder. WebP
// holds offsets in steps of two pixels, so the mux turns an odd offset such as 5 into 4.
Bytes make_animated_webp_of_rectangles(uint32_t canvas_width, uint32_t canvas_height,
                                       const std::vector<AnimationSubFrame>& frames, uint32_t loop_count,
                                       const std::optional<Bytes>& exif) {
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
    for (const AnimationSubFrame& frame : frames) {
        uint8_t* encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(frame.image.pixels.data(), int(frame.image.width),
                                                   int(frame.image.height), int(frame.image.width) * 4, &encoded);
        if (size == 0) throw std::runtime_error("fixture WebP frame encoding failed");
        WebPMuxFrameInfo info{};
        info.bitstream = {encoded, size};
        info.x_offset = int(frame.x), info.y_offset = int(frame.y);
        info.duration = frame.duration_ms;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = frame.dispose_to_background ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
        info.blend_method = frame.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        // The final 1 makes the mux copy the bitstream, so the encoder's buffer can be freed at
        // once, whether or not the frame was accepted.
        const WebPMuxError pushed = WebPMuxPushFrame(mux.get(), &info, 1);
        WebPFree(encoded);
        if (pushed != WEBP_MUX_OK) throw std::runtime_error("fixture WebP frame rejected by the mux");
    }
    // The background is fully transparent, and a loop count of 0 means endless repetition.
    const WebPMuxAnimParams params{0, int(loop_count)};
    WebPData data;
    WebPDataInit(&data);
    if (WebPMuxSetAnimationParams(mux.get(), &params) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(mux.get(), int(canvas_width), int(canvas_height)) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &data) != WEBP_MUX_OK)
        throw std::runtime_error("fixture WebP animation assembly failed");
    Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return exif ? with_webp_chunks(file, std::nullopt, exif) : file;
}

// Returns what a viewer would show: each frame is the whole canvas after blending and disposal,
// not the stored rectangle. The profile and Exif fields are not filled in.
AnimatedWebpFixture read_animated_webp(const Bytes& bytes) {
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    // The decoder reads from the caller's bytes throughout, so they must stay alive until it is
    // gone.
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                      WebPAnimDecoderDelete);
    WebPAnimInfo info;
    if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) throw std::runtime_error("not a WebP animation");
    AnimatedWebpFixture read;
    read.loop_count = info.loop_count;
    // The decoder reports when each frame ends, so durations are differences: ends at 100 and 150
    // give 100 and 50 ms.
    int previous_end = 0;
    while (WebPAnimDecoderHasMoreFrames(dec.get())) {
        uint8_t* canvas = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &end)) throw std::runtime_error("WebP frame does not decode");
        const uint64_t size = RgbaImage::byte_size(info.canvas_width, info.canvas_height);
        // The canvas belongs to the decoder and is reused for the next frame, hence the copy.
        read.frames.push_back({RgbaImage{info.canvas_width, info.canvas_height, Bytes(canvas, canvas + size)},
                               end - previous_end});
        previous_end = end;
    }
    return read;
}

// ---- TIFF ----
TiffPage tiff_page_from(const RgbaImage& image, TiffPage::Kind kind, int bits) {
    TiffPage page;
    page.kind = kind, page.bits = bits, page.width = image.width, page.height = image.height;
    // Samples are collected at 8 bits in the order of the page's kind, then widened below to the
    // requested depth.
    std::vector<uint8_t> eight;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const uint8_t* p = &image.pixels[i];
        switch (kind) {
            case TiffPage::Kind::Rgb: eight.insert(eight.end(), p, p + 3); break;
            case TiffPage::Kind::Rgba: eight.insert(eight.end(), p, p + 4); break;
            case TiffPage::Kind::Grey: eight.push_back(p[0]); break;
            case TiffPage::Kind::GreyAlpha: eight.insert(eight.end(), {p[0], p[3]}); break;
            case TiffPage::Kind::Cmyk:
            case TiffPage::Kind::CmykAlpha:
                // Each ink is the complement of its colour and black stays 0, so white (255, 255,
                // 255) becomes no ink at all.
                eight.insert(eight.end(), {uint8_t(255 - p[0]), uint8_t(255 - p[1]), uint8_t(255 - p[2]), 0});
                if (kind == TiffPage::Kind::CmykAlpha) eight.push_back(p[3]);
                break;
        }
    }
    if (bits == 8) {
        page.samples = eight;
    } else if (bits == 16) {
        for (uint8_t v : eight) {
            // The original value is the high byte, 0x14 becoming 0x1437. Samples are stored in the
            // machine's byte order, which is how libtiff takes them.
            const uint16_t s = uint16_t(v << 8 | 0x37);
            page.samples.insert(page.samples.end(), reinterpret_cast<const uint8_t*>(&s),
                                reinterpret_cast<const uint8_t*>(&s) + 2);
        }
    } else {
        for (uint8_t v : eight) {
            // Floating-point samples run from 0 to 1, so 255 becomes 1.0. This branch takes every
            // depth other than 8 and 16.
            const float f = float(v) / 255.0f;
            page.samples.insert(page.samples.end(), reinterpret_cast<const uint8_t*>(&f),
                                reinterpret_cast<const uint8_t*>(&f) + 4);
        }
    }
    return page;
}

namespace {
// A growable in-memory file for TIFFClientOpen.
struct MemFile {
    Bytes data;
    // May lie beyond the end of data after a seek; reads then give nothing, and a write fills the
    // gap with zeros.
    uint64_t pos = 0;
};
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    // Tested before subtracting, since the unsigned difference would wrap when the position is
    // past the end.
    const uint64_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const uint64_t take = std::min<uint64_t>(avail, uint64_t(n));
    std::memcpy(buf, f->data.data() + f->pos, take);
    f->pos += take;
    return tsize_t(take);
}
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    // Grows only when the write passes the end: 4 bytes at position 8 of 10 make 12. libtiff also
    // goes back to patch offsets it wrote earlier, and those writes replace bytes in place.
    if (f->pos + uint64_t(n) > f->data.size()) f->data.resize(f->pos + uint64_t(n));
    std::memcpy(f->data.data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
    // The offset type is unsigned, so a step backwards arrives as a huge number and the sum wraps
    // round to the right position.
    f->pos = base + off;
    return f->pos;
}
// Nothing to release: the MemFile belongs to make_tiff, which still reads it after closing.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Zero tells libtiff that the file cannot be mapped, so it uses the read and seek callbacks.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}
}  // namespace

// Writes each page as its own directory with one uncompressed strip. The samples must already have
// the layout that tiff_page_from produces for the page's kind and depth.
Bytes make_tiff(const std::vector<TiffPage>& pages) {
    MemFile file;
    TIFF* tif = TIFFClientOpen("fixture", "w", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                               mem_unmap);
    if (!tif) throw std::runtime_error("fixture TIFF open failed");
    for (const TiffPage& page : pages) {
        using K = TiffPage::Kind;
        const int spp = page.kind == K::Rgb ? 3 : page.kind == K::Rgba ? 4 : page.kind == K::Grey ? 1
                        : page.kind == K::GreyAlpha ? 2 : page.kind == K::Cmyk ? 4 : 5;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        const uint16_t photometric = (page.kind == K::Grey || page.kind == K::GreyAlpha) ? PHOTOMETRIC_MINISBLACK
                                     : (page.kind == K::Cmyk || page.kind == K::CmykAlpha) ? PHOTOMETRIC_SEPARATED
                                                                                            : PHOTOMETRIC_RGB;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        if (page.kind == K::Rgba || page.kind == K::GreyAlpha || page.kind == K::CmykAlpha) {
            // Names the last sample as alpha not multiplied into the colours. The sample count
            // must be set before this, as libtiff refuses more extra samples than there are
            // samples.
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        // The count is read from variable arguments, so it must be passed as exactly 32 bits.
        if (page.icc) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(page.icc->size()), page.icc->data());
        if (page.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, *page.orientation);
        // For example, 10 RGB pixels at 16 bits take 10 * 3 * 2 = 60 bytes.
        const uint64_t row_bytes = uint64_t(page.width) * spp * (page.bits / 8);
        for (uint32_t y = 0; y < page.height; ++y)
            if (TIFFWriteScanline(tif, const_cast<uint8_t*>(page.samples.data() + y * row_bytes), y, 0) < 0)
                throw std::runtime_error("fixture TIFF write failed");
        // Finishes the page and starts an empty directory, which is why all fields are set again
        // for each page.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what libtiff still holds, so the bytes are complete only after it.
    TIFFClose(tif);
    return file.data;
}

// ---- GIF ----
namespace {
int gif_write_cb(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    // giflib takes any other count as a failed write.
    return len;
}
}  // namespace

// All frames share one global colour map and cover the full canvas. The first shows the image
// reduced to the colour cube, the later ones its mirrored indices.
Bytes make_gif(const RgbaImage& image, int frames) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_cb, &err);
    if (!gif) throw std::runtime_error("fixture GIF open failed");
    // A 3-3-2 colour cube; index 0 is transparent where alpha < 128.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType((i >> 5) << 5), GifByteType(((i >> 2) & 7) << 5), GifByteType((i & 3) << 6)};
    EGifPutScreenDesc(gif, int(image.width), int(image.height), 8, 0, map);
    std::vector<GifByteType> row(image.width);
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb{};
        // Counted in hundredths of a second, so each frame lasts 100 ms.
        gcb.DelayTime = 10;
        gcb.TransparentColor = 0;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, 0, 0, int(image.width), int(image.height), false, nullptr);
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
                const int idx = (p[0] >> 5) << 5 | (p[1] >> 5) << 2 | (p[2] >> 6);
                // Opaque black would also land on index 0 and vanish, so it moves to index 1, a
                // very dark blue.
                row[x] = p[3] < 128 ? 0 : GifByteType(idx == 0 ? 1 : idx);
                // Mirrors the index, 204 becoming 51. No index equals its mirror, so every pixel
                // differs from the first frame, while all later frames are equal to each other.
                if (f > 0) row[x] = GifByteType(255 - row[x]);
            }
            EGifPutLine(gif, row.data(), int(image.width));
        }
    }
    EGifCloseFile(gif, &err);
    // The map is still ours: giflib made its own copy for the screen descriptor.
    GifFreeMapObject(map);
    return out;
}

// ---- HEIC ----
namespace {
heif_error heif_write_cb(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
}  // namespace

// An empty result means that libheif has no HEVC encoder here, which lets a test skip; a failure
// while encoding or writing throws instead. Several images are copies of the same picture, with
// the first as primary.
std::optional<Bytes> make_heic(const RgbaImage& image, const HeicFixture& o) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* enc_raw = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc_raw).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> enc(enc_raw, heif_encoder_release);
    heif_encoder_set_lossy_quality(enc.get(), o.quality);
    for (int n = 0; n < o.images; ++n) {
        heif_image* img_raw = nullptr;
        heif_image_create(int(image.width), int(image.height), heif_colorspace_RGB,
                          o.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &img_raw);
        std::unique_ptr<heif_image, void (*)(const heif_image*)> img(img_raw, heif_image_release);
        heif_image_add_plane(img.get(), heif_channel_interleaved, int(image.width), int(image.height), 8);
        int stride = 0;
        // The plane's rows may be padded, so they are addressed by the stride libheif returns, not
        // by width times channels.
        uint8_t* plane = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
        const int ch = o.alpha ? 4 : 3;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                std::memcpy(plane + uint64_t(y) * stride + x * ch, &image.pixels[(uint64_t{y} * image.width + x) * 4], ch);
        std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> opts(heif_encoding_options_alloc(),
                                                                                       heif_encoding_options_free);
        // This orientation is stored as a transformation of the container, apart from the Exif
        // value below, so the two can be set to disagree.
        opts->image_orientation = heif_orientation(o.heif_orientation);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(ctx.get(), img.get(), enc.get(), opts.get(), &handle).code != heif_error_Ok)
            throw std::runtime_error("fixture HEIC encode failed");
        // Only the primary image gets Exif, and it must be attached while its handle is still
        // held.
        if (o.exif_orientation && n == 0) {
            const Bytes block = exif_block_with_orientation(*o.exif_orientation);
            heif_context_add_exif_metadata(ctx.get(), handle, block.data(), int(block.size()));
        }
        if (n == 0) heif_context_set_primary_image(ctx.get(), handle);
        heif_image_handle_release(handle);
    }
    Bytes out;
    heif_writer writer{1, heif_write_cb};
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok)
        throw std::runtime_error("fixture HEIC write failed");
    return out;
}

// Builds an RGB profile from the P3 primaries and the D65 white point with a plain 2.2 power
// curve, then serialises it in memory.
Bytes display_p3_profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> curve(cmsBuildGamma(nullptr, 2.2), &cmsFreeToneCurve);
    // All three channels share one curve, which is owned and freed once through the pointer above.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(cmsCreateRGBProfile(&white, &primaries, curves),
                                                              &cmsCloseProfile);
    cmsUInt32Number size = 0;
    // Called without a buffer, this only reports the size needed; the second call fills the
    // buffer.
    cmsSaveProfileToMem(profile.get(), nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

}  // namespace morvane::testing
