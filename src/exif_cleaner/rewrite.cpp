// The three lossless rewriters. Each walks its container once, checking every length against the
// end before use, and appends the kept pieces to one buffer reserved at the source's length; the
// compressed image data is copied as it is (JPEG: left in the source, after the new header). In mode GpsOnly every piece that the inspection would
// read location from is either cleaned so that it no longer holds any, or dropped.
#include "exif_cleaner/rewrite.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/location.hpp"
#include "exif_cleaner/xmp_location.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/endian.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/exif_locator.hpp"

namespace morvane::exif_cleaner {

using imaging::exif::load_be16;
using imaging::exif::load_be32;
using imaging::exif::load_le32;

namespace {

using Bytes = std::vector<uint8_t>;
using Span = std::span<const uint8_t>;

constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
// Signature, GUID and the two 32-bit lengths before an extended-XMP portion.
constexpr size_t kExtendedXmpHeader = 35 + 32 + 4 + 4;
constexpr std::string_view kIccSignature{"ICC_PROFILE\0", 12};
constexpr std::string_view kMpfSignature{"MPF\0", 4};
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kRawProfilePrefix = "Raw profile type ";

bool starts_with(Span data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

Span as_bytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
std::string_view as_text(Span data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

void append(Bytes& out, Span data) { out.insert(out.end(), data.begin(), data.end()); }
void append(Bytes& out, std::string_view text) { append(out, as_bytes(text)); }

void append_be32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void append_le32(Bytes& out, uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

RewriteOutput finish(Bytes out, Span source, bool icc) {
    RewriteOutput r;
    r.removed_bytes = source.size() > out.size() ? source.size() - out.size() : 0;
    r.bytes = std::move(out);
    r.icc_preserved = icc;
    return r;
}

// Location as the inspection finds it in an EXIF block: any field in a GPS directory.
bool exif_has_location(Span block) {
    const auto fields = imaging::exif::read_exif_fields(block);
    return fields && exif_fields_have_gps(*fields);
}

// The block without location, or nothing when the wipe cannot make it so (the caller drops it):
// blocks over the inspection's size cap cannot be verified, and overlapping directories can
// defeat the wipe.
std::optional<Bytes> wiped_exif(Span block) {
    if (block.size() > imaging::exif::kMaxExifBlockBytes) return std::nullopt;
    Bytes wiped = wipe_exif_gps(block);
    if (exif_has_location(wiped)) return std::nullopt;
    return wiped;
}

// --- PNG ----------------------------------------------------------------------------------------

bool is_colour_chunk(std::string_view type) {
    static constexpr std::string_view kColour[] = {"iCCP", "cHRM", "cICP", "cLLI", "gAMA", "mDCV", "sRGB"};
    return std::find(std::begin(kColour), std::end(kColour), type) != std::end(kColour);
}

// ImageMagick's hex form of a raw profile: "\n<name>\n<length, 8 wide>\n" and 72 hex digits a line.
std::string encode_raw_profile(std::string_view name, Span data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2 + data.size() / 36 + name.size() + 16);
    char length[24];
    std::snprintf(length, sizeof length, "%8zu", data.size());
    text.append("\n").append(name).append("\n").append(length).append("\n");
    for (size_t i = 0; i < data.size(); ++i) {
        text.push_back(kHex[data[i] >> 4]);
        text.push_back(kHex[data[i] & 15]);
        if (i % 36 == 35 || i + 1 == data.size()) text.push_back('\n');
    }
    return text;
}

// zlib's stream of `data` appended to `out`, in pieces, so that no second buffer of the text's size
// is needed; false when zlib fails.
bool append_deflated(Bytes& out, Span data) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data.data());
    size_t left = data.size();
    std::array<uint8_t, 65536> buf{};
    int rc = Z_OK;
    do {
        const uInt take = static_cast<uInt>(std::min<size_t>(left, UINT32_MAX));
        z.avail_in = take;
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = buf.size();
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) break;
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0 && rc != Z_STREAM_ERROR);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

struct PngText {
    std::string_view keyword;
    size_t keyword_end = 0;  ///< offset of the NUL after the keyword
    /// The text as UTF-8 (tEXt and zTXt converted from Latin-1; iTXt bytes as they are), read within
    /// the limits the inspection reads it within; nothing when it cannot be read whole.
    std::optional<std::string> text;
    bool compressed = false;
    size_t itxt_text_at = 0;  ///< iTXt: where the text starts, after the language tags
};

// A location text read as the inspection reads it: at most kMaxInflatedBytes, and a compressed
// one within what is left of the scan's allowance for them (`allowance`, charged here), so that
// what the check of the cleaned file reads whole the cleaning has read whole too.
PngText read_png_text(std::string_view type, Span data, uint64_t& allowance) {
    PngText t;
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    t.keyword_end = static_cast<size_t>(nul - data.begin());
    t.keyword = as_text(data.first(t.keyword_end));
    if (nul == data.end() || data.size() > kMaxInflatedBytes) return t;
    const size_t compressed_limit = static_cast<size_t>(std::min<uint64_t>(kMaxInflatedBytes, allowance));
    std::optional<LimitedText> read;
    if (type == "tEXt") {
        read = latin1_text(data.subspan(t.keyword_end + 1), kMaxInflatedBytes);
    } else if (type == "zTXt") {
        if (t.keyword_end + 2 > data.size()) return t;
        t.compressed = true;
        read = inflate_text(data.subspan(t.keyword_end + 2), compressed_limit, true);
    } else {
        const auto at = itxt_text_offset(data);
        if (!at) return t;
        t.itxt_text_at = *at;
        t.compressed = t.keyword_end + 1 < data.size() && data[t.keyword_end + 1] != 0;
        if (t.compressed) {
            read = inflate_text(data.subspan(*at), compressed_limit, false);
        } else {
            const Span rest = data.subspan(*at);
            read = LimitedText{std::string(as_text(rest)), true};
        }
    }
    if (read && t.compressed) allowance -= std::min<uint64_t>(allowance, read->text.size());
    if (read && read->complete) t.text = std::move(read->text);
    return t;
}

enum class TextAction { Copy, Drop, Replace };
struct TextOutcome {
    TextAction action = TextAction::Copy;
    std::string_view type;
    Bytes data;
    /// A raw profile went with its location: the camera data it held is lost too.
    bool profile_dropped = false;
};

// The data of a text chunk holding the ASCII `text` (a raw profile's hex form), of the source's
// type and compressed when the source was; an iTXt keeps its language tags.
std::optional<Bytes> png_text_data(std::string_view type, Span source, const PngText& t, std::string_view text) {
    Bytes out;
    if (type == "iTXt") {
        append(out, source.first(t.itxt_text_at));
    } else {
        append(out, t.keyword);
        out.push_back(0);
        if (type == "zTXt") out.push_back(0);  // compression method
    }
    if (!t.compressed) {
        append(out, text);
    } else if (!append_deflated(out, as_bytes(text))) {
        return std::nullopt;
    }
    return out;
}

// A text chunk in mode GpsOnly: XMP packets scrubbed (written back as iTXt, compressed when they
// came compressed), hex raw profiles of EXIF and XMP decoded, cleaned and written back in their
// own chunk type, the GPS fields image tools copy into text chunks dropped; what cannot be read or
// cleaned is dropped.
TextOutcome clean_png_text(std::string_view type, Span data, uint64_t& allowance) {
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    const std::string_view keyword = as_text(data.first(static_cast<size_t>(nul - data.begin())));
    if (is_gps_text_keyword(keyword)) return {TextAction::Drop, {}, {}};
    const bool xmp = is_xmp_keyword(keyword);
    const bool raw_exif = is_raw_exif_keyword(keyword);
    const bool raw_xmp = is_raw_xmp_keyword(keyword);
    if (!xmp && !raw_exif && !raw_xmp) return {};
    const PngText t = read_png_text(type, data, allowance);
    const bool raw = raw_exif || raw_xmp;
    const TextOutcome drop{TextAction::Drop, {}, {}, raw};
    if (!t.text) return drop;
    if (xmp) {
        if (!may_name_xmp_location(*t.text)) return {};
        const auto scrubbed = scrub_xmp_gps(as_bytes(*t.text));
        if (!scrubbed) return drop;
        Bytes out;
        if (type == "iTXt") {
            append(out, data.first(t.itxt_text_at));
        } else {
            // XMP belongs in iTXt: keyword, compression flag and method, two empty language tags.
            append(out, kXmpKeyword);
            const uint8_t header[5] = {0, static_cast<uint8_t>(t.compressed ? 1 : 0), 0, 0, 0};
            append(out, Span(header));
        }
        if (!t.compressed) {
            append(out, *scrubbed);
        } else if (!append_deflated(out, as_bytes(*scrubbed))) {
            return drop;
        }
        return {TextAction::Replace, "iTXt", std::move(out)};
    }
    const std::string_view name = t.keyword.substr(kRawProfilePrefix.size());
    const auto decoded = decode_raw_profile_hex(*t.text);
    if (!decoded) return drop;
    Bytes profile;
    if (raw_exif) {
        auto wiped = wiped_exif(*decoded);
        if (!wiped) return drop;
        if (*wiped == *decoded) return {};
        if (wiped->size() + kExifSignature.size() <= imaging::exif::kMaxExifBlockBytes) append(profile, kExifSignature);
        append(profile, *wiped);
    } else {
        if (!may_name_xmp_location(as_text(*decoded))) return {};
        const auto scrubbed = scrub_xmp_gps(*decoded);
        // An empty profile has no hex form that reads back.
        if (!scrubbed || scrubbed->empty()) return drop;
        append(profile, *scrubbed);
    }
    const std::string hex = encode_raw_profile(name, profile);
    // Written in a layout of our own, the text may come out a little longer than it was read; the
    // check of the cleaned file charges that length, so the cleaning does too.
    if (t.compressed && hex.size() > t.text->size()) allowance -= std::min<uint64_t>(allowance, hex.size() - t.text->size());
    auto out = png_text_data(type, data, t, hex);
    if (!out) return drop;
    return {TextAction::Replace, type, std::move(*out)};
}

// --- JPEG ---------------------------------------------------------------------------------------

struct JpegStep {
    enum Kind { Segment, Standalone, Scan, NoScan, Error } kind = NoScan;
    uint8_t marker = 0;
    size_t at = 0;  ///< the first FF of the marker
    size_t payload_at = 0;
    size_t payload_size = 0;
    size_t next = 0;
    std::string_view error;
};

JpegStep jpeg_step(Span src, size_t pos) {
    JpegStep s;
    s.at = pos;
    if (pos >= src.size() || src.size() - pos < 2 || src[pos] != 0xFF) return s;
    size_t p = pos + 1;
    while (p < src.size() && src[p] == 0xFF) ++p;
    if (p >= src.size()) return s;
    s.marker = src[p];
    s.next = p + 1;
    if (s.marker == 0xD9 || s.marker == 0xDA) {
        s.kind = JpegStep::Scan;
        return s;
    }
    if (s.marker == 0x01 || (s.marker >= 0xD0 && s.marker <= 0xD7)) {
        s.kind = JpegStep::Standalone;
        return s;
    }
    s.kind = JpegStep::Error;
    if (src.size() - (p + 1) < 2) {
        s.error = "truncated JPEG segment length";
        return s;
    }
    const uint16_t n = load_be16(&src[p + 1]);
    if (n < 2 || n > src.size() - (p + 1)) {
        s.error = "corrupt JPEG segment length";
        return s;
    }
    s.kind = JpegStep::Segment;
    s.payload_at = p + 3;
    s.payload_size = n - 2u;
    s.next = p + 1 + n;
    return s;
}

// Whether any extended-XMP segment, or their portions joined in order as the inspection joins
// them, may name a location ("GPS", a drone's position): a name split across two segments is
// found too. The segments then go together, since dropping some could join the rest into a name.
bool extended_xmp_mentions_gps(Span src) {
    std::string joined;
    for (size_t pos = 2;;) {
        const JpegStep s = jpeg_step(src, pos);
        if (s.kind == JpegStep::Segment && s.marker == 0xE1) {
            const Span payload = src.subspan(s.payload_at, s.payload_size);
            if (starts_with(payload, kExtendedXmpSignature)) {
                if (contains_gps_bytes(payload) || may_name_xmp_location(as_text(payload))) return true;
                if (payload.size() > kExtendedXmpHeader) joined.append(as_text(payload.subspan(kExtendedXmpHeader)));
            }
        }
        if (s.kind != JpegStep::Segment && s.kind != JpegStep::Standalone) break;
        pos = s.next;
    }
    return contains_gps_bytes(as_bytes(joined)) || may_name_xmp_location(joined);
}

// Where the primary image ends (after its end-of-image marker) when something follows it.
std::optional<size_t> primary_image_end(Span src, const JpegStep& scan) {
    if (scan.marker == 0xD9) return scan.next < src.size() ? std::optional<size_t>(scan.next) : std::nullopt;
    if (src.size() - scan.next < 2) return std::nullopt;
    const uint16_t n = load_be16(&src[scan.next]);
    if (n < 2 || n > src.size() - scan.next) return std::nullopt;
    imaging::exif::MemorySource memory(src);
    const auto end = find_end_of_image(memory, scan.next + n);
    if (!end || *end >= src.size()) return std::nullopt;
    return static_cast<size_t>(*end);
}

// Location in the bytes after the primary image, judged as the inspection judges them.
bool trailer_has_location(Span src, size_t start) {
    imaging::exif::MemorySource memory(src);
    ContainerScan trailer;
    scan_jpeg_trailer(memory, start, trailer);
    if (trailer.unreadable_exif) return true;
    return std::any_of(trailer.exif_blocks.begin(), trailer.exif_blocks.end(),
                       [](const Bytes& block) { return exif_has_location(block); });
}

}  // namespace

bool inserts_orientation(const RewriteOptions& o) {
    return o.mode == ExifCleanMode::All && o.orientation != 1 &&
           (o.orientation_policy == OrientationPolicy::KeepMinimalTag || o.animated);
}

std::array<uint8_t, kMinimalOrientationExifBytes> minimal_orientation_exif(uint16_t orientation) {
    const uint16_t v = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
            0x00, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::expected<void, std::string> write_png_chunk(Bytes& out, std::string_view type, Span data) {
    if (data.size() > UINT32_MAX) return std::unexpected(std::string("PNG chunk exceeds 4 GB limit"));
    append_be32(out, static_cast<uint32_t>(data.size()));
    append(out, type.substr(0, 4));
    append(out, data);
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    // zlib reads a null buffer as a request for the initial value.
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
    append_be32(out, static_cast<uint32_t>(crc));
    return {};
}

std::expected<void, std::string> write_jpeg_segment(Bytes& out, uint8_t marker, Span payload) {
    if (payload.size() > 65'533) return std::unexpected(std::string("JPEG segment exceeds 64 KB limit"));
    const auto length = static_cast<uint16_t>(payload.size() + 2);
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    append(out, payload);
    return {};
}

std::expected<RewriteOutput, std::string> clean_png_chunks(Span src, const RewriteOptions& o) {
    Bytes out;
    out.reserve(src.size());
    append(out, Span(kPngSignature));
    const bool gps_only = o.mode == ExifCleanMode::GpsOnly;
    bool insert = inserts_orientation(o);
    bool icc = false;
    bool profile_dropped = false;
    uint64_t location_allowance = kMaxInflatedBytes;
    for (size_t pos = 8; src.size() - pos >= 12;) {
        const uint64_t total = uint64_t{load_be32(&src[pos])} + 12;
        if (total > src.size() - pos) return std::unexpected(std::string("truncated PNG chunk"));
        const Span chunk = src.subspan(pos, static_cast<size_t>(total));
        const std::string_view type = as_text(chunk.subspan(4, 4));
        const Span data = chunk.subspan(8, chunk.size() - 12);
        pos += static_cast<size_t>(total);
        if (!gps_only) {
            if (type == "eXIf" || type == "iTXt" || type == "tEXt" || type == "zTXt" || type == "tIME") continue;
            if (is_colour_chunk(type)) {
                if (!o.keep_icc) continue;
                if (type == "iCCP") icc = true;
            }
            append(out, chunk);
            if (type == "IHDR" && insert) {
                insert = false;
                const auto block = minimal_orientation_exif(o.orientation);
                if (auto w = write_png_chunk(out, "eXIf", block); !w) return std::unexpected(std::move(w.error()));
            }
            continue;
        }
        if (type == "eXIf") {
            const auto wiped = wiped_exif(data);
            if (!wiped) continue;
            if (auto w = write_png_chunk(out, "eXIf", *wiped); !w) return std::unexpected(std::move(w.error()));
        } else if (type == "iCCP") {
            if (!o.keep_icc) continue;
            icc = true;
            append(out, chunk);
        } else if (type == "iTXt" || type == "tEXt" || type == "zTXt") {
            TextOutcome t = clean_png_text(type, data, location_allowance);
            if (t.action == TextAction::Drop) {
                profile_dropped = profile_dropped || t.profile_dropped;
                continue;
            }
            if (t.action == TextAction::Copy) {
                append(out, chunk);
            } else if (auto w = write_png_chunk(out, t.type, t.data); !w) {
                return std::unexpected(std::move(w.error()));
            }
        } else {
            append(out, chunk);
        }
    }
    RewriteOutput r = finish(std::move(out), src, icc);
    r.raw_profile_dropped = profile_dropped;
    return r;
}

/// The MP entries of an MPF payload (after its signature: a TIFF header, then the MP Index IFD)
/// give each further picture's offset from that header. When the header segments between the
/// MPF segment and the scan change size, those pictures move by `delta` relative to it: every
/// non-zero entry offset is shifted. A payload that cannot be walked is left as it is.
static void shift_mpf_offsets(std::span<uint8_t> mp, int64_t delta) {
    if (mp.size() < 8) return;
    const bool little = mp[0] == 'I' && mp[1] == 'I';
    if (!little && !(mp[0] == 'M' && mp[1] == 'M')) return;
    const auto u16 = [&](size_t at) { return little ? imaging::exif::load_le16(&mp[at]) : imaging::exif::load_be16(&mp[at]); };
    const auto u32 = [&](size_t at) { return little ? imaging::exif::load_le32(&mp[at]) : imaging::exif::load_be32(&mp[at]); };
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) mp[at + size_t(i)] = uint8_t(little ? v >> (8 * i) : v >> (8 * (3 - i)));
    };
    const size_t ifd = u32(4);
    if (ifd > mp.size() || mp.size() - ifd < 2) return;
    const size_t count = u16(ifd);
    for (size_t k = 0; k < count; ++k) {
        const size_t entry = ifd + 2 + 12 * k;
        if (entry > mp.size() || mp.size() - entry < 12) return;
        if (u16(entry) != 0xB002) continue;  // MPEntry: 16 bytes per picture
        const size_t bytes = u32(entry + 4), at = u32(entry + 8);
        if (at > mp.size() || mp.size() - at < bytes) return;
        for (size_t pic = at; pic + 16 <= at + bytes; pic += 16) {
            const uint32_t offset = u32(pic + 8);
            if (offset == 0) continue;  // the first picture: this file's own
            const int64_t moved = int64_t(offset) + delta;
            if (moved > 0 && moved <= int64_t(UINT32_MAX)) put32(pic + 8, uint32_t(moved));
        }
        return;
    }
}

std::expected<RewriteOutput, std::string> clean_jpeg_segments(Span src, const RewriteOptions& o) {
    auto split = clean_jpeg_header(src, o);
    if (!split) return std::unexpected(std::move(split.error()));
    Bytes out = std::move(split->header);
    out.reserve(out.size() + (split->tail_end - split->tail_offset));
    append(out, src.subspan(split->tail_offset, split->tail_end - split->tail_offset));
    return finish(std::move(out), src, split->icc_preserved);
}

std::expected<JpegRewrite, std::string> clean_jpeg_header(Span src, const RewriteOptions& o) {
    Bytes out;
    // Header segments only: the scan data stays where it is.
    out.reserve(std::min<size_t>(src.size(), 64 * 1024));
    out.push_back(0xFF);
    out.push_back(0xD8);
    const bool gps_only = o.mode == ExifCleanMode::GpsOnly;
    bool insert = inserts_orientation(o);
    std::optional<std::string> error;
    const auto insertion = [&] {
        if (!insert) return;
        insert = false;
        Bytes payload(kExifSignature.begin(), kExifSignature.end());
        const auto block = minimal_orientation_exif(o.orientation);
        payload.insert(payload.end(), block.begin(), block.end());
        if (auto w = write_jpeg_segment(out, 0xE1, payload); !w) error = std::move(w.error());
    };
    const auto write = [&](uint8_t marker, Span payload) {
        if (auto w = write_jpeg_segment(out, marker, payload); !w) error = std::move(w.error());
    };
    const bool drop_extended_xmp = gps_only && extended_xmp_mentions_gps(src);
    // Where the MPF segment of a kept multi-picture file starts in the output and its payload in
    // the source: its offsets count from inside it to pictures after the scan.
    struct Mpf {
        size_t out_at, src_payload_at;
    };
    std::optional<Mpf> mpf;
    bool icc = false;
    size_t pos = 2;
    JpegStep s;
    for (;;) {
        s = jpeg_step(src, pos);
        if (s.kind == JpegStep::Error) return std::unexpected(std::string(s.error));
        if (s.kind == JpegStep::Scan || s.kind == JpegStep::NoScan) break;
        pos = s.next;
        if (s.kind == JpegStep::Standalone) {
            out.push_back(0xFF);
            out.push_back(s.marker);
            continue;
        }
        const uint8_t m = s.marker;
        const Span payload = src.subspan(s.payload_at, s.payload_size);
        const bool is_profile = m == 0xE2 && starts_with(payload, kIccSignature);
        if (!gps_only) {
            if (m == 0xE0 || m == 0xEE) {
                write(m, payload);
                if (m == 0xE0) insertion();
            } else if (m == 0xE2) {
                if (is_profile && o.keep_icc) {
                    write(m, payload);
                    icc = true;
                }
            } else if (m == 0xE1 || (m >= 0xE3 && m <= 0xED) || m == 0xEF || m == 0xFE) {
                // Metadata: dropped.
            } else {
                insertion();
                write(m, payload);
            }
        } else if (m == 0xE1 && starts_with(payload, kExifSignature)) {
            if (const auto wiped = wiped_exif(payload.subspan(kExifSignature.size()))) {
                Bytes rebuilt(kExifSignature.begin(), kExifSignature.end());
                append(rebuilt, *wiped);
                write(m, rebuilt);
            }
        } else if (m == 0xE1 && starts_with(payload, kXmpSignature)) {
            if (const auto scrubbed = scrub_xmp_gps(payload.subspan(kXmpSignature.size()))) {
                Bytes rebuilt(kXmpSignature.begin(), kXmpSignature.end());
                append(rebuilt, *scrubbed);
                write(m, rebuilt);
            }
        } else if (m == 0xE1 && starts_with(payload, kExtendedXmpSignature)) {
            if (!drop_extended_xmp) write(m, payload);
        } else if (is_profile) {
            if (o.keep_icc) {
                write(m, payload);
                icc = true;
            }
        } else {
            if (m == 0xE2 && starts_with(payload, kMpfSignature) && !mpf) mpf = Mpf{out.size(), s.payload_at};
            write(m, payload);
        }
        if (error) return std::unexpected(std::move(*error));
    }
    insertion();
    if (error) return std::unexpected(std::move(*error));
    if (s.kind != JpegStep::Scan) return std::unexpected(std::string("JPEG missing Start-of-Scan (SOS) marker"));
    // The scan data and the end marker as they are. Bytes after the primary image (further
    // pictures, an appended video) may carry their own EXIF: mode All drops them, mode GpsOnly
    // drops them only when they hold location.
    size_t end = src.size();
    if (const auto image_end = primary_image_end(src, s)) {
        if (!gps_only || trailer_has_location(src, *image_end)) end = *image_end;
    }
    if (mpf) {
        const size_t length = size_t(out[mpf->out_at + 2]) << 8 | out[mpf->out_at + 3];
        if (end < src.size()) {
            // The further pictures are gone: an index of them would point past the end.
            out.erase(out.begin() + std::ptrdiff_t(mpf->out_at), out.begin() + std::ptrdiff_t(mpf->out_at + 2 + length));
        } else {
            const size_t header_out = mpf->out_at + 4 + kMpfSignature.size();
            const size_t header_src = mpf->src_payload_at + kMpfSignature.size();
            const int64_t delta = int64_t(out.size() - header_out) - int64_t(s.at - header_src);
            if (delta != 0)
                shift_mpf_offsets(std::span<uint8_t>(out).subspan(header_out, length - 2 - kMpfSignature.size()), delta);
        }
    }
    return JpegRewrite{std::move(out), s.at, end, icc};
}

std::expected<RewriteOutput, std::string> clean_webp_chunks(Span src, const RewriteOptions& o) {
    const bool gps_only = o.mode == ExifCleanMode::GpsOnly;
    std::optional<Span> vp8x;
    std::optional<Span> profile;
    std::optional<Bytes> exif;
    std::optional<Bytes> xmp;
    std::vector<std::pair<std::string_view, Span>> kept;
    for (size_t pos = 12; pos <= src.size() && src.size() - pos >= 8;) {
        const std::string_view id = as_text(src.subspan(pos, 4));
        const uint32_t size = load_le32(&src[pos + 4]);
        const size_t data_at = pos + 8;
        if (size > src.size() - data_at) return std::unexpected(std::string("truncated WebP chunk"));
        const Span payload = src.subspan(data_at, size);
        pos = data_at + size + (size & 1u);
        if (id == "VP8X" && size >= 10) {
            vp8x = payload.first(10);
        } else if (id == "ICCP") {
            if (o.keep_icc) profile = payload;
        } else if (id == "EXIF") {
            if (!gps_only) continue;
            const bool prefixed = payload.size() > 5 && starts_with(payload, kExifSignature);
            const auto wiped = wiped_exif(prefixed ? payload.subspan(kExifSignature.size()) : payload);
            if (!wiped) continue;
            Bytes rebuilt;
            if (prefixed) append(rebuilt, kExifSignature);
            append(rebuilt, *wiped);
            exif = std::move(rebuilt);
        } else if (id == "XMP ") {
            if (!gps_only || payload.size() > kMaxInflatedBytes) continue;
            if (auto scrubbed = scrub_xmp_gps(payload)) xmp = Bytes(scrubbed->begin(), scrubbed->end());
        } else {
            kept.emplace_back(id, payload);
        }
    }
    if (inserts_orientation(o)) {
        const auto block = minimal_orientation_exif(o.orientation);
        exif = Bytes(block.begin(), block.end());
    }
    const bool simple = !profile && !exif && !xmp && kept.size() == 1 &&
                        (kept.front().first == "VP8 " || kept.front().first == "VP8L");

    Bytes out;
    out.reserve(src.size());
    append(out, std::string_view("RIFF\0\0\0\0WEBP", 12));
    const auto chunk = [&](std::string_view id, Span payload) {
        append(out, id);
        append_le32(out, static_cast<uint32_t>(payload.size()));
        append(out, payload);
        if (payload.size() % 2) out.push_back(0);
    };
    if (!simple) {
        const auto any_kept = [&](std::initializer_list<std::string_view> ids) {
            return std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
                return std::find(ids.begin(), ids.end(), k.first) != ids.end();
            });
        };
        std::array<uint8_t, 10> header{};
        if (vp8x) {
            std::copy(vp8x->begin(), vp8x->end(), header.begin());
            header[0] &= 0xD3;
        } else {
            const uint32_t w = o.width == 0 ? 0 : o.width - 1;
            const uint32_t h = o.height == 0 ? 0 : o.height - 1;
            for (int i = 0; i < 3; ++i) {
                header[4 + i] = static_cast<uint8_t>(w >> (8 * i));
                header[7 + i] = static_cast<uint8_t>(h >> (8 * i));
            }
        }
        if (profile) header[0] |= 0x20;
        if (any_kept({"ALPH"})) header[0] |= 0x10;
        if (exif) header[0] |= 0x08;
        if (xmp) header[0] |= 0x04;
        if (any_kept({"ANIM", "ANMF"})) header[0] |= 0x02;
        chunk("VP8X", header);
        if (profile) chunk("ICCP", *profile);
    }
    for (const auto& [id, payload] : kept) chunk(id, payload);
    if (exif) chunk("EXIF", *exif);
    if (xmp) chunk("XMP ", *xmp);
    const uint64_t riff = out.size() - 8;
    if (riff > UINT32_MAX) return std::unexpected(std::string("WebP output exceeds 4 GB limit"));
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return finish(std::move(out), src, profile.has_value());
}

}  // namespace morvane::exif_cleaner
