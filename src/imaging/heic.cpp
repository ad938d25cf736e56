// libheif calls, plus the small box walk that tells whether libheif will rotate or mirror the image.
#include "imaging/heic.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <libheif/heif.h>

#include "imaging/exif/orientation.hpp"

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

struct Opened {
    std::unique_ptr<heif_context, ContextFree> ctx;
    std::unique_ptr<heif_image_handle, HandleFree> primary;
};

bool is_codec_missing(const heif_error& e) {
    return e.code == heif_error_Unsupported_feature && (e.subcode == heif_suberror_Unsupported_codec ||
                                                        e.subcode == heif_suberror_Unsupported_image_type);
}

std::string failure_text(const heif_error& e) {
    const std::string cause = e.message ? e.message : "unknown error";
    if (is_codec_missing(e) || !heif_have_decoder_for_format(heif_compression_HEVC))
        return heic_decoder_missing_message(cause);
    return "cannot decode HEIC/HEIF: " + cause;
}

// libheif reads the container lazily from our buffer (no copy); the bytes outlive the context.
std::expected<Opened, std::string> open(std::span<const uint8_t> bytes) {
    Opened o{std::unique_ptr<heif_context, ContextFree>(heif_context_alloc()), nullptr};
    if (!o.ctx) return std::unexpected(std::string("cannot decode HEIC/HEIF: out of memory"));
    heif_error e = heif_context_read_from_memory_without_copy(o.ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    heif_image_handle* h = nullptr;
    e = heif_context_get_primary_image_handle(o.ctx.get(), &h);
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    o.primary.reset(h);
    return o;
}

// ---- a bounded ISO BMFF walk: meta / pitm / iprp / ipco / ipma ----
struct Reader {
    std::span<const uint8_t> b;
    bool u8(size_t at, uint8_t& v) const { return at < b.size() ? (v = b[at], true) : false; }
    bool u16(size_t at, uint32_t& v) const {
        if (at + 2 > b.size() || at + 2 < at) return false;
        v = uint32_t(b[at]) << 8 | b[at + 1];
        return true;
    }
    bool u32(size_t at, uint32_t& v) const {
        if (at + 4 > b.size() || at + 4 < at) return false;
        v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        return true;
    }
};

struct Box {
    uint32_t type;
    size_t body;  // first byte after the header
    size_t end;
};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Children of [begin, end); at most 4096 boxes a level so a crafted file cannot spin.
std::vector<Box> children(const Reader& r, size_t begin, size_t end) {
    std::vector<Box> out;
    size_t at = begin;
    while (at + 8 <= end && out.size() < 4096) {
        uint32_t size32 = 0, type = 0;
        r.u32(at, size32), r.u32(at + 4, type);
        uint64_t size = size32;
        size_t header = 8;
        if (size32 == 1) {
            uint32_t hi = 0, lo = 0;
            if (!r.u32(at + 8, hi) || !r.u32(at + 12, lo)) break;
            size = uint64_t(hi) << 32 | lo;
            header = 16;
        } else if (size32 == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) break;
        out.push_back({type, at + header, at + size_t(size)});
        at += size_t(size);
    }
    return out;
}

std::optional<Box> child(const Reader& r, size_t begin, size_t end, uint32_t type) {
    for (const Box& b : children(r, begin, end))
        if (b.type == type) return b;
    return std::nullopt;
}

}  // namespace

std::string heic_decoder_missing_message(const std::string& cause) {
    return "cannot decode HEIC/HEIF: please install the HEVC decoder plug-in of libheif (libde265) (" + cause + ")";
}

bool heif_primary_has_transform(std::span<const uint8_t> bytes) {
    const Reader r{bytes};
    const auto meta = child(r, 0, bytes.size(), fourcc("meta"));
    if (!meta || meta->body + 4 > meta->end) return false;
    const size_t mb = meta->body + 4;  // full box: version and flags
    const auto pitm = child(r, mb, meta->end, fourcc("pitm"));
    const auto iprp = child(r, mb, meta->end, fourcc("iprp"));
    if (!pitm || !iprp) return false;
    uint8_t version = 0;
    uint32_t primary = 0;
    if (!r.u8(pitm->body, version)) return false;
    if (!(version == 0 ? r.u16(pitm->body + 4, primary) : r.u32(pitm->body + 4, primary))) return false;
    const auto ipco = child(r, iprp->body, iprp->end, fourcc("ipco"));
    if (!ipco) return false;
    const std::vector<Box> properties = children(r, ipco->body, ipco->end);
    for (const Box& ipma : children(r, iprp->body, iprp->end)) {
        if (ipma.type != fourcc("ipma")) continue;
        uint8_t v = 0;
        uint32_t flags = 0, count = 0;
        if (!r.u8(ipma.body, v) || !r.u32(ipma.body, flags) || !r.u32(ipma.body + 4, count)) return false;
        flags &= 0xFFFFFF;
        size_t at = ipma.body + 8;
        for (uint32_t i = 0; i < count && at < ipma.end; ++i) {
            uint32_t item = 0;
            if (!(v < 1 ? r.u16(at, item) : r.u32(at, item))) return false;
            at += v < 1 ? 2 : 4;
            uint8_t n = 0;
            if (!r.u8(at, n)) return false;
            ++at;
            for (uint8_t k = 0; k < n; ++k) {
                uint32_t index = 0;
                if (flags & 1) {
                    if (!r.u16(at, index)) return false;
                    index &= 0x7FFF, at += 2;
                } else {
                    uint8_t small = 0;
                    if (!r.u8(at, small)) return false;
                    index = small & 0x7F, at += 1;
                }
                if (item != primary || index == 0 || index > properties.size()) continue;
                const uint32_t type = properties[index - 1].type;
                if (type == fourcc("irot") || type == fourcc("imir")) return true;
            }
        }
    }
    return false;
}

std::expected<ImageHeader, std::string> probe_heic_header(std::span<const uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return std::unexpected(o.error());
    ImageHeader h;
    h.format = SourceFormat::Heic;
    h.bit_depth = 8;
    h.has_alpha = true;
    const int top = heif_context_get_number_of_top_level_images(o->ctx.get());
    h.pages = top > 0 ? uint32_t(top) : 1;
    // Sizes as libheif delivers the picture, that is after its own rotation and mirroring.
    h.stored_width = uint32_t(std::max(0, heif_image_handle_get_width(o->primary.get())));
    h.stored_height = uint32_t(std::max(0, heif_image_handle_get_height(o->primary.get())));
    h.orientation = heif_primary_has_transform(bytes) ? 1 : read_exif_orientation(bytes);
    set_upright_size(h);
    return h;
}

std::expected<RgbaImage, std::string> decode_heic_rgba(std::span<const uint8_t> bytes) {
    auto o = open(bytes);
    if (!o) return std::unexpected(o.error());
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                      heif_decoding_options_free);
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    const heif_error e =
        heif_decode_image(o->primary.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get());
    if (e.code != heif_error_Ok) return std::unexpected(failure_text(e));
    std::unique_ptr<const heif_image, ImageFree> img(raw);
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (w <= 0 || h <= 0)
        return std::unexpected("invalid HEIC dimensions (" + std::to_string(std::max(w, 0)) + "x" +
                               std::to_string(std::max(h, 0)) + ")");
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (!plane || stride < w * 4) return std::unexpected(std::string("cannot decode HEIC/HEIF: no pixel data"));
    RgbaImage out{uint32_t(w), uint32_t(h), std::vector<uint8_t>(RgbaImage::byte_size(uint32_t(w), uint32_t(h)))};
    for (int y = 0; y < h; ++y)
        std::copy_n(plane + size_t(y) * size_t(stride), size_t(w) * 4, out.pixels.data() + size_t(y) * size_t(w) * 4);
    return out;
}

}  // namespace morvane::imaging
