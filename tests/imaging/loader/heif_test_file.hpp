// Byte-level HEIF, HEVC and AV1 builders for the HEIC loader tests: parameter sets and sequence headers
// written bit by bit, and whole files assembled from items so a test can make a header and its stream
// disagree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace morvane::imaging::test {

using Bytes = std::vector<uint8_t>;

inline void put_be(Bytes& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes box(const char* type, const Bytes& body) {
    Bytes out;
    put_be(out, 8 + body.size(), 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes full_box(const char* type, uint8_t version, uint32_t flags, const Bytes& body) {
    Bytes b;
    put_be(b, uint32_t(version) << 24 | flags, 4);
    b.insert(b.end(), body.begin(), body.end());
    return box(type, b);
}

// ---- HEVC sequence parameter sets ----

class BitWriter {
public:
    void u(unsigned bits, uint64_t value) {
        for (int i = int(bits) - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void ue(uint64_t value) {
        const uint64_t v = value + 1;
        unsigned width = 0;
        while ((v >> width) > 1) ++width;
        u(width, 0);
        u(width + 1, v);
    }
    size_t bit_count() const { return count_; }
    /// Trailing bits (a one, then zeros to the byte), no emulation prevention: an AV1 OBU payload.
    Bytes bytes() {
        bit(1);
        while (count_ % 8) bit(0);
        return rbsp_;
    }
    // rbsp_trailing_bits, then emulation prevention: a 0x03 after two zero bytes before any byte <= 3.
    Bytes nal(uint8_t header0, uint8_t header1) {
        bit(1);
        while (count_ % 8) bit(0);
        Bytes out = {header0, header1};
        int zeros = 0;
        for (uint8_t b : rbsp_) {
            if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(unsigned b) {
        if (count_ % 8 == 0) rbsp_.push_back(0);
        if (b) rbsp_.back() |= uint8_t(0x80 >> (count_ % 8));
        ++count_;
    }
    Bytes rbsp_;
    size_t count_ = 0;
};

struct SubLayer {
    bool profile = false;
    bool level = false;
};

struct SpsSpec {
    uint64_t width = 64;
    uint64_t height = 64;
    std::vector<SubLayer> sub_layers = {};  ///< max_sub_layers_minus1 = its size
    uint64_t chroma_format = 1;
    uint64_t profile_bits = 0;         ///< repeated into every profile and level field
    uint8_t nal_type = 33;
    uint8_t layer = 0;
};

/// A base SPS up to the sizes, then the conformance-window flag; `bits_through_height` (optional)
/// receives the RBSP bit count at the end of pic_height_in_luma_samples.
inline Bytes sps_nal(const SpsSpec& s, size_t* bits_through_height = nullptr) {
    BitWriter w;
    auto profile = [&](unsigned bits) {
        for (unsigned done = 0; done < bits; done += 8) w.u(std::min(8u, bits - done), s.profile_bits);
    };
    w.u(4, 0);
    w.u(3, s.sub_layers.size());
    w.u(1, 1);
    profile(88);
    profile(8);
    for (const SubLayer& l : s.sub_layers) w.u(1, l.profile), w.u(1, l.level);
    if (!s.sub_layers.empty())
        for (size_t i = s.sub_layers.size(); i < 8; ++i) w.u(2, 0);
    for (const SubLayer& l : s.sub_layers) {
        if (l.profile) profile(88);
        if (l.level) profile(8);
    }
    w.ue(0);
    w.ue(s.chroma_format);
    if (s.chroma_format == 3) w.u(1, 0);
    w.ue(s.width);
    w.ue(s.height);
    if (bits_through_height) *bits_through_height = w.bit_count();
    w.u(1, 0);  // conformance_window_flag
    return w.nal(uint8_t(s.nal_type << 1 | s.layer >> 5), uint8_t((s.layer & 31) << 3 | 1));
}

// ---- AV1 sequence headers ----

struct Av1SequenceSpec {
    uint32_t width = 64;
    uint32_t height = 64;
    bool reduced = true;           ///< reduced_still_picture_header
    bool timing = false;           ///< timing_info with equal_picture_interval
    bool decoder_model = false;    ///< decoder_model_info, 10-bit buffer delays, present on every point
    bool display_delay = false;    ///< initial display delay, present on every point
    unsigned operating_points = 1;
    unsigned level = 8;            ///< above 7 carries a tier bit
};

inline unsigned bits_for(uint32_t value_minus_1) {
    unsigned n = 1;
    while (n < 32 && (uint64_t{value_minus_1} >> n) != 0) ++n;
    return n;
}

inline Bytes leb128(uint64_t v) {
    Bytes out;
    do {
        out.push_back(uint8_t((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
    return out;
}

/// A whole sequence header OBU (type 1 with a size field); `bits_through_height` (optional) receives
/// the payload bit count at the end of max_frame_height_minus_1.
inline Bytes av1_sequence_header(const Av1SequenceSpec& s, size_t* bits_through_height = nullptr) {
    BitWriter w;
    w.u(3, 0);
    w.u(1, 1);
    w.u(1, s.reduced);
    if (s.reduced) {
        w.u(5, 0);
    } else {
        w.u(1, s.timing);
        if (s.timing) {
            w.u(32, 1001), w.u(32, 60000), w.u(1, 1), w.ue(0);  // uvlc(0) is written as ue(0)
            w.u(1, s.decoder_model);
            if (s.decoder_model) w.u(5, 9), w.u(32, 90000), w.u(5, 9), w.u(5, 9);
        }
        w.u(1, s.display_delay);
        w.u(5, s.operating_points - 1);
        for (unsigned i = 0; i < s.operating_points; ++i) {
            w.u(12, 0x5A5), w.u(5, s.level);
            if (s.level > 7) w.u(1, 1);
            if (s.timing && s.decoder_model) w.u(1, 1), w.u(10, 0x3FF), w.u(10, 0x155), w.u(1, 1);
            if (s.display_delay) w.u(1, 1), w.u(4, 9);
        }
    }
    const unsigned wb = bits_for(s.width - 1), hb = bits_for(s.height - 1);
    w.u(4, wb - 1), w.u(4, hb - 1), w.u(wb, s.width - 1), w.u(hb, s.height - 1);
    if (bits_through_height) *bits_through_height = w.bit_count();
    w.u(3, 0x5);  // use_128x128_superblock and after: not read
    const Bytes payload = w.bytes();
    Bytes obu = {uint8_t(1 << 3 | 2)};
    const Bytes size = leb128(payload.size());
    obu.insert(obu.end(), size.begin(), size.end());
    obu.insert(obu.end(), payload.begin(), payload.end());
    return obu;
}

// ---- HEIF items and files ----

inline Bytes ispe(uint32_t w, uint32_t h) {
    Bytes b;
    put_be(b, w, 4);
    put_be(b, h, 4);
    return full_box("ispe", 0, 0, b);
}

inline Bytes clap(uint32_t w, uint32_t h) {  // centred, whole-pixel fractions
    Bytes b;
    for (uint32_t v : {w, 1u, h, 1u, 0u, 1u, 0u, 1u}) put_be(b, v, 4);
    return box("clap", b);
}

inline Bytes aux_alpha() {
    const char urn[] = "urn:mpeg:hevc:2015:auxid:1";
    return full_box("auxC", 0, 0, Bytes(urn, urn + sizeof urn));
}

/// hvcC with zeroed profile fields, 4-byte NAL lengths and one array per NAL unit.
inline Bytes hvcc(const std::vector<Bytes>& nals) {
    Bytes b(22, 0);
    b[0] = 1;
    b[21] = 0xFF;  // lengthSizeMinusOne = 3
    b.push_back(uint8_t(nals.size()));
    for (const Bytes& n : nals) {
        b.push_back(uint8_t(0x80 | (n.size() >= 1 ? (n[0] >> 1) & 0x3F : 0)));
        put_be(b, 1, 2);
        put_be(b, n.size(), 2);
        b.insert(b.end(), n.begin(), n.end());
    }
    return box("hvcC", b);
}

/// NAL units behind 4-byte lengths, as HEIF item data carries them.
inline Bytes length_prefixed(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        put_be(out, n.size(), 4);
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

/// Grid data: rows x columns of tiles and the output size (16-bit fields).
inline Bytes grid_data(uint8_t rows, uint8_t columns, uint16_t w, uint16_t h) {
    Bytes b = {0, 0, uint8_t(rows - 1), uint8_t(columns - 1)};
    put_be(b, w, 2);
    put_be(b, h, 2);
    return b;
}

struct TestItem {
    uint32_t id = 1;
    std::string type = "hvc1";
    bool hidden = false;
    std::vector<Bytes> properties;  ///< whole property boxes, associated in this order
    Bytes data;
    bool in_idat = false;
    int extent_copies = 1;          ///< iloc names the same data this many times
    uint32_t offset_shift = 0;      ///< iloc places the data this many bytes later than it lies
};

struct TestRef {
    std::string type;
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

inline Bytes heif_file(uint32_t primary, const std::vector<TestItem>& items, const std::vector<TestRef>& refs = {}) {
    Bytes ftyp;
    ftyp.insert(ftyp.end(), {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    ftyp = box("ftyp", ftyp);

    auto meta_box = [&](size_t mdat_data_at) {
        Bytes hdlr(4, 0);
        hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
        hdlr.insert(hdlr.end(), 13, 0);
        Bytes pitm;
        put_be(pitm, primary, 2);
        Bytes iinf;
        put_be(iinf, items.size(), 2);
        Bytes ipco, ipma, iloc, idat;
        put_be(ipma, items.size(), 4);
        iloc.insert(iloc.end(), {0x44, 0x00});
        put_be(iloc, items.size(), 2);
        size_t mdat_at = 0, index = 0;
        for (const TestItem& item : items) {
            Bytes infe;
            put_be(infe, item.id, 2);
            put_be(infe, 0, 2);
            infe.insert(infe.end(), item.type.begin(), item.type.end());
            infe.push_back(0);
            const Bytes e = full_box("infe", 2, item.hidden ? 1 : 0, infe);
            iinf.insert(iinf.end(), e.begin(), e.end());
            put_be(ipma, item.id, 2);
            ipma.push_back(uint8_t(item.properties.size()));
            for (const Bytes& p : item.properties) {
                ipco.insert(ipco.end(), p.begin(), p.end());
                ipma.push_back(uint8_t((std::memcmp(p.data() + 4, "hvcC", 4) == 0 ? 0x80 : 0) | ++index));
            }
            put_be(iloc, item.id, 2);
            put_be(iloc, item.in_idat ? 1 : 0, 2);
            put_be(iloc, 0, 2);
            put_be(iloc, item.extent_copies, 2);
            const size_t at = (item.in_idat ? idat.size() : mdat_data_at + mdat_at) + item.offset_shift;
            for (int c = 0; c < item.extent_copies; ++c) put_be(iloc, at, 4), put_be(iloc, item.data.size(), 4);
            if (item.in_idat) idat.insert(idat.end(), item.data.begin(), item.data.end());
            else mdat_at += item.data.size();
        }
        Bytes iref;
        for (const TestRef& r : refs) {
            Bytes b;
            put_be(b, r.from, 2);
            put_be(b, r.to.size(), 2);
            for (uint32_t t : r.to) put_be(b, t, 2);
            const Bytes rb = box(r.type.c_str(), b);
            iref.insert(iref.end(), rb.begin(), rb.end());
        }
        Bytes body;  // idat last, so mdat's header follows it
        for (const Bytes& b : {full_box("hdlr", 0, 0, hdlr), full_box("pitm", 0, 0, pitm), full_box("iinf", 0, 0, iinf),
                               refs.empty() ? Bytes{} : full_box("iref", 0, 0, iref),
                               box("iprp", [&] {
                                   Bytes p = box("ipco", ipco);
                                   const Bytes m = full_box("ipma", 0, 0, ipma);
                                   p.insert(p.end(), m.begin(), m.end());
                                   return p;
                               }()),
                               full_box("iloc", 1, 0, iloc), idat.empty() ? Bytes{} : box("idat", idat)})
            body.insert(body.end(), b.begin(), b.end());
        return full_box("meta", 0, 0, body);
    };
    // The meta box's size does not depend on the offsets it holds: lay it out once to learn it.
    const size_t mdat_data_at = ftyp.size() + meta_box(0).size() + 8;
    Bytes mdat;
    for (const TestItem& item : items)
        if (!item.in_idat) mdat.insert(mdat.end(), item.data.begin(), item.data.end());
    Bytes out = ftyp;
    const Bytes meta = meta_box(mdat_data_at);
    out.insert(out.end(), meta.begin(), meta.end());
    const Bytes m = box("mdat", mdat);
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

// ---- reading back a file libheif wrote ----

/// The first box of this type anywhere in the file (found by its four-character code), header included.
inline std::optional<Bytes> find_box(const Bytes& file, const char* type) {
    for (size_t at = 4; at + 4 <= file.size(); ++at) {
        if (std::memcmp(file.data() + at, type, 4) != 0) continue;
        const size_t size = size_t(file[at - 4]) << 24 | size_t(file[at - 3]) << 16 | size_t(file[at - 2]) << 8 | file[at - 1];
        if (size >= 8 && at - 4 + size <= file.size()) return Bytes(file.begin() + long(at - 4), file.begin() + long(at - 4 + size));
    }
    return std::nullopt;
}

/// The NAL units of an hvcC box, in order.
inline std::vector<Bytes> hvcc_nals(const Bytes& hvcc_box) {
    std::vector<Bytes> out;
    size_t at = 8 + 22;
    const unsigned arrays = hvcc_box.at(at++);
    for (unsigned a = 0; a < arrays; ++a) {
        const unsigned units = unsigned(hvcc_box.at(at + 1)) << 8 | hvcc_box.at(at + 2);
        at += 3;
        for (unsigned u = 0; u < units; ++u) {
            const size_t len = size_t(hvcc_box.at(at)) << 8 | hvcc_box.at(at + 1);
            out.emplace_back(hvcc_box.begin() + long(at + 2), hvcc_box.begin() + long(at + 2 + len));
            at += 2 + len;
        }
    }
    return out;
}

/// The coded stream of a one-image file libheif wrote: its hvcC box and its item data (all of mdat).
struct HevcStream {
    Bytes hvcc_box;
    Bytes data;
};

inline std::optional<HevcStream> hevc_stream_of(const Bytes& file) {
    auto h = find_box(file, "hvcC");
    auto m = find_box(file, "mdat");
    if (!h || !m) return std::nullopt;
    return HevcStream{*h, Bytes(m->begin() + 8, m->end())};
}

}  // namespace morvane::imaging::test
