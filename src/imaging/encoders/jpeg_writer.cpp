// libjpeg reports errors by longjmp from its error handler: the one setjmp sits in compress_all,
// whose locals are trivially destructible, and the compressor and output buffer are owned outside it.
#include "imaging/encoders/jpeg_writer.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <jpeglib.h>

#include "imaging/codecs/jpeg_errors.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/jpeg_compressor.hpp"
#include "imaging/encoders/jpeg_scan_groups.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging::encoders {
namespace {

// Rows handed to libjpeg per call (one MCU row of 4:2:0): enough to amortise the call, small
// enough to stay in cache.
constexpr uint32_t kRowsPerCall = 16;

using Compressor = JpegCompressor;

// Where the rows come from: straight out of a buffer (RGB, or RGBA read as RGBX), or flattened strip
// by strip into a small buffer just before libjpeg takes them.
struct RowSource {
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    J_COLOR_SPACE space = JCS_RGB;
    int components = 3;
    // When set: fills `strip` (kRowsPerCall packed rows of width x components bytes) with rows
    // y .. y + n - 1.
    void (*make_rows)(const void* context, uint32_t y, uint32_t n, uint8_t* strip) = nullptr;
    const void* context = nullptr;
    uint8_t* strip = nullptr;
    // When set: called once, after the last row has been handed over.
    const std::function<void()>* rows_taken = nullptr;
};

void announce_rows_taken(const RowSource& source) {
    if (source.rows_taken != nullptr && *source.rows_taken) (*source.rows_taken)();
}

// progressive: the file itself (progressive, optimised, with the markers); otherwise a plain
// baseline file of the same coefficients for progressive_from_baseline, made as fast as libjpeg can
// (called without markers).
bool compress_all(Compressor& c, const RowSource& source, uint32_t width, uint32_t height, int quality,
                  const JpegMarker* markers, size_t marker_count, bool progressive) {
    if (setjmp(c.err.jump)) return false;
    jpeg_compress_struct* cinfo = &c.cinfo;
    jpeg_mem_dest(cinfo, &c.out, &c.out_size);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = source.components;
    cinfo->in_color_space = source.space;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, FALSE);
    if (progressive) {
        cinfo->optimize_coding = TRUE;
        // libjpeg-turbo has no scan optimiser; its standard progressive script is the nearest equivalent.
        jpeg_simple_progression(cinfo);
    }
    jpeg_start_compress(cinfo, TRUE);
    for (size_t i = 0; i < marker_count; ++i)
        jpeg_write_marker(cinfo, markers[i].code, markers[i].data.data(),
                          static_cast<unsigned int>(markers[i].data.size()));

    JSAMPROW rows[kRowsPerCall];
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint32_t y = cinfo->next_scanline;
        const uint32_t n = std::min(kRowsPerCall, height - y);
        if (source.make_rows != nullptr) {
            source.make_rows(source.context, y, n, source.strip);
            for (uint32_t i = 0; i < n; ++i) rows[i] = source.strip + size_t{i} * width * source.components;
        } else {
            // libjpeg's row type is non-const; it only reads input rows.
            for (uint32_t i = 0; i < n; ++i)
                rows[i] = const_cast<uint8_t*>(source.pixels + (size_t{y} + i) * source.stride);
        }
        jpeg_write_scanlines(cinfo, rows, n);
    }
    // A multi-scan file is coded from the coefficients libjpeg keeps: the rows are done with.
    if (progressive) announce_rows_taken(source);
    jpeg_finish_compress(cinfo);
    return true;
}

struct FlattenContext {
    const uint8_t* rgba;
    size_t row_bytes;
    uint32_t width;
    RgbColor background;
};

void flatten_strip(const void* context, uint32_t y, uint32_t n, uint8_t* strip) {
    const auto& f = *static_cast<const FlattenContext*>(context);
    for (uint32_t i = 0; i < n; ++i)
        flatten_rgba_pixels(f.rgba + (size_t{y} + i) * f.row_bytes, strip + size_t{i} * f.width * 3, f.width,
                            f.background);
}

struct GreyContext {
    const uint8_t* rgba;
    size_t row_bytes;
    uint32_t width;
    bool opaque;
    RgbColor background;
};

// Called from several threads at once for the bands: only the stack is written besides `strip`.
void grey_strip(const void* context, uint32_t y, uint32_t n, uint8_t* strip) {
    const auto& g = *static_cast<const GreyContext*>(context);
    constexpr uint32_t kChunk = 256;
    uint8_t flat[kChunk * 3];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* src = g.rgba + (size_t{y} + i) * g.row_bytes;
        uint8_t* dst = strip + size_t{i} * g.width;
        if (g.opaque) {
            for (uint32_t x = 0; x < g.width; ++x) dst[x] = src[size_t{x} * 4];
            continue;
        }
        for (uint32_t x = 0; x < g.width; x += kChunk) {
            const uint32_t count = std::min(kChunk, g.width - x);
            flatten_rgba_pixels(src + size_t{x} * 4, flat, count, g.background);
            for (uint32_t k = 0; k < count; ++k) dst[x + k] = flat[k * 3];
        }
    }
}

// Coding the scans on several threads costs about half as much processor time again; it is worth it
// for photo-sized pictures with processors to spare: not on a batch worker whose fellow workers
// already keep the processors busy.
constexpr uint64_t kScanGroupsMinPixels = uint64_t{1} << 20;
constexpr size_t kScanGroupsMinProcessors = 8;

bool use_scan_groups(JpegScanCoding coding, uint32_t width, uint32_t height) {
    switch (coding) {
        case JpegScanCoding::one_piece: return false;
        case JpegScanCoding::scan_groups: return true;
        case JpegScanCoding::automatic: break;
    }
    return uint64_t{width} * height >= kScanGroupsMinPixels && processors_for_pass() >= kScanGroupsMinProcessors;
}

// A band of rows of a source: row y of the band is row y0 + y of the whole.
struct BandRows {
    const RowSource* whole;
    uint32_t y0;
};

void band_strip(const void* context, uint32_t y, uint32_t n, uint8_t* strip) {
    const auto& band = *static_cast<const BandRows*>(context);
    band.whole->make_rows(band.whole->context, band.y0 + y, n, strip);
}

// Bands are whole rows of 4:2:0 MCUs (16 pixel rows), and small enough that a band's MCUs can be
// counted by a restart interval (16 bits).
constexpr uint32_t kBandRowUnit = 16;

// The baseline file progressive_from_baseline reads its coefficients from, made in bands on every
// processor (colour conversion, downsampling and the DCT are most of its time) and joined.
std::optional<std::vector<uint8_t>> baseline_in_bands(const RowSource& source, uint32_t width, uint32_t height,
                                                      int quality) {
    const uint64_t mcus_per_row = (uint64_t{width} + kBandRowUnit - 1) / kBandRowUnit;
    const uint64_t most_rows = 65535 / mcus_per_row * kBandRowUnit;
    const size_t threads = processors_for_pass();
    uint64_t band = (uint64_t{height} + threads - 1) / threads;
    band = std::min<uint64_t>((band + kBandRowUnit - 1) / kBandRowUnit * kBandRowUnit, most_rows);
    if (band == 0) return std::nullopt;
    const size_t count = size_t((height + band - 1) / band);
    std::vector<std::vector<uint8_t>> bands(count);
    std::vector<char> made(count, 0);
    run_in_parts(count, threads, 1, [&](size_t begin, size_t end) {
        for (size_t b = begin; b < end; ++b) {
            const auto y0 = uint32_t(b * band);
            const auto rows = uint32_t(std::min<uint64_t>(band, height - y0));
            RowSource part = source;
            const BandRows context{&source, y0};
            std::vector<uint8_t> strip;
            if (source.make_rows != nullptr) {
                strip.resize(size_t{width} * size_t(source.components) * kRowsPerCall);
                part.make_rows = band_strip;
                part.context = &context;
                part.strip = strip.data();
            } else {
                part.pixels = source.pixels + size_t{y0} * source.stride;
            }
            Compressor c;
            if (!compress_all(c, part, width, rows, quality, nullptr, 0, false)) continue;
            bands[b].assign(c.out, c.out + c.out_size);
            made[b] = 1;
        }
    });
    if (std::find(made.begin(), made.end(), 0) != made.end()) return std::nullopt;
    return join_baseline_bands(bands, height);
}

std::expected<std::vector<uint8_t>, std::string> compress(const RowSource& source, uint32_t width, uint32_t height,
                                                          int quality, std::span<const JpegMarker> markers,
                                                          JpegScanCoding coding) {
    if (use_scan_groups(coding, width, height)) {
        std::optional<std::vector<uint8_t>> file;
        if (auto baseline = baseline_in_bands(source, width, height, quality)) {
            if (source.rows_taken != nullptr) {
                // The rows cannot be asked for again: the one-piece fallback is the baseline's own
                // coefficients coded on this thread.
                announce_rows_taken(source);
                file = progressive_from_baseline(*baseline, markers, processors_for_pass());
                if (!file) file = progressive_from_baseline(*baseline, markers, 1);
                if (file) return std::move(*file);
                return std::unexpected(std::string("cannot code the progressive scans"));
            }
            file = progressive_from_baseline(*baseline, markers, processors_for_pass());
        }
        if (file) return std::move(*file);
        // Anything unexpected: the file in one piece, which also gives the library's own message.
    }
    Compressor c;
    if (!compress_all(c, source, width, height, quality, markers.data(), markers.size(), true))
        return std::unexpected(std::string(c.err.message));
    return std::vector<uint8_t>(c.out, c.out + c.out_size);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                                   uint32_t height, int quality,
                                                                   std::span<const JpegMarker> markers,
                                                                   JpegScanCoding coding) {
    RowSource source;
    source.pixels = rgb.data();
    source.stride = size_t{width} * 3;
    return compress(source, width, height, quality, markers, coding);
}

std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgba(const uint8_t* rgba, size_t row_bytes,
                                                                    uint32_t width, uint32_t height, bool opaque,
                                                                    RgbColor background, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    JpegScanCoding coding) {
    RowSource source;
    if (opaque) {
        // Alpha is 255 everywhere, so flattening keeps every pixel: libjpeg skips the fourth byte.
        source.pixels = rgba;
        source.stride = row_bytes;
        source.space = JCS_EXT_RGBX;
        source.components = 4;
        return compress(source, width, height, quality, markers, coding);
    }
    std::vector<uint8_t> strip(size_t{width} * 3 * kRowsPerCall);
    const FlattenContext context{rgba, row_bytes, width, background};
    source.make_rows = flatten_strip;
    source.context = &context;
    source.strip = strip.data();
    return compress(source, width, height, quality, markers, coding);
}

namespace {

void made_rows(const void* context, uint32_t y, uint32_t n, uint8_t* strip) {
    (*static_cast<const JpegRowMaker*>(context))(y, n, strip);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rows(const JpegRowMaker& rows, uint32_t width,
                                                                    uint32_t height, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    const std::function<void()>& rows_taken,
                                                                    JpegScanCoding coding) {
    RowSource source;
    source.space = JCS_EXT_RGBX;
    source.components = 4;
    std::vector<uint8_t> strip(size_t{width} * 4 * kRowsPerCall);
    source.make_rows = made_rows;
    source.context = &rows;
    source.strip = strip.data();
    source.rows_taken = &rows_taken;
    return compress(source, width, height, quality, markers, coding);
}

std::expected<std::vector<uint8_t>, std::string> jpeg_compress_grey(const uint8_t* rgba, size_t row_bytes,
                                                                    uint32_t width, uint32_t height, bool opaque,
                                                                    RgbColor background, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    JpegScanCoding coding) {
    RowSource source;
    source.space = JCS_GRAYSCALE;
    source.components = 1;
    std::vector<uint8_t> strip(size_t{width} * kRowsPerCall);
    const GreyContext context{rgba, row_bytes, width, opaque, background};
    source.make_rows = grey_strip;
    source.context = &context;
    source.strip = strip.data();
    return compress(source, width, height, quality, markers, coding);
}

}  // namespace morvane::imaging::encoders
