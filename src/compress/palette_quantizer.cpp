// libimagequant drives the colour reduction; this file only sets it up, maps its error codes to
// words and copies its palette out. The library runs its loops on an OpenMP team; each call here
// gets a team of one: dithered remapping is serial anyway, the rest gains little, and a full team
// per call spins against the batch's own worker threads (measured slower even for one image).
#include "compress/palette_quantizer.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include <libimagequant.h>
#ifdef MORVANE_HAVE_OPENMP
#include <omp.h>
#endif

namespace morvane::compress {
namespace {

struct AttrFree {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageFree {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultFree {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

std::string cause_of(liq_error e) {
    switch (e) {
        case LIQ_OK: return "no error";
        case LIQ_QUALITY_TOO_LOW: return "quality too low";
        case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
        case LIQ_OUT_OF_MEMORY: return "out of memory";
        case LIQ_ABORTED: return "aborted";
        case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
        case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
        case LIQ_INVALID_POINTER: return "invalid pointer";
        case LIQ_UNSUPPORTED: return "unsupported";
    }
    return "error " + std::to_string(int(e));
}

}  // namespace

std::expected<QuantizedPixels, std::string> quantize_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                          uint32_t height, const QuantizerSettings& settings) {
#ifdef MORVANE_HAVE_OPENMP
    omp_set_num_threads(1);  // this thread's parallel regions only
#endif
    const std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr) return std::unexpected(std::string("PNG quantizer config failed: out of memory"));
    for (const liq_error e : {liq_set_max_colors(attr.get(), settings.max_colors),
                              liq_set_quality(attr.get(), settings.min_quality, settings.target_quality),
                              liq_set_speed(attr.get(), settings.speed)}) {
        if (e != LIQ_OK) return std::unexpected("PNG quantizer config failed: " + cause_of(e));
    }

    const uint64_t pixels = uint64_t{width} * height;
    if (width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX) || rgba.size() != pixels * 4)
        return std::unexpected("PNG quantizer input failed: " + std::to_string(rgba.size()) + " bytes for a " +
                               std::to_string(width) + "x" + std::to_string(height) + " RGBA image");
    // Gamma 0 asks for the library's default, sRGB. The rows are only read.
    const std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr.get(), rgba.data(), int(width), int(height), 0.0));
    if (!image)
        return std::unexpected("PNG quantizer input failed: image of " + std::to_string(width) + "x" +
                               std::to_string(height) + " pixels refused");

    liq_result* raw_result = nullptr;
    if (const liq_error e = liq_image_quantize(image.get(), attr.get(), &raw_result); e != LIQ_OK) {
        if (raw_result != nullptr) liq_result_destroy(raw_result);
        return std::unexpected("PNG quantization failed: " + cause_of(e));
    }
    const std::unique_ptr<liq_result, ResultFree> result(raw_result);
    if (const liq_error e = liq_set_dithering_level(result.get(), settings.dithering); e != LIQ_OK)
        return std::unexpected("PNG dithering config failed: " + cause_of(e));

    QuantizedPixels out;
    try {
        out.indices.resize(size_t(pixels));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("PNG remap failed: out of memory"));
    }
    if (const liq_error e = liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size());
        e != LIQ_OK)
        return std::unexpected("PNG remap failed: " + cause_of(e));

    const liq_palette* palette = liq_get_palette(result.get());
    const unsigned count = palette != nullptr ? std::min(palette->count, 256u) : 0;
    out.palette.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const liq_color c = palette->entries[i];
        out.palette.push_back({c.r, c.g, c.b, c.a});
    }
    return out;
}

}  // namespace morvane::compress
