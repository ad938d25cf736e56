// What a HEIF file claims, checked before libheif decodes it. libde265 (and the AV1 decoder)
// allocate the picture each parameter set describes, whatever the file's ispe says, and libheif
// decodes every item the primary image needs (its tiles, its alpha plane): so each coded stream must
// agree with its item's header before anything is decoded.
#include "imaging/heif_decode_checks.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "imaging/av1_sequence_header.hpp"
#include "imaging/exif/endian.hpp"
#include "imaging/heif_items.hpp"
#include "imaging/hevc_sps.hpp"
#include "imaging/image_header.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::imaging {
namespace {

// A coded side is a whole number of coding blocks: the encoder pads the picture and crops it back
// with the conformance window (libheif's x265 path pads any side below 64 up to 64). A coded side
// may therefore exceed its header by less than the largest coding tree block.
constexpr uint32_t kCodingBlockPadding = 64;

// libheif's decoder plugin takes the stream as NAL units behind 4-byte lengths, whatever hvcC's
// lengthSizeMinusOne says; we read it the same way.
constexpr size_t kNalLengthBytes = 4;

// An SPS reaches its sizes within about 200 bytes even with seven sub-layers and emulation bytes,
// an AV1 sequence header within about 400 even with 32 operating points.
constexpr size_t kParameterSetPrefixBytes = 1024;

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

std::string unreadable_parameter_set() { return "cannot decode HEIC/HEIF: unreadable HEVC parameter set"; }

// Every ispe of the item: libheif reports the last, its own x265 path writes two (padded, then
// actual), so the coded size must agree with each.
std::vector<Size> header_sizes(std::span<const uint8_t> bytes, const heif::Meta& meta, const heif::Item& item) {
    std::vector<Size> out;
    for (uint32_t index : item.properties) {
        const heif::Property& p = meta.properties[index];
        if (p.type != heif::fourcc("ispe") || p.body.size() < 12) continue;
        const uint8_t* body = bytes.data() + p.body.begin;
        out.push_back({exif::load_be32(body + 4), exif::load_be32(body + 8)});  // after version and flags
    }
    return out;
}

bool side_agrees(uint32_t coded, uint32_t header) { return coded >= header && coded - header < kCodingBlockPadding; }

// The loader's own size rule and its texts, on a size that is not the probed header.
std::expected<void, std::string> check_pixels(uint32_t width, uint32_t height) {
    ImageHeader h;
    h.stored_width = width;
    h.stored_height = height;
    set_upright_size(h);
    return check_image_size(h);
}

std::expected<void, std::string> check_coded(uint32_t width, uint32_t height, const std::vector<Size>& headers) {
    bool agrees = !headers.empty();
    for (const Size& h : headers) agrees = agrees && side_agrees(width, h.width) && side_agrees(height, h.height);
    if (!agrees)
        return std::unexpected("cannot decode HEIC/HEIF: coded size " + std::to_string(width) + "x" +
                               std::to_string(height) + " disagrees with the header");
    return check_pixels(width, height);
}

// The coded sizes a stream asks the decoder for, in stream order; `error` when a parameter set
// could not be read, after the sizes read before it.
struct CodedSizes {
    std::vector<Size> sizes;
    std::optional<std::string> error;
    bool failed() const { return error.has_value(); }
};

std::expected<void, std::string> check_coded(const CodedSizes& coded, const std::vector<Size>& headers) {
    for (const Size& s : coded.sizes)
        if (auto r = check_coded(s.width, s.height, headers); !r) return r;
    if (coded.error) return std::unexpected(*coded.error);
    return {};
}

void add_nal(std::span<const uint8_t> nal, CodedSizes& out) {
    if (!is_hevc_base_sps(nal)) return;
    if (const auto coded = read_hevc_sps_coded_size(nal)) out.sizes.push_back({coded->width, coded->height});
    else out.error = unreadable_parameter_set();
}

// hvcC (ISO/IEC 14496-15): 22 bytes of profile and format fields, the array count, then arrays of
// NAL units behind 2-byte lengths. libheif passes on every unit of every array, so each unit is
// judged by its own NAL header, not by the array's type.
CodedSizes hvcc_sizes(std::span<const uint8_t> body) {
    CodedSizes out;
    auto cut_short = [&out] {
        out.error = unreadable_parameter_set();
        return out;
    };
    if (body.size() < 23) return cut_short();
    size_t at = 22;
    const unsigned arrays = body[at++];
    for (unsigned a = 0; a < arrays && !out.failed(); ++a) {
        if (body.size() - at < 3) return cut_short();
        const unsigned units = exif::load_be16(body.data() + at + 1);
        at += 3;
        for (unsigned u = 0; u < units && !out.failed(); ++u) {
            if (body.size() - at < 2) return cut_short();
            const size_t length = exif::load_be16(body.data() + at);
            at += 2;
            if (length > body.size() - at) return cut_short();
            add_nal(body.subspan(at, length), out);
            at += length;
        }
    }
    return out;
}

// An item's data as libheif hands it on: its extents joined. Reads move forward only.
class ItemData {
public:
    ItemData(std::span<const uint8_t> file, const std::vector<heif::ByteRange>& extents)
        : file_(file), extents_(extents) {
        for (const heif::ByteRange& e : extents) size_ += e.size();
    }
    uint64_t size() const { return size_; }

    bool copy(uint64_t at, std::span<uint8_t> out) {
        if (at < start_ || at > size_ || out.size() > size_ - at) return false;
        size_t done = 0;
        while (done < out.size()) {
            while (next_ < extents_.size() && at + done >= start_ + extents_[next_].size())
                start_ += extents_[next_++].size();
            if (next_ == extents_.size()) return false;
            const heif::ByteRange& e = extents_[next_];
            const size_t offset = size_t(at + done - start_);
            const size_t n = std::min(out.size() - done, e.size() - offset);
            std::copy_n(file_.data() + e.begin + offset, n, out.data() + done);
            done += n;
        }
        return true;
    }

private:
    std::span<const uint8_t> file_;
    const std::vector<heif::ByteRange>& extents_;
    uint64_t size_ = 0;
    size_t next_ = 0;     // extent holding offset start_
    uint64_t start_ = 0;  // item offset where extents_[next_] begins
};

// A parameter set may also travel in the item's data, where the decoder takes it just the same.
CodedSizes nal_stream_sizes(ItemData& data) {
    CodedSizes out;
    std::vector<uint8_t> nal;
    uint64_t at = 0;
    while (data.size() - at >= kNalLengthBytes && !out.failed()) {
        uint8_t prefix[kNalLengthBytes];
        data.copy(at, prefix);
        const uint64_t length = exif::load_be32(prefix);
        at += kNalLengthBytes;
        if (length > data.size() - at) break;  // the decoder plugin refuses the stream here
        uint8_t head[2] = {};
        if (length >= 2 && data.copy(at, head) && is_hevc_base_sps(head)) {
            nal.resize(size_t(std::min<uint64_t>(length, kParameterSetPrefixBytes)));
            data.copy(at, nal);
            add_nal(nal, out);
        }
        at += length;
    }
    return out;
}

// AV1 items (AVIF, which the loader takes as HEIF) carry the same risk: the decoder allocates the
// frame its sequence header describes. Sequence headers may sit in av1C and in the item data; every
// OBU of both is looked at. (A full, not reduced, sequence header also lets a frame header declare
// its own size; that is not read here.)
CodedSizes obu_sizes(ItemData& data) {
    CodedSizes out;
    std::vector<uint8_t> payload;
    uint64_t at = 0;
    while (at < data.size() && !out.failed()) {
        uint8_t head[10] = {};
        const size_t n = size_t(std::min<uint64_t>(data.size() - at, sizeof head));
        data.copy(at, std::span<uint8_t>(head, n));
        const auto obu = read_av1_obu_header(std::span<const uint8_t>(head, n));
        if (!obu) break;  // the decoder refuses the data here
        const uint64_t left = data.size() - at - obu->header_size;
        const uint64_t size = obu->payload_size.value_or(left);
        if (size > left) break;
        if (obu->type == kAv1SequenceHeaderObu) {
            payload.resize(size_t(std::min<uint64_t>(size, kParameterSetPrefixBytes)));
            data.copy(at + obu->header_size, payload);
            if (const auto frame = read_av1_max_frame_size(payload)) out.sizes.push_back({frame->width, frame->height});
            else out.error = "cannot decode HEIC/HEIF: unreadable AV1 sequence header";
        }
        at += obu->header_size + size;
    }
    return out;
}

// libheif decodes into the canvas, not into the ispe size, so the two must agree; some writers put
// the ispe in quarter-turned order, which is taken too.
bool canvas_agrees(uint32_t width, uint32_t height, const std::vector<Size>& headers) {
    for (const Size& h : headers)
        if (!(width == h.width && height == h.height) && !(width == h.height && height == h.width)) return false;
    return true;
}

// The canvas libheif allocates for a grid (rows, columns, output size) or an overlay (version 0:
// flags, four 16-bit background values, canvas size); data libheif would refuse is left to it.
std::expected<void, std::string> check_canvas(std::span<const uint8_t> bytes, const heif::Meta& meta,
                                              const heif::Item& item) {
    const std::vector<Size> headers = header_sizes(bytes, meta, item);
    const bool grid = item.type == heif::fourcc("grid");
    for (const heif::ItemLocation& location : item.locations) {
        if (!location.readable) continue;
        ItemData data(bytes, location.extents);
        uint8_t head[18] = {};
        const size_t n = size_t(std::min<uint64_t>(data.size(), sizeof head));
        data.copy(0, std::span<uint8_t>(head, n));
        if (n < 2 || (!grid && head[0] != 0)) continue;
        const bool wide = head[1] & 1;
        const size_t at = grid ? 4 : 10;
        if (n < at + (wide ? 8 : 4)) continue;
        const uint32_t w = wide ? exif::load_be32(head + at) : exif::load_be16(head + at);
        const uint32_t h = wide ? exif::load_be32(head + at + 4) : exif::load_be16(head + at + 2);
        if (auto r = check_pixels(w, h); !r) return r;
        if (!canvas_agrees(w, h, headers))
            return std::unexpected("cannot decode HEIC/HEIF: canvas size " + std::to_string(w) + "x" +
                                   std::to_string(h) + " disagrees with the header");
    }
    return {};
}

// The item types libheif 1.15 treats as images.
bool is_image_type(uint32_t type) {
    using heif::fourcc;
    return type == fourcc("hvc1") || type == fourcc("grid") || type == fourcc("iden") || type == fourcc("iovl") ||
           type == fourcc("av01");
}

// libheif decodes the dimg targets of an overlay or identity item without asking whether they are
// images, and a target that is not stops the process on an assertion. Such a file is refused first.
std::expected<void, std::string> check_derivations(const heif::Meta& meta) {
    std::vector<std::pair<uint32_t, uint32_t>> types;  // (id, type), sorted
    for (const heif::Item& item : meta.items) types.push_back({item.id, item.type});
    std::sort(types.begin(), types.end());
    auto has = [&](uint32_t id, auto&& predicate) {
        auto it = std::lower_bound(types.begin(), types.end(), std::pair<uint32_t, uint32_t>{id, 0});
        for (; it != types.end() && it->first == id; ++it)
            if (predicate(it->second)) return true;
        return false;
    };
    const auto derived = [](uint32_t type) { return type == heif::fourcc("iovl") || type == heif::fourcc("iden"); };
    for (const heif::Reference& ref : meta.references) {
        if (ref.type != heif::fourcc("dimg") || !has(ref.from, derived)) continue;
        for (uint32_t to : ref.to)
            if (!has(to, is_image_type))
                return std::unexpected(
                    std::string("cannot decode HEIC/HEIF: a derived image names an item that is not an image"));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> check_heif_before_decode(std::span<const uint8_t> bytes) {
    const auto meta = heif::read_meta(bytes);
    if (!meta) return std::unexpected(std::string("cannot decode HEIC/HEIF: unreadable item table"));
    if (auto r = check_derivations(*meta); !r) return r;
    // Tiles share one hvcC as a rule: each configuration box is read once, then held to each
    // item's header.
    std::vector<std::optional<CodedSizes>> configurations(meta->properties.size());
    // All items' data together cannot exceed the file unless extents overlap, which could make one
    // small file into any amount of data, for libheif and for the walk below alike.
    uint64_t data_budget = bytes.size();
    for (const heif::Item& item : meta->items) {
        if (item.type == heif::fourcc("grid") || item.type == heif::fourcc("iovl")) {
            if (auto r = check_canvas(bytes, *meta, item); !r) return r;
            continue;
        }
        const bool hevc = item.type == heif::fourcc("hvc1"), av1 = item.type == heif::fourcc("av01");
        if (!hevc && !av1) continue;
        const std::vector<Size> headers = header_sizes(bytes, *meta, item);
        for (uint32_t index : item.properties) {
            const heif::Property& p = meta->properties[index];
            const bool hvcc = hevc && p.type == heif::fourcc("hvcC");
            const bool av1c = av1 && p.type == heif::fourcc("av1C") && p.body.size() > 4;
            if (!hvcc && !av1c) continue;
            if (!configurations[index]) {
                if (hvcc) {
                    configurations[index] = hvcc_sizes(bytes.subspan(p.body.begin, p.body.size()));
                } else {
                    // configOBUs follow 4 bytes of fields
                    const std::vector<heif::ByteRange> config_obus = {{p.body.begin + 4, p.body.end}};
                    ItemData obus(bytes, config_obus);
                    configurations[index] = obu_sizes(obus);
                }
            }
            if (auto r = check_coded(*configurations[index], headers); !r) return r;
        }
        for (const heif::ItemLocation& location : item.locations) {
            if (!location.readable) continue;
            ItemData data(bytes, location.extents);
            if (data.size() > data_budget)
                return std::unexpected(std::string("cannot decode HEIC/HEIF: item data is larger than the file"));
            data_budget -= data.size();
            if (auto r = check_coded(hevc ? nal_stream_sizes(data) : obu_sizes(data), headers); !r) return r;
        }
    }
    return {};
}

}  // namespace morvane::imaging
