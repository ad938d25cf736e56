// libheif calls: the header probe, the decode (after check_heif_before_decode), and the transform walk.
#include "imaging/heic.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "imaging/exif/orientation.hpp"
#include "imaging/heif_decode_checks.hpp"
#include "imaging/heif_items.hpp"

namespace morvane::imaging {
namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(const heif_image* i) const { heif_image_release(i); }
};

// Members are destroyed in reverse order, so the handle is released before the context it came
// from. Keep ctx declared first.
struct Opened {
    std::unique_ptr<heif_context, ContextFree> ctx;
    std::unique_ptr<heif_image_handle, HandleFree> primary;
};

// Both subcodes count only under Unsupported_feature; any other error code is treated as a failure
// of the file or the library.
bool is_codec_missing(const heif_error& e) {
    return e.code == heif_error_Unsupported_feature && (e.subcode == heif_suberror_Unsupported_codec ||
                                                        e.subcode == heif_suberror_Unsupported_image_type);
}

// The install hint is also given when libheif has no HEVC decoder at all, whatever the error
// itself says. The original message is kept as the cause in either text, with a fallback for a
// null one.
std::string failure_text(const heif_error& e) {
    const std::string cause = e.message ? e.message : "unknown error";
    if (is_codec_missing(e) || !heif_have_decoder_for_format(heif_compression_HEVC))
        return heic_decoder_missing_message(cause);
    return "cannot decode HEIC/HEIF: " + cause;
}

// libheif 1.15 refuses an item whose ispe, or a grid whose canvas, has a side above this (later
// versions read it as the square root of a pixel count). Set here so no library build's own default
// decides; the loader's pixel rule and check_heif_before_decode are the tighter bounds.
constexpr int kHeifSideLimit = 32768;

// libheif reads the container lazily from our buffer (no copy); the bytes outlive the context.
std::expected<Opened, std::string> open(std::span<const uint8_t> bytes) {
    Opened o{std::unique_ptr<heif_context, ContextFree>(heif_context_alloc()), nullptr};
    if (!o.ctx) return std::unexpected(std::string("cannot decode HEIC/HEIF: out of memory"));
    // Must come before the read below, which parses the items and applies the limit to them.
    heif_context_set_maximum_image_size_limit(o.ctx.get(), kHeifSideLimit);
    heif_error e = heif_context_read_from_memory_without_copy(o.ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    heif_image_handle* h = nullptr;
    e = heif_context_get_primary_image_handle(o.ctx.get(), &h);
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    o.primary.reset(h);
    return o;
}

}  // namespace

std::string heic_decoder_missing_message(const std::string& cause) {
    return "cannot decode HEIC/HEIF: please install the HEVC decoder plug-in of libheif (libde265) (" + cause + ")";
}

// Property entries of an item are indices into the shared table meta->properties. The loop does
// not stop at the first item with the primary id, so a transform on any item listed under that id
// counts. An unreadable meta box answers false, which leaves the orientation to EXIF.
bool heif_primary_has_transform(std::span<const uint8_t> bytes) {
    const auto meta = heif::read_meta(bytes);
    if (!meta) return false;
    for (const heif::Item& item : meta->items) {
        if (item.id != meta->primary) continue;
        for (uint32_t index : item.properties) {
            const uint32_t type = meta->properties[index].type;
            if (type == heif::fourcc("irot") || type == heif::fourcc("imir")) return true;
        }
    }
    return false;
}

std::expected<ImageHeader, std::string> probe_heic_header(std::span<const uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return std::unexpected(o.error());
    ImageHeader h;
    h.format = SourceFormat::Heic;
    // Depth and alpha are fixed, not read from the file, and match the 8-bit RGBA that
    // decode_heic_rgba delivers.
    h.bit_depth = 8;
    h.has_alpha = true;
    const int top = heif_context_get_number_of_top_level_images(o->ctx.get());
    // A count of zero or less is reported as one page.
    h.pages = top > 0 ? uint32_t(top) : 1;
    // Sizes as libheif delivers the picture, that is after its own rotation and mirroring.
    h.stored_width = uint32_t(std::max(0, heif_image_handle_get_width(o->primary.get())));
    // A negative size is clamped to 0 before the cast, which would otherwise turn -1 into
    // 4294967295.
    h.stored_height = uint32_t(std::max(0, heif_image_handle_get_height(o->primary.get())));
    // The sizes above already include libheif's turn, so an EXIF orientation on top of it would
    // swap the sides a second time.
    h.orientation = heif_primary_has_transform(bytes) ? 1 : read_exif_orientation(bytes);
    set_upright_size(h);
    return h;
}

// Opens the container, checks what its streams claim, decodes to interleaved RGBA and copies the
// result into a tightly packed buffer. The libheif objects are all freed on return, so the result
// does not depend on them or on the input bytes.
std::expected<RgbaImage, std::string> decode_heic_rgba(std::span<const uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return std::unexpected(o.error());
    // Has to stay ahead of heif_decode_image, because decoding is what allocates the pictures the
    // coded streams describe.
    if (auto checked = check_heif_before_decode(bytes); !checked) return std::unexpected(checked.error());
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                      heif_decoding_options_free);
    // The row copy below counts 4 bytes per pixel, so deeper samples must be reduced to 8 bits.
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    const heif_error e =
        heif_decode_image(o->primary.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    std::unique_ptr<const heif_image, ImageFree> img(raw);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    // Checked while the values are still signed; past this point they are cast to unsigned and
    // used to size the buffer.
    if (w <= 0 || h <= 0)
        return std::unexpected("invalid HEIC dimensions (" + std::to_string(std::max(w, 0)) + "x" +
                               std::to_string(std::max(h, 0)) + ")");
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // The stride may exceed the pixel bytes of a row but must not be less, or the copy would read
    // into the next row and past the last one.
    if (!plane || stride < w * 4) return std::unexpected(std::string("cannot decode HEIC/HEIF: no pixel data"));
    RgbaImage out{uint32_t(w), uint32_t(h), std::vector<uint8_t>(RgbaImage::byte_size(uint32_t(w), uint32_t(h)))};
    // Copying row by row drops the padding: with a width of 3 and a stride of 16, row 1 is read
    // from byte 16 and written at byte 12.
    for (int y = 0; y < h; ++y)
        std::copy_n(plane + size_t(y) * size_t(stride), size_t(w) * 4, out.pixels.data() + size_t(y) * size_t(w) * 4);
    return out;
}

}  // namespace morvane::imaging
