// Format detection and the JPEG, PNG and WebP walks. Every length is checked against the source
// before anything is read; only the payloads that become rows, profiles or EXIF blocks are copied.
#include "exif_cleaner/container_scan.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/exif/endian.hpp"
#include "imaging/exif/exif_locator.hpp"

namespace morvane::exif_cleaner {

using imaging::SourceFormat;
using imaging::exif::ByteSource;
using imaging::exif::load_be16;
using imaging::exif::load_be32;
using imaging::exif::load_le16;
using imaging::exif::load_le32;
using imaging::exif::MemorySource;

namespace {

using Bytes = std::vector<uint8_t>;

// The lengths are spelled out because each signature ends in NUL bytes that belong to it; built
// from the bare literal, the view would stop at the first NUL and the comparison would be too
// loose. The Exif one is 4 letters plus 2 NULs, hence 6.
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::string_view kIccSignature{"ICC_PROFILE\0", 12};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
// Window size of the walks that have to copy. Callers add one or two bytes to it so that a marker
// lying across two windows is still seen whole in one of them.
constexpr size_t kChunkBytes = 64 * 1024;

std::optional<Bytes> read_range(ByteSource& source, uint64_t offset, uint64_t length) {
    return read_source_range(source, offset, length);
}

// Nothing means the read failed, so a comparison such as read_byte(...) != 0xFF is also true at
// the end of the source, and the marker walk stops there without a separate test.
std::optional<uint8_t> read_byte(ByteSource& source, uint64_t offset) {
    std::array<uint8_t, 1> b{};
    if (!source.read(offset, b)) return std::nullopt;
    return b[0];
}

bool starts_with(std::span<const uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The view borrows the bytes and holds only while their buffer lives; callers that keep the text
// must copy it.
std::string_view as_text(std::span<const uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// A WebP EXIF chunk is found both with and without the JPEG-style signature. Stripping it when
// present makes every block start at its TIFF header, which is where is_orientation_only_exif
// expects byte order and magic.
std::span<const uint8_t> without_exif_signature(std::span<const uint8_t> payload) {
    return starts_with(payload, kExifSignature) ? payload.subspan(kExifSignature.size()) : payload;
}

RawTag container_tag(std::string tag_id, std::string name, std::string value) {
    return {"Container", std::move(tag_id), std::move(name), std::move(value)};
}

std::string bytes_text(uint64_t n) { return std::to_string(n) + " bytes"; }

// The APP1 Exif blocks of a JPEG stream's header segments, up to its first scan; used for the
// images that follow the primary one.
void collect_jpeg_exif(ByteSource& source, uint64_t start, ContainerScan& scan) {
    // `start` is the offset of an FF D8 pair, so the first segment begins two bytes later.
    uint64_t pos = start + 2;
    // The trailer scan calls this for each FF D8 FF it meets, including chance matches in
    // compressed data, so the number of segments followed per candidate is bounded.
    for (int steps = 0; steps < 1024 && pos + 4 <= source.size(); ++steps) {
        std::array<uint8_t, 4> h{};
        if (!source.read(pos, h) || h[0] != 0xFF) return;
        const uint8_t marker = h[1];
        if (marker == 0xD9 || marker == 0xDA || marker == 0xFF) return;
        // TEM and the restart markers stand alone. Reading a length after them would take the next
        // marker's bytes for a size and lose the walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // The stored length counts its own two bytes but not the marker. With length 16 the
        // payload is 14 bytes at pos + 4 and the next segment starts at pos + 18.
        const uint16_t length = load_be16(&h[2]);
        if (length < 2 || pos + 2 + length > source.size()) return;
        if (marker == 0xE1 && length >= 2 + 6) {
            if (auto payload = read_range(source, pos + 4, length - 2); payload && starts_with(*payload, kExifSignature)) {
                // The stored block starts at the TIFF header, like the blocks of the other walks.
                // No bytes are counted here, because scan_jpeg_trailer has already counted the
                // whole trailer these images lie in.
                payload->erase(payload->begin(), payload->begin() + 6);
                scan.exif_blocks.push_back(std::move(*payload));
            }
        }
        pos += 2 + length;
    }
}

}  // namespace

// From just after a start-of-scan header: the offset after the image's end-of-image marker, or
// nothing when the stream ends first. Segments between the scans of a progressive image are
// stepped over.
bool SplicedSource::read(uint64_t offset, std::span<uint8_t> out) {
    // Reads across the seam of head and tail as if they were one file, all or nothing. The offset
    // is compared first so that size() - offset cannot wrap.
    if (offset > size() || out.size() > size() - offset) return false;
    size_t done = 0;
    if (offset < head_.size()) {
        // The part that lies in the head. With a head of 10 bytes, a read of 5 at offset 8 takes 2
        // bytes here; the remaining 3 then come from tail position 8 + 2 - 10 = 0.
        done = std::min<size_t>(out.size(), head_.size() - static_cast<size_t>(offset));
        std::memcpy(out.data(), head_.data() + offset, done);
    }
    if (done < out.size()) {
        const size_t at = static_cast<size_t>(offset + done - head_.size());
        std::memcpy(out.data() + done, tail_.data() + at, out.size() - done);
    }
    return true;
}

// Gives the bytes up to the end of the part that holds `offset`, never across the seam. At the
// last head byte the result is a single byte, which find_end_of_image handles by copying a window
// through read() instead.
std::span<const uint8_t> SplicedSource::rest_of_part(uint64_t offset) const {
    if (offset < head_.size()) return head_.subspan(static_cast<size_t>(offset));
    if (offset - head_.size() >= tail_.size()) return {};
    return tail_.subspan(static_cast<size_t>(offset - head_.size()));
}

namespace {

// Bytes from `pos` that can be read in place (empty when the source only copies out): the scan
// data is most of a photo, and walking it where it lies saves a copy per pass.
std::span<const uint8_t> in_place_from(ByteSource& source, uint64_t pos) {
    // Only these two source types expose their memory. Any other source yields an empty span, and
    // the caller falls back to reading into its own buffer.
    if (auto* memory = dynamic_cast<MemorySource*>(&source)) {
        const auto all = memory->bytes();
        return pos < all.size() ? all.subspan(static_cast<size_t>(pos)) : std::span<const uint8_t>{};
    }
    if (auto* spliced = dynamic_cast<SplicedSource*>(&source)) return spliced->rest_of_part(pos);
    return {};
}

}  // namespace

// `pos` must lie just after a start-of-scan header. Entropy-coded data has no length, so the end
// can only be found by looking at each FF and the byte behind it; nothing is returned when the
// data ends or a segment length does not fit.
std::optional<uint64_t> find_end_of_image(ByteSource& source, uint64_t pos) {
    const uint64_t size = source.size();
    Bytes buf;
    while (pos + 1 < size) {
        std::span<const uint8_t> window = in_place_from(source, pos);
        // A marker needs two bytes. A shorter window comes from a source that cannot be read in
        // place or from the last head byte before a seam; copying through read() then yields at
        // least two, since the loop condition guarantees they exist.
        if (window.size() < 2) {
            // Allocated on first need, so a source that lies in memory as one piece never pays for
            // the buffer.
            if (buf.empty()) buf.resize(kChunkBytes + 1);
            const uint64_t n = std::min<uint64_t>(kChunkBytes + 1, size - pos);
            const std::span<uint8_t> into(buf.data(), static_cast<size_t>(n));
            if (!source.read(pos, into)) return std::nullopt;
            window = into;
        }
        const uint64_t n = window.size();
        uint64_t i = 0;
        bool moved = false;
        while (i + 1 < n) {
            // The last byte is left out of the search so that a hit always has a following byte
            // inside the window.
            const void* hit = std::memchr(window.data() + i, 0xFF, static_cast<size_t>(n - 1 - i));
            // The final byte may itself be an FF whose partner is in the next window, so the
            // position stops on it rather than behind it.
            if (!hit) { i = n - 1; break; }
            i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - window.data());
            const uint8_t next = window[i + 1];
            // FF 00 is a data byte of value FF, FF FF is fill, and D0 to D7 are restart markers:
            // none ends the scan. Moving one byte only matters for fill: in FF FF D9 the second FF
            // is the one that pairs with D9.
            if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                i += 1;
                continue;
            }
            if (next == 0xD9) return pos + i + 2;
            // Another segment (tables, a further scan): step over it by its length.
            std::array<uint8_t, 2> len{};
            const uint64_t at = pos + i + 2;
            if (!source.read(at, len)) return std::nullopt;
            const uint16_t length = load_be16(len.data());
            if (length < 2 || at + length > size) return std::nullopt;
            // The walk resumes behind the segment with a fresh window. Its payload must not be
            // searched, because an FF D9 inside a table would pass for the end of the image.
            pos = at + length;
            moved = true;
            break;
        }
        // Here i is n - 1, so consecutive windows overlap by one byte: a copied window of 65537
        // bytes advances 65536. As n is at least 2, each round makes progress.
        if (!moved) pos += i;
    }
    return std::nullopt;
}

// `start` must not exceed the source size, or the length below would wrap; both calls in scan_jpeg
// test for that and skip an empty trailer. The whole trailer counts as removable, whatever it
// holds.
void scan_jpeg_trailer(ByteSource& source, uint64_t start, ContainerScan& scan) {
    const uint64_t size = source.size();
    const uint64_t length = size - start;
    scan.count(length);
    scan.raw_tags.push_back(container_tag("Trailer", "Trailer", bytes_text(length)));
    // Every JPEG stream that starts in the trailer (multi-picture images) may carry EXIF.
    Bytes buf(kChunkBytes + 2);
    uint64_t pos = start;
    // Three bytes are the shortest window that can hold FF D8 FF. This also makes n at least 3, so
    // the step of n - 2 below always moves forward.
    while (pos + 3 <= size) {
        const uint64_t n = std::min<uint64_t>(buf.size(), size - pos);
        std::span<uint8_t> window(buf.data(), static_cast<size_t>(n));
        if (!source.read(pos, window)) return;
        for (uint64_t i = 0; i + 2 < n; ++i) {
            if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF) collect_jpeg_exif(source, pos + i, scan);
        }
        // The last two bytes are read again, so a signature split between windows is found. None
        // is found twice, because this window only tested starts before n - 2.
        pos += n - 2;
    }
}

namespace {

// Walks the header segments up to the first scan, then jumps to the end of the image to look for a
// trailer. A damaged or cut segment ends the walk without an error: what was gathered until then
// stays in `scan`, and the steps after the loop still run.
void scan_jpeg(ByteSource& source, ContainerScan& scan) {
    struct IccChunk {
        uint8_t sequence;
        Bytes data;
    };
    std::vector<IccChunk> icc;
    std::string extended_xmp;
    const uint64_t size = source.size();
    uint64_t pos = 2;
    while (pos + 2 <= size) {
        // Anything but a marker where a segment should begin means the structure is lost, and
        // guessing a new start could misread data as metadata.
        if (read_byte(source, pos) != uint8_t{0xFF}) break;
        uint64_t p = pos + 1;
        std::optional<uint8_t> marker;
        while ((marker = read_byte(source, p)) && *marker == 0xFF) ++p;
        if (!marker) break;
        pos = p + 1;
        // An end marker before any scan still may have data behind it, which is reported just like
        // the trailer of a complete image.
        if (*marker == 0xD9) {
            if (pos < size) scan_jpeg_trailer(source, pos, scan);
            break;
        }
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;
        std::array<uint8_t, 2> len{};
        if (!source.read(pos, len)) break;
        const uint16_t length = load_be16(len.data());
        if (length < 2 || pos + length > size) break;
        // `pos` still points at the length field here. With length 100 the payload is 98 bytes and
        // the segment occupies 102 with its marker; removable sizes use the latter, since dropping
        // the segment frees all of it.
        const uint64_t payload_at = pos + 2;
        const uint64_t payload_size = length - 2u;
        const uint64_t segment = length + 2u;
        // Advanced before the payload is looked at, so each `continue` below already stands on the
        // next segment.
        pos += length;
        if (*marker == 0xDA) {
            if (const auto end = find_end_of_image(source, pos); end && *end < size) scan_jpeg_trailer(source, *end, scan);
            break;
        }
        const uint8_t m = *marker;
        // APP0 (JFIF) and APP14 (Adobe) tell a decoder how to read the pixels and colours, so they
        // are not counted as removable.
        if (m == 0xE0 || m == 0xEE) continue;
        if (m == 0xE1) {
            auto payload = read_range(source, payload_at, payload_size);
            if (!payload) break;
            if (starts_with(*payload, kExifSignature)) {
                const auto block = std::span<const uint8_t>(*payload).subspan(6);
                // A block holding nothing but the orientation tag is not counted, so a file whose
                // cleaning kept that minimal tag is not reported as having something to remove
                // again. The block is still stored, because the orientation has to be read from
                // it.
                if (!is_orientation_only_exif(block)) scan.count(segment);
                scan.exif_blocks.emplace_back(block.begin(), block.end());
            } else if (starts_with(*payload, kXmpSignature)) {
                scan.count_text(segment);
                const auto rest = std::span<const uint8_t>(*payload).subspan(kXmpSignature.size());
                scan_xmp_packet(lossy_utf8(rest), scan);
                scan.raw_tags.push_back(container_tag("APP1", "XMP", bytes_text(rest.size())));
            } else if (starts_with(*payload, kExtendedXmpSignature)) {
                scan.count_text(segment);
                // Not parsed for rows; its segments are joined (after the signature, the GUID and
                // the two lengths) so that a GPS name split across two is still seen.
                constexpr size_t kExtendedHeader = 35 + 32 + 4 + 4;
                // Segments that end within the 75-byte header carry no text. The size test comes
                // before the append, so the joined text can pass the limit by less than one
                // segment.
                if (payload->size() > kExtendedHeader && extended_xmp.size() < kMaxInflatedBytes)
                    extended_xmp.append(as_text(std::span<const uint8_t>(*payload).subspan(kExtendedHeader)));
            } else {
                scan.count(segment);
            }
            continue;
        }
        if (m == 0xE2) {
            auto payload = read_range(source, payload_at, payload_size);
            if (!payload) break;
            // Behind the 12-byte signature come the chunk's sequence number and the chunk count,
            // hence 14 bytes before the profile data. The profile has its own byte total and is
            // not counted as removable; other APP2 content is.
            if (payload->size() >= 14 && starts_with(*payload, kIccSignature)) {
                scan.has_icc_profile = true;
                scan.icc_bytes += payload->size() - 14;
                icc.push_back({(*payload)[12], Bytes(payload->begin() + 14, payload->end())});
            } else {
                scan.count(segment);
            }
            continue;
        }
        if ((m >= 0xE3 && m <= 0xEC) || m == 0xEF) {
            scan.count(segment);
            continue;
        }
        if (m == 0xED) {
            scan.count_text(segment);
            auto payload = read_range(source, payload_at, payload_size);
            if (!payload) break;
            if (payload->size() >= 14 && starts_with(*payload, kPhotoshopSignature)) {
                const std::span<const uint8_t> r(*payload);
                size_t at = 14;
                // Twelve bytes is the smallest resource: 4 for the tag, 2 for the id, 2 for an
                // empty padded name and 4 for the data size. The subtraction cannot wrap because
                // the loop leaves as soon as `at` passes the end.
                while (r.size() - at >= 12) {
                    if (!starts_with(r.subspan(at), "8BIM")) break;
                    const uint16_t id = load_be16(&r[at + 4]);
                    size_t q = at + 6;
                    const size_t name_len = r[q];
                    size_t name_total = 1 + name_len;
                    // The name, with its length byte, is padded to an even size: an empty name
                    // takes 2 bytes, a name of 3 takes 4, and a name of 4 takes 6. Without this
                    // the data size would be read one byte early.
                    if (name_total % 2) ++name_total;
                    q += name_total;
                    if (q + 4 > r.size()) break;
                    const uint32_t data_size = load_be32(&r[q]);
                    q += 4;
                    if (data_size > r.size() - q) break;
                    // Resource 0x0404 holds the IPTC records; the others are stepped over, though
                    // the segment as a whole was counted above.
                    if (id == 0x0404) scan_iptc_iim(r.subspan(q, data_size), scan);
                    // Data is padded to an even size as well, so 5 bytes occupy 6. A missing final
                    // pad byte can put q one past the end, which the check below catches.
                    q += data_size + (data_size % 2);
                    at = q;
                    if (at > r.size()) break;
                }
            }
            scan.raw_tags.push_back(container_tag("APP13", "IPTC / Photoshop IRB", bytes_text(payload_size)));
            continue;
        }
        if (m == 0xFE) {
            scan.count(segment);
            auto payload = read_range(source, payload_at, payload_size);
            if (!payload) break;
            const std::string text = lossy_utf8(*payload);
            const std::string_view trimmed = trim_unicode(text);
            // A blank comment makes no row, but it was counted above, so the file still has
            // something to remove.
            if (trimmed.empty()) continue;
            std::string capped = scan.keep_text(trimmed);
            // Generation parameters go to their own list and do not set text_metadata; an ordinary
            // comment does. The test uses the trimmed text rather than the kept copy, so what is
            // kept for display cannot change the decision.
            if (is_generation_parameter_entry("comment", trimmed)) {
                scan.ai_params.push_back({"ai.parameters", "JPEG:Comment", capped, true, true});
            } else {
                scan.text_metadata = true;
                scan.xmp_iptc.push_back({"meta.comment", "JPEG:Comment", capped, false, is_multiline_text(trimmed)});
            }
            scan.raw_tags.push_back(container_tag("COM", "Comment", std::move(capped)));
            continue;
        }
    }
    // Done after the loop because a name can be split between segments, and reached however the
    // loop ended.
    scan_xmp_location(extended_xmp, scan);
    if (!icc.empty()) {
        // Chunks may be stored out of order, and the description can only be read from the joined
        // profile. The stable sort keeps chunks with equal numbers in file order.
        std::stable_sort(icc.begin(), icc.end(), [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
        Bytes profile;
        for (const auto& c : icc) profile.insert(profile.end(), c.data.begin(), c.data.end());
        scan.icc_profile_name = icc_profile_description(profile);
    }
}

// A decoded PNG text chunk waiting for the end of the chunk walk. It owns its strings, as the
// chunk header and data buffers are gone by the time scan_png turns entries into rows.
struct TextEntry {
    std::string type;
    std::string keyword;
    std::string text;
    /// The text was not read whole (over a limit): its location cannot be ruled out, and its rows
    /// say it was cut.
    bool cut = false;
};

bool is_location_text(std::string_view keyword) {
    return is_xmp_keyword(keyword) || is_raw_exif_keyword(keyword) || is_raw_xmp_keyword(keyword);
}

// A text the walk could not read whole may hide location data: a chunk named as XMP or as a raw
// EXIF profile then counts as holding it.
void mark_unread_text(std::string_view keyword, ContainerScan& scan) {
    if (is_xmp_keyword(keyword) || is_raw_xmp_keyword(keyword)) scan.xmp_gps_mentioned = true;
    if (is_raw_exif_keyword(keyword)) scan.unreadable_exif = true;
}

// Lossy UTF-8 to at most `limit` bytes, cut at a character boundary.
LimitedText lossy_text(std::span<const uint8_t> bytes, size_t limit) {
    // The input is cut before conversion, which bounds the work, and the result is tested again
    // because replacing malformed bytes can lengthen it.
    LimitedText out{lossy_utf8(bytes.first(std::min(bytes.size(), limit))), bytes.size() <= limit};
    if (out.text.size() > limit) {
        // Steps back from the limit to the first byte of a character. With a limit of 10 and a
        // three-byte character at bytes 8 to 10, bytes 10 and 9 are continuations, so the cut
        // lands on 8 and the character goes whole.
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(out.text[cut]) & 0xC0) == 0x80) --cut;
        out.text.resize(cut);
        out.complete = false;
    }
    return out;
}

// The text of a tEXt, zTXt or iTXt chunk's data as UTF-8, within what the scan may still read:
// texts that may hold location up to kMaxInflatedBytes each (compressed ones also within the
// scan's allowance for them), every other text within the text budget. Nothing when the chunk
// cannot be decoded.
std::optional<TextEntry> read_text_entry(std::string_view type, std::span<const uint8_t> d, ContainerScan& scan) {
    // The keyword ends at the first NUL in all three chunk types, and it decides which budget
    // applies, so it is decoded before any text is.
    const auto nul = std::find(d.begin(), d.end(), uint8_t{0});
    if (nul == d.end()) return std::nullopt;
    const size_t kw_len = static_cast<size_t>(nul - d.begin());
    TextEntry e{std::string(type), lossy_utf8(d.first(kw_len)), {}, false};
    const bool location = is_location_text(e.keyword);
    const auto limit = [&](bool compressed) -> size_t {
        if (!location) return static_cast<size_t>(scan.text_budget);
        return compressed ? static_cast<size_t>(std::min<uint64_t>(kMaxInflatedBytes, scan.location_text_budget))
                          : kMaxInflatedBytes;
    };
    const auto charge = [&](bool compressed, size_t n) {
        // The budgets are unsigned, so the amount taken is capped at what is left; going below
        // zero would turn an exhausted budget into a huge one. Uncompressed location text is
        // charged to neither, being bounded by the chunk itself.
        if (!location) scan.text_budget -= std::min<uint64_t>(n, scan.text_budget);
        else if (compressed) scan.location_text_budget -= std::min<uint64_t>(n, scan.location_text_budget);
    };
    std::optional<LimitedText> text;
    bool compressed = false;
    if (type == "tEXt") {
        text = latin1_text(d.subspan(kw_len + 1), limit(false));
    } else if (type == "zTXt") {
        // A compression method byte follows the NUL, so compressed data starts at kw_len + 2.
        // Equality is allowed and passes an empty stream, which fails in inflate_text and is then
        // marked as unread below.
        if (kw_len + 2 > d.size()) return std::nullopt;
        compressed = true;
        text = inflate_text(d.subspan(kw_len + 2), limit(true), true);
    } else {
        // Byte kw_len + 1 is the iTXt compression flag. It must be known before the limit is
        // chosen, because compressed location text draws on an allowance shared by the whole scan.
        compressed = kw_len + 1 < d.size() && d[kw_len + 1] != 0;
        const auto text_at = itxt_text_offset(d);
        if (!text_at) return std::nullopt;
        const size_t n = limit(compressed);
        if (!compressed) {
            text = lossy_text(d.subspan(*text_at), n);
        } else if (auto inflated = inflate_text(d.subspan(*text_at), n, false)) {
            // A text stopped at the limit may end inside a character and so fail this test; the
            // lossy path then repairs its end.
            if (is_valid_utf8(inflated->text)) {
                text = std::move(*inflated);  // as it is: no second copy of a large packet
            } else {
                const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(inflated->text.data()), inflated->text.size());
                LimitedText utf8 = lossy_text(bytes, n);
                // The text is whole only if neither the inflation nor the conversion cut it; the
                // conversion alone cannot know that the stream had more.
                utf8.complete = utf8.complete && inflated->complete;
                text = std::move(utf8);
            }
        }
    }
    // Only a stream that could not be inflated arrives here without text. If its keyword promises
    // location data, the scan must assume there is some.
    if (!text) {
        mark_unread_text(e.keyword, scan);
        return std::nullopt;
    }
    charge(compressed, text->text.size());
    e.cut = !text->complete;
    // A location text cut short is only marked; what was read of it is not kept.
    if (!(location && e.cut)) e.text = std::move(text->text);
    return e;
}

// Walks the chunks once and gathers texts in `entries`, then turns them into rows afterwards.
// Chunk checksums are not verified; a chunk that runs past the end of the source stops the walk,
// and what was found before it still counts.
void scan_png(ByteSource& source, ContainerScan& scan) {
    const uint64_t size = source.size();
    std::vector<TextEntry> entries;
    uint64_t pos = 8;
    for (uint32_t steps = 0; pos + 12 <= size && steps < 1'000'000; ++steps) {
        std::array<uint8_t, 8> h{};
        if (!source.read(pos, h)) break;
        const uint32_t length = load_be32(h.data());
        const std::string_view type(reinterpret_cast<const char*>(&h[4]), 4);
        const uint64_t data_at = pos + 8;
        // A chunk is its data plus 12 bytes: length, type and checksum. The sum is made in 64
        // bits, so a length near 4 GiB cannot wrap and pass the size test.
        const uint64_t next = pos + 12 + uint64_t{length};
        if (next > size) break;
        pos = next;
        // A lower-case first letter marks an ancillary chunk. Critical ones such as IHDR and IDAT
        // carry the image itself and are passed over without reading their data.
        if (!(type[0] >= 'a' && type[0] <= 'z')) continue;
        const uint64_t total = uint64_t{length} + 12;
        if (type == "acTL") {
            scan.is_animated = true;
        } else if (type == "eXIf") {
            // An oversized block is not loaded, yet it must not look absent: it is counted, and
            // marked as unreadable so that its content is not taken as known.
            if (length > imaging::exif::kMaxExifBlockBytes) {
                scan.count(total);
                scan.unreadable_exif = true;
                continue;
            }
            auto data = read_range(source, data_at, length);
            if (!data) break;
            if (!(data->size() >= 26 && is_orientation_only_exif(*data))) scan.count(total);
            scan.exif_blocks.push_back(std::move(*data));
        } else if (type == "iCCP") {
            // Presence and size are recorded before anything is decoded, so a profile that is too
            // large or damaged is still reported, just without a description.
            scan.has_icc_profile = true;
            scan.icc_bytes += length;
            if (length > kMaxInflatedBytes) continue;
            auto data = read_range(source, data_at, length);
            if (!data) break;
            const auto nul = std::find(data->begin(), data->end(), uint8_t{0});
            if (nul == data->end()) continue;
            const std::string name = lossy_utf8(std::span<const uint8_t>(data->data(), static_cast<size_t>(nul - data->begin())));
            // The name stored in the chunk serves as a fallback; the description inside the
            // inflated profile replaces it when one can be read.
            if (const auto trimmed = trim_unicode(name); !trimmed.empty()) scan.icc_profile_name = std::string(trimmed);
            // Skips the NUL and the compression method byte.
            const size_t compressed_at = static_cast<size_t>(nul - data->begin()) + 2;
            if (compressed_at <= data->size()) {
                if (const auto profile = inflate_capped(std::span<const uint8_t>(*data).subspan(compressed_at), kMaxInflatedBytes)) {
                    if (auto description = icc_profile_description(*profile)) scan.icc_profile_name = std::move(description);
                }
            }
        } else if (type == "iTXt" || type == "tEXt" || type == "zTXt") {
            scan.count(total);
            if (length > kMaxInflatedBytes) {
                // A PNG keyword has at most 79 bytes, so 80 include its NUL. That is enough to
                // decide how an oversized chunk is treated without loading it.
                auto head = read_range(source, data_at, std::min<uint64_t>(length, 80));
                if (!head) break;
                const auto nul = std::find(head->begin(), head->end(), uint8_t{0});
                const std::string keyword = lossy_utf8(std::span<const uint8_t>(head->data(), static_cast<size_t>(nul - head->begin())));
                if (is_location_text(keyword)) {
                    mark_unread_text(keyword, scan);
                    continue;
                }
                // Any other text is read no further than the budget can keep of it (a deflate
                // stream is at most a little longer than what it holds).
                auto start = read_range(source, data_at, std::min<uint64_t>(length, 80 + 2 * scan.text_budget + 1024));
                if (!start) break;
                if (auto entry = read_text_entry(type, *start, scan)) {
                    // Set by hand because only the start of the chunk was passed in: a plain text
                    // that fits the budget would otherwise look complete.
                    entry->cut = true;
                    entries.push_back(std::move(*entry));
                }
                continue;
            }
            auto data = read_range(source, data_at, length);
            if (!data) break;
            if (auto entry = read_text_entry(type, *data, scan)) entries.push_back(std::move(*entry));
        } else if (type == "tIME") {
            scan.count(total);
            // The data is a two-byte year followed by single bytes for month, day, hour, minute
            // and second. Any other length makes no row, but the chunk was counted already.
            if (length == 7) {
                std::array<uint8_t, 7> t{};
                if (!source.read(data_at, t)) break;
                char buf[48];
                std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u UTC", load_be16(t.data()), t[2], t[3], t[4],
                              t[5], t[6]);
                scan.raw_tags.push_back(container_tag("tIME", "ModifyTime", buf));
            }
        }
    }
    for (TextEntry& e : entries) {
        // Raw profiles are reported by what they hold: the EXIF block read like an eXIf chunk's,
        // the XMP packet like an XMP chunk's. One that cannot be decoded stays a text row.
        if (is_location_text(e.keyword) && e.cut) {
            mark_unread_text(e.keyword, scan);
            continue;
        }
        if (is_raw_exif_keyword(e.keyword)) {
            if (auto block = decode_raw_profile_hex(e.text)) {
                scan.raw_tags.push_back(container_tag(e.type, e.keyword, bytes_text(block->size())));
                scan.exif_blocks.push_back(std::move(*block));
                continue;
            }
            // Falls through to the ordinary text handling, so the undecodable profile still gets a
            // row, while the mark keeps its possible location from being overlooked. The raw XMP
            // branch does the same with its own mark.
            scan.unreadable_exif = true;
        } else if (is_raw_xmp_keyword(e.keyword)) {
            if (const auto packet = decode_raw_profile_hex(e.text)) {
                scan.text_metadata = true;
                scan_xmp_packet(lossy_utf8(*packet), scan);
                scan.raw_tags.push_back(container_tag(e.type, e.keyword, bytes_text(packet->size())));
                continue;
            }
            scan.xmp_gps_mentioned = true;
        }
        const std::string_view text = trim_unicode(e.text);
        // A text of which nothing could be kept still gets a row when it was cut, since the chunk
        // did hold something.
        if (text.empty() && !e.cut) continue;
        if (is_xmp_keyword(e.keyword)) {
            scan.text_metadata = true;
            scan_xmp_packet(text, scan);
            scan.raw_tags.push_back(container_tag("iTXt", e.keyword, bytes_text(text.size())));
            continue;
        }
        std::string value = e.cut ? cut_text_value(text) : cap_text_value(text);
        // Tested before generation parameters, so a text named as a GPS field is always treated as
        // location, whatever its content looks like.
        if (is_gps_text_keyword(e.keyword)) {
            scan.text_metadata = true;
            scan.text_location = true;
            scan.add_gps_row({"png." + e.keyword, "PNG:" + e.keyword, value, true, false});
        } else if (is_generation_parameter_entry(e.keyword, text)) {
            scan.ai_params.push_back({"ai." + ascii_lower(e.keyword), e.keyword, value, true, true});
        } else {
            scan.text_metadata = true;
            scan.xmp_iptc.push_back({"png." + e.keyword, "PNG:" + e.keyword, value, false, is_multiline_text(text) || e.cut});
        }
        scan.raw_tags.push_back(container_tag("TEXT", e.keyword, std::move(value)));
        // The text itself is no longer needed; only its rows are kept.
        std::string().swap(e.text);
    }
}

// Walks the RIFF chunks behind the 12-byte file header. As in the PNG walk, a chunk that does not
// fit ends it quietly. The pixel chunks match none of the branches and are stepped over.
void scan_webp(ByteSource& source, ContainerScan& scan) {
    const uint64_t size = source.size();
    uint64_t pos = 12;
    for (uint32_t steps = 0; pos + 8 <= size && steps < 1'000'000; ++steps) {
        std::array<uint8_t, 8> h{};
        if (!source.read(pos, h)) break;
        const std::string_view code(reinterpret_cast<const char*>(h.data()), 4);
        const uint32_t chunk_size = load_le32(&h[4]);
        const uint64_t data_at = pos + 8;
        if (uint64_t{chunk_size} > size - data_at) break;
        // Chunks are padded to an even size that the stored size leaves out: 5 bytes of data take
        // 8 + 5 + 1 = 14 in the file. If the last pad byte is missing, pos ends one past the
        // source and the loop condition stops the walk.
        const uint64_t pad = chunk_size % 2;
        const uint64_t total = 8 + uint64_t{chunk_size} + pad;
        pos = data_at + chunk_size + pad;
        if (code == "ANIM") {
            scan.is_animated = true;
        } else if (code == "VP8X") {
            if (chunk_size >= 10) {
                // Bit 1 of the VP8X flags byte declares an animation, so the file counts as
                // animated even if no ANIM chunk is reached.
                if (const auto flags = read_byte(source, data_at); flags && (*flags & 2)) scan.is_animated = true;
            }
        } else if (code == "EXIF") {
            if (chunk_size > imaging::exif::kMaxExifBlockBytes) {
                scan.count(total);
                scan.unreadable_exif = true;
                continue;
            }
            auto data = read_range(source, data_at, chunk_size);
            if (!data) break;
            const auto block = without_exif_signature(*data);
            if (!(block.size() >= 26 && is_orientation_only_exif(block))) scan.count(total);
            scan.exif_blocks.emplace_back(block.begin(), block.end());
        } else if (code == "ICCP") {
            scan.has_icc_profile = true;
            scan.icc_bytes += chunk_size;
            if (chunk_size > kMaxInflatedBytes) continue;
            if (auto data = read_range(source, data_at, chunk_size)) scan.icc_profile_name = icc_profile_description(*data);
        } else if (code == "XMP ") {
            scan.count_text(total);
            if (chunk_size > kMaxInflatedBytes) {
                // A packet too large to read is taken to mention a location, as it cannot be ruled
                // out.
                scan.xmp_gps_mentioned = true;
            } else if (auto data = read_range(source, data_at, chunk_size)) {
                scan_xmp_packet(lossy_utf8(*data), scan);
            }
            scan.raw_tags.push_back(container_tag("XMP", "XMP", bytes_text(chunk_size)));
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_source_range(ByteSource& source, uint64_t offset, uint64_t length) {
    // Checked before the allocation, so a length invented by a damaged file cannot demand memory.
    // Comparing against size minus offset, after the offset itself, keeps the arithmetic from
    // wrapping.
    if (offset > source.size() || length > source.size() - offset) return std::nullopt;
    Bytes out(static_cast<size_t>(length));
    if (!source.read(offset, out)) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> heif_exif_item_block(std::span<const uint8_t> item) {
    if (item.size() < 4) return std::nullopt;
    // The item begins with a big-endian count of the bytes between this field and the TIFF header.
    // A value of 6, for an Exif signature, gives 4 + 6 = 10. The sum is 64-bit so that the largest
    // count cannot wrap to a small offset.
    const uint64_t skip = uint64_t{4} + load_be32(item.data());
    if (skip >= item.size()) return std::nullopt;
    return std::vector<uint8_t>(item.begin() + static_cast<std::ptrdiff_t>(skip), item.end());
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Only A to Z change, independent of the locale, so the bytes of non-ASCII characters in a
    // keyword stay intact.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void ContainerScan::count(uint64_t bytes) {
    // An unsigned sum smaller than one of its terms has wrapped; the total then stays at the
    // maximum instead of restarting near zero.
    metadata_bytes = metadata_bytes + bytes < metadata_bytes ? UINT64_MAX : metadata_bytes + bytes;
    removable_metadata = true;
}

void ContainerScan::count_text(uint64_t bytes) {
    count(bytes);
    text_metadata = true;
}

// Judges by content alone, never by file name. `b` is the start of the file and may be shorter
// than it, so each signature is compared only once its length is known to be there.
std::optional<SourceFormat> detect_scan_format(std::span<const uint8_t> b, uint64_t file_size) {
    if (b.size() < 3) return std::nullopt;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return SourceFormat::Jpeg;
    static constexpr uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return SourceFormat::Png;
    if (b.size() >= 12 && starts_with(b, "RIFF") && std::memcmp(&b[8], "WEBP", 4) == 0) return SourceFormat::Webp;
    if (b.size() >= 4) {
        // The byte order mark decides on which side the version byte lies: 0x2A is classic TIFF,
        // 0x2B is BigTIFF.
        const bool ii = b[0] == 'I' && b[1] == 'I' && (b[2] == 0x2A || b[2] == 0x2B) && b[3] == 0;
        const bool mm = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 0x2A || b[3] == 0x2B);
        if (ii || mm) return SourceFormat::Tiff;
    }
    if (b.size() >= 12 && std::memcmp(&b[4], "ftyp", 4) == 0) {
        static constexpr std::string_view brands[] = {"mif1", "msf1", "heic", "heix", "heif", "hevc", "hevx"};
        const auto matches = [&](size_t at) {
            const std::string_view brand(reinterpret_cast<const char*>(&b[at]), 4);
            return std::find(std::begin(brands), std::end(brands), brand) != std::end(brands);
        };
        if (matches(8)) return SourceFormat::Heic;
        // The compatible brands end where the ftyp box, the file or the bytes at hand end,
        // whichever comes first. They start at 16, behind the major brand and its version: a box
        // of 24 bytes holds two, at 16 and 20.
        const uint64_t limit = std::min<uint64_t>({uint64_t{load_be32(b.data())}, file_size, b.size()});
        if (limit >= 20) {
            for (uint64_t at = 16; at + 4 <= limit; at += 4) {
                if (matches(static_cast<size_t>(at))) return SourceFormat::Heic;
            }
        }
    }
    return std::nullopt;
}

// True for a classic TIFF block whose first directory has the orientation tag as its single entry
// and no directory after it. The tag's value is not looked at, and neither is anything outside the
// directory.
bool is_orientation_only_exif(std::span<const uint8_t> b) {
    // 26 is the smallest such block: an 8-byte header, a 2-byte entry count, one 12-byte entry and
    // the 4-byte offset of the next directory.
    if (b.size() < 26) return false;
    bool little;
    if (b[0] == 'I' && b[1] == 'I' && load_le16(&b[2]) == 42) {
        little = true;
    } else if (b[0] == 'M' && b[1] == 'M' && load_be16(&b[2]) == 42) {
        little = false;
    } else {
        return false;
    }
    const uint64_t ifd0 = little ? load_le32(&b[4]) : load_be32(&b[4]);
    if (ifd0 + 18 > b.size()) return false;
    const auto at = static_cast<size_t>(ifd0);
    const uint16_t count = little ? load_le16(&b[at]) : load_be16(&b[at]);
    const uint16_t tag = little ? load_le16(&b[at + 2]) : load_be16(&b[at + 2]);
    const uint32_t next = little ? load_le32(&b[at + 14]) : load_be32(&b[at + 14]);
    // The next-directory offset must be zero, as a second directory, often a thumbnail, would be
    // metadata worth removing.
    return count == 1 && tag == 0x0112 && next == 0;
}

std::optional<std::string> icc_profile_description(std::span<const uint8_t> p) {
    // The tag table starts at 128 with its count, so at least 132 bytes are needed before byte 128
    // can be read; "acsp" at 36 is the mark of an ICC profile.
    if (p.size() <= 131 || std::memcmp(&p[36], "acsp", 4) != 0) return std::nullopt;
    const uint32_t declared = load_be32(&p[128]);
    const uint64_t room = (p.size() - 132) / 12;
    // The declared count is not taken at its word: a profile of 156 bytes has room for (156 - 132)
    // / 12 = 2 entries, so no more than 2 are visited even if it claims thousands.
    const uint64_t count = std::min<uint64_t>({declared, 256, room});
    const auto clean = [](std::string text) -> std::optional<std::string> {
        std::string_view v = text;
        while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
        while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
        v = trim_unicode(v);
        if (v.empty()) return std::nullopt;
        return std::string(v);
    };
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = static_cast<size_t>(132 + i * 12);
        if (std::memcmp(&p[e], "desc", 4) != 0) continue;
        const uint64_t offset = load_be32(&p[e + 4]);
        const uint64_t size = load_be32(&p[e + 8]);
        // Twelve bytes are the least both layouts need before their text or records, and the later
        // reads at data[8] rely on it. An entry that does not fit is skipped in favour of a later
        // one.
        if (size < 12 || offset > p.size() || size > p.size() - offset) continue;
        const auto data = p.subspan(static_cast<size_t>(offset), static_cast<size_t>(size));
        std::optional<std::string> text;
        if (starts_with(data, "desc")) {
            const uint64_t n = std::min<uint64_t>(load_be32(&data[8]), data.size() - 12);
            text = clean(lossy_utf8(data.subspan(12, static_cast<size_t>(n))));
        } else if (starts_with(data, "mluc") && data.size() >= 28 && load_be32(&data[8]) != 0) {
            // Only the first record of a multi-language text is used, whatever its language.
            // Records start at 16, so its length lies at 20 and its offset, relative to the tag's
            // data, at 24.
            const uint64_t len = load_be32(&data[20]);
            const uint64_t off = load_be32(&data[24]);
            if (len < 2 || off > data.size() || len > data.size() - off) continue;
            std::u16string units;
            // The text is big-endian UTF-16; an odd last byte is ignored, since k + 1 must stay
            // below len.
            for (uint64_t k = 0; k + 1 < len; k += 2) units.push_back(static_cast<char16_t>(load_be16(&data[off + k])));
            std::string utf8;
            for (size_t k = 0; k < units.size(); ++k) {
                uint32_t cp = units[k];
                if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
                    // Joins a surrogate pair: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. The second unit is then skipped so it is not taken for a lone
                    // surrogate.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                    ++k;
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // A surrogate without its partner has no valid UTF-8 form, so the replacement
                    // character stands in for it.
                    cp = 0xFFFD;
                }
                if (cp < 0x80) {
                    utf8.push_back(static_cast<char>(cp));
                } else if (cp < 0x800) {
                    utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                    utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else if (cp < 0x10000) {
                    utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                    utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else {
                    utf8.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                    utf8.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                }
            }
            text = clean(std::move(utf8));
        }
        // An entry whose text is blank after cleaning does not end the search; a later "desc"
        // entry may still supply a name.
        if (text) return text;
    }
    return std::nullopt;
}

std::optional<size_t> itxt_text_offset(std::span<const uint8_t> d) {
    const auto find_nul = [&](size_t from) -> std::optional<size_t> {
        if (from > d.size()) return std::nullopt;
        const auto it = std::find(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), uint8_t{0});
        if (it == d.end()) return std::nullopt;
        return static_cast<size_t>(it - d.begin());
    };
    const auto keyword_end = find_nul(0);
    if (!keyword_end) return std::nullopt;
    // Skips the keyword's NUL, the compression flag and the method byte. For a 5-byte keyword with
    // empty language and translated keyword, the NULs lie at 5, 8 and 9, and the text starts at
    // 10.
    const size_t language_at = *keyword_end + 3;
    if (language_at > d.size()) return std::nullopt;
    const auto language_end = find_nul(language_at);
    if (!language_end) return std::nullopt;
    const auto translated_end = find_nul(*language_end + 1);
    if (!translated_end) return std::nullopt;
    // May equal the size of the data, which means an empty text, not an error.
    return *translated_end + 1;
}

namespace {

// Stopped is kept apart from Failed so that inflate_text can keep the text it read up to a limit,
// while a damaged stream yields nothing.
enum class Inflated { Whole, Stopped, Failed };

// Inflates `compressed` piece by piece into `take`, which returns false to stop reading (the rest
// is never inflated); Failed for a damaged or cut stream.
template <class Take>
Inflated inflate_pieces(std::span<const uint8_t> compressed, Take&& take) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Inflated::Failed;
    std::array<uint8_t, 16384> buf{};
    z.next_in = const_cast<Bytef*>(compressed.data());
    // zlib counts its input in 32 bits, so the size is clamped rather than truncated.
    z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT32_MAX));
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buf.data();
        z.avail_out = buf.size();
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::span<const uint8_t> produced(buf.data(), buf.size() - z.avail_out);
        // This exit leaves the function early and must free the zlib state itself; the other ways
        // out of the loop share the call below it.
        if (!take(produced)) {
            inflateEnd(&z);
            return Inflated::Stopped;
        }
        // No output and no input left means nothing can change any more. A full buffer with the
        // input used up is different: more output may be pending, so the loop goes on.
        if (rc == Z_OK && produced.empty() && z.avail_in == 0) {
            rc = Z_BUF_ERROR;  // the stream ended early
            break;
        }
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? Inflated::Whole : Inflated::Failed;
}

// Appends `in` to `out` as UTF-8 while `out` stays within `limit`; false when it could not all go.
bool append_latin1(std::string& out, std::span<const uint8_t> in, size_t limit) {
    for (const uint8_t c : in) {
        const size_t n = c < 0x80 ? 1 : 2;
        // The whole character must fit. With 9 bytes written and a limit of 10, a byte from 0x80
        // up needs two and stops the copy, so the text never ends in half a character. What was
        // appended before stays.
        if (out.size() + n > limit) return false;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Latin-1 codes equal the first 256 code points, so two bytes always suffice: E9
            // becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

}  // namespace

// All or nothing: a result over the limit is dropped just like a damaged stream, because a partial
// profile is of no use to the caller.
std::optional<std::vector<uint8_t>> inflate_capped(std::span<const uint8_t> compressed, size_t limit) {
    std::vector<uint8_t> out;
    const Inflated done = inflate_pieces(compressed, [&](std::span<const uint8_t> produced) {
        if (out.size() + produced.size() > limit) return false;
        out.insert(out.end(), produced.begin(), produced.end());
        return true;
    });
    if (done != Inflated::Whole) return std::nullopt;
    return out;
}

std::optional<LimitedText> inflate_text(std::span<const uint8_t> compressed, size_t limit, bool latin1) {
    LimitedText out;
    const Inflated done = inflate_pieces(compressed, [&](std::span<const uint8_t> produced) {
        // Grown by hand so that the buffer never passes the limit (doubling would nearly double it).
        const size_t needed = out.text.size() + produced.size() * (latin1 ? 2 : 1);
        if (needed > out.text.capacity()) out.text.reserve(std::min(limit, std::max(needed, out.text.capacity() * 2)));
        if (latin1) return append_latin1(out.text, produced, limit);
        // Cannot wrap, as no append takes the text past the limit. The cut is made by bytes and
        // may split a character, which read_text_entry repairs for UTF-8.
        const size_t room = limit - out.text.size();
        out.text.append(reinterpret_cast<const char*>(produced.data()), std::min(room, produced.size()));
        return produced.size() <= room;
    });
    // A stream that breaks late yields nothing, even if earlier pieces were appended, so the
    // caller treats the text as unread.
    if (done == Inflated::Failed) return std::nullopt;
    out.complete = done == Inflated::Whole;  // stopped: more text follows, not read
    return out;
}

LimitedText latin1_text(std::span<const uint8_t> bytes, size_t limit) {
    LimitedText out;
    out.text.reserve(std::min(limit, bytes.size() * 2));
    out.complete = append_latin1(out.text, bytes, limit);
    return out;
}

bool is_xmp_keyword(std::string_view k) { return k == "XML:com.adobe.xmp"; }
// The raw profile and XMP keywords must match exactly, including case; only the GPS prefix in
// is_gps_text_keyword ignores it, so "exif:GPSLatitude" and "EXIF:gpslatitude" both match there.
bool is_raw_exif_keyword(std::string_view k) { return k == "Raw profile type exif" || k == "Raw profile type APP1"; }
bool is_raw_xmp_keyword(std::string_view k) { return k == "Raw profile type xmp"; }
bool is_gps_text_keyword(std::string_view k) { return k.size() >= 8 && ascii_lower(k.substr(0, 8)) == "exif:gps"; }

// Returns the bytes only when the text decodes to exactly the declared length. The profile name is
// skipped unread, since the caller has already chosen by keyword.
std::optional<std::vector<uint8_t>> decode_raw_profile_hex(std::string_view text) {
    // "\n<name>\n<spaces><decimal length>\n<hex digits, wrapped>"
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r' || text[pos] == ' ')) ++pos;
    const auto name_end = text.find('\n', pos);
    if (name_end == std::string_view::npos) return std::nullopt;
    pos = name_end + 1;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    uint64_t length = 0;
    size_t digits = 0;
    // Twelve digits stay far below the 64-bit range, so the length cannot overflow before it is
    // compared with the block limit.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 12) {
        length = length * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || length == 0 || length > imaging::exif::kMaxExifBlockBytes) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(length));
    // Holds the first digit of a byte until the second arrives, or -1 between bytes. It survives
    // line breaks, so a pair split by wrapping still joins: 4, newline, D gives 0x4D.
    int high = -1;
    for (; pos < text.size() && out.size() < length; ++pos) {
        const char c = text[pos];
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        const int v = hex_value(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (out.size() != length) return std::nullopt;
    // Removed after the length check, because the declared length includes the signature.
    if (starts_with(out, kExifSignature)) out.erase(out.begin(), out.begin() + 6);
    return out;
}

// Detects the format from the first bytes and hands the source to the matching walk. An error
// comes only from a failed first read or an unknown format; damage further in shortens the result
// instead, so callers must also look at the marks for unreadable content.
std::expected<ContainerScan, std::string> scan_container(ByteSource& source) {
    std::array<uint8_t, 4096> head_buf{};
    const size_t head_len = static_cast<size_t>(std::min<uint64_t>(head_buf.size(), source.size()));
    const std::span<uint8_t> head(head_buf.data(), head_len);
    if (!source.read(0, head)) return std::unexpected(std::string(kUnsupportedFormat));
    const auto format = detect_scan_format(head, source.size());
    if (!format) return std::unexpected(std::string(kUnsupportedFormat));
    ContainerScan scan;
    scan.format = *format;
    switch (*format) {
        case SourceFormat::Jpeg: scan_jpeg(source, scan); break;
        case SourceFormat::Png: scan_png(source, scan); break;
        case SourceFormat::Webp: scan_webp(source, scan); break;
        case SourceFormat::Tiff: scan_tiff_ifd0(source, scan); break;
        case SourceFormat::Heic: {
            // Bytes already in memory are walked where they lie. Other sources, a spliced one
            // included, are copied whole first if they are small enough.
            if (auto* memory = dynamic_cast<MemorySource*>(&source)) {
                scan_heif_boxes(memory->bytes(), scan);
            } else if (source.size() <= kMaxHeifFileBytes) {
                // The box walk and libheif read the file whole; HEIF files are camera-sized.
                if (const auto whole = read_range(source, 0, source.size())) scan_heif_boxes(*whole, scan);
            } else {
                // Too large to load, so its EXIF is declared unreadable instead of absent.
                scan.unreadable_exif = true;
            }
            break;
        }
    }
    return scan;
}

std::expected<ContainerScan, std::string> scan_container(std::span<const uint8_t> bytes) {
    // Wrapping the bytes in a MemorySource lets find_end_of_image and the HEIC branch read them in
    // place; the bytes need to live only as long as this call reads them.
    MemorySource source(bytes);
    return scan_container(source);
}

}  // namespace morvane::exif_cleaner
