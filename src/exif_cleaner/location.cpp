// The location wipes of single metadata pieces. The EXIF wipe edits a copy in place so that the
// block can go back where it came from: nothing moves except the entries of a directory that
// loses a GPS pointer, which close up inside their own table.
#include "exif_cleaner/location.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/xmp_location.hpp"
#include "imaging/exif/endian.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/ifd_reader.hpp"

namespace morvane::exif_cleaner {

using imaging::exif::load_be16;
using imaging::exif::load_be32;
using imaging::exif::load_le16;
using imaging::exif::load_le32;

namespace {

constexpr uint16_t kTagGps = imaging::exif::kTagGpsIfd;
constexpr uint16_t kTagExif = imaging::exif::kTagExifIfd;
constexpr uint64_t kEntry = 12;
// Directories visited at most, as many as the field reader follows.
constexpr size_t kMaxDirectories = imaging::exif::kMaxDirectories;
// Pointer removals at most; a block whose directories overlap could otherwise keep producing them.
constexpr size_t kMaxRemovals = 4096;

class Block {
public:
    Block(std::vector<uint8_t>& bytes, bool little) : b_(bytes), little_(little) {}

    uint64_t size() const { return b_.size(); }
    bool within(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    uint16_t u16(uint64_t at) const { return little_ ? load_le16(&b_[at]) : load_be16(&b_[at]); }
    uint32_t u32(uint64_t at) const { return little_ ? load_le32(&b_[at]) : load_be32(&b_[at]); }
    void put16(uint64_t at, uint16_t v) {
        b_[at] = static_cast<uint8_t>(little_ ? v : v >> 8);
        b_[at + 1] = static_cast<uint8_t>(little_ ? v >> 8 : v);
    }
    void zero(uint64_t from, uint64_t to) {
        to = std::min<uint64_t>(to, b_.size());
        if (from < to) std::fill(b_.begin() + static_cast<std::ptrdiff_t>(from), b_.begin() + static_cast<std::ptrdiff_t>(to), 0);
    }
    // Entries of the directory at `offset` that lie wholly inside the block (as the reader sees them).
    uint16_t readable_entries(uint64_t offset) const {
        if (!within(offset, 2)) return 0;
        const uint64_t room = (b_.size() - offset - 2) / kEntry;
        return static_cast<uint16_t>(std::min<uint64_t>(u16(offset), room));
    }
    std::optional<uint32_t> next_link(uint64_t offset) const {
        if (!within(offset, 2)) return std::nullopt;
        const uint64_t link = offset + 2 + kEntry * u16(offset);
        if (!within(link, 4)) return std::nullopt;
        return u32(link);
    }
    // Removes entry `index` of the directory at `offset`: the later entries and the next-IFD link
    // (as far as they lie in the block) move up one entry, the freed bytes become zero.
    void remove_entry(uint64_t offset, uint16_t index) {
        const uint16_t count = u16(offset);
        const uint64_t from = offset + 2 + kEntry * (uint64_t{index} + 1);
        const uint64_t end = std::min<uint64_t>(offset + 2 + kEntry * count + 4, b_.size());
        if (from < end) std::memmove(&b_[from - kEntry], &b_[from], static_cast<size_t>(end - from));
        zero(std::max<uint64_t>(end, from) - kEntry, std::max<uint64_t>(end, from));
        put16(offset, static_cast<uint16_t>(count - 1));
    }
    // The GPS directory at `g` and the out-of-line data of its entries zeroed, as far as they lie
    // in the block.
    void zero_gps_directory(uint64_t g) {
        if (!within(g, 2)) return;
        const uint16_t n = u16(g);
        const uint16_t readable = readable_entries(g);
        for (uint16_t i = 0; i < readable; ++i) {
            const uint64_t e = g + 2 + kEntry * i;
            const uint16_t type = u16(e + 2);
            const uint64_t size = uint64_t{u32(e + 4)} * imaging::exif::tiff_type_size(type);
            if (size <= 4) continue;
            const uint64_t at = u32(e + 8);
            if (within(at, size)) zero(at, at + size);
        }
        zero(g, g + 2 + kEntry * n + 4);
    }

private:
    std::vector<uint8_t>& b_;
    bool little_;
};

// Directories that may hold a GPS pointer: the IFD chain and every Exif IFD it names.
std::vector<uint64_t> pointer_directories(const Block& b, uint64_t ifd0) {
    std::vector<uint64_t> dirs;
    const auto seen = [&](uint64_t at) { return std::find(dirs.begin(), dirs.end(), at) != dirs.end(); };
    std::vector<uint64_t> chain;
    for (uint64_t at = ifd0; at != 0 && b.within(at, 2) && dirs.size() < kMaxDirectories && !seen(at);) {
        dirs.push_back(at);
        chain.push_back(at);
        at = b.next_link(at).value_or(0);
    }
    for (const uint64_t d : chain) {
        const uint16_t n = b.readable_entries(d);
        for (uint16_t i = 0; i < n && dirs.size() < kMaxDirectories; ++i) {
            const uint64_t e = d + 2 + kEntry * i;
            if (b.u16(e) != kTagExif) continue;
            const uint64_t at = b.u32(e + 8);
            if (at != 0 && b.within(at, 2) && !seen(at)) dirs.push_back(at);
        }
    }
    return dirs;
}

// One GPS pointer found and removed (its directory zeroed first); false when none is left.
bool remove_one_gps_pointer(Block& b, uint64_t ifd0) {
    for (const uint64_t d : pointer_directories(b, ifd0)) {
        const uint16_t n = b.readable_entries(d);
        for (uint16_t i = 0; i < n; ++i) {
            const uint64_t e = d + 2 + kEntry * i;
            if (b.u16(e) != kTagGps) continue;
            // Offsets below 8 name the header, never a directory.
            if (const uint64_t g = b.u32(e + 8); g >= 8) b.zero_gps_directory(g);
            // Zeroing may have reached this very directory; remove the entry only if it is still there.
            if (b.within(d, 2) && i < b.readable_entries(d) && b.u16(e) == kTagGps) {
                b.remove_entry(d, i);
            }
            return true;
        }
    }
    return false;
}

// Length of the Unicode white-space character at `at`, 0 when there is none.
size_t white_space_at(std::string_view s, size_t at) {
    const auto c = static_cast<uint8_t>(s[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    const auto rest = s.substr(at);
    static constexpr std::string_view kWide[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const std::string_view w : kWide) {
        if (rest.starts_with(w)) return w.size();
    }
    return 0;
}

// The element name: the first white-space separated word of the text between "<" and ">".
std::string_view first_word(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t w = white_space_at(s, i);
        if (w == 0) break;
        i += w;
    }
    const size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) ++i;
    return s.substr(start, i - start);
}

// The text without the spans that `cut` measures at each occurrence of `marker` in it (the span's
// start and where the text resumes); nothing when `cut` refuses one. A text without the marker
// comes back as it is, uncopied: packets can be tens of megabytes.
template <class Cut>
std::optional<std::string> cut_each(std::string text, std::string_view marker, Cut cut) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return text;
    const std::string_view view = text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (; at != std::string::npos; at = view.find(marker, pos)) {
        const auto span = cut(view, at, pos);
        if (!span) return std::nullopt;
        out.append(view.substr(pos, span->first - pos));
        pos = span->second;
    }
    out.append(view.substr(pos));
    return out;
}

using Cut = std::optional<std::pair<size_t, size_t>>;

// Each exif:GPS element with everything inside it.
std::optional<std::string> remove_gps_elements(std::string text) {
    return cut_each(std::move(text), "<exif:GPS", [](std::string_view text, size_t at, size_t) -> Cut {
        const size_t close = text.find('>', at);
        if (close == std::string_view::npos) return std::nullopt;
        if (text[close - 1] == '/') return std::pair{at, close + 1};
        const std::string_view name = first_word(text.substr(at + 1, close - at - 1));
        const std::string end_tag = "</" + std::string(name) + ">";
        const size_t end = text.find(end_tag, at);
        if (end == std::string_view::npos) return std::nullopt;
        return std::pair{at, end + end_tag.size()};
    });
}

// Each exif:GPS attribute with its quoted value and the spaces and tabs before it.
std::optional<std::string> remove_gps_attributes(std::string text) {
    return cut_each(std::move(text), "exif:GPS", [](std::string_view text, size_t at, size_t pos) -> Cut {
        size_t keep = at;
        while (keep > pos && (text[keep - 1] == ' ' || text[keep - 1] == '\t')) --keep;
        const size_t eq = text.find("=\"", at);
        if (eq == std::string_view::npos) return std::nullopt;
        const size_t end = text.find('"', eq + 2);
        if (end == std::string_view::npos) return std::nullopt;
        return std::pair{keep, end + 1};
    });
}

// Every location property left, known by its namespace whatever its prefix; nothing when the
// packet cannot be walked to its end.
std::optional<std::string> remove_location_properties(std::string_view text) {
    const XmpLocationScan scan = find_xmp_location(text);
    if (!scan.complete) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (const XmpLocationProperty& p : scan.properties) {
        if (p.begin < pos) continue;  // inside a property already cut
        out.append(text.substr(pos, p.begin - pos));
        pos = p.end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::vector<uint8_t> wipe_exif_gps(std::span<const uint8_t> block) {
    std::vector<uint8_t> out(block.begin(), block.end());
    const auto header = imaging::exif::TiffReader::open(block);
    if (!header) return out;
    Block b(out, header->byte_order() == imaging::exif::ByteOrder::Little);
    const uint64_t ifd0 = header->ifd0_offset();
    for (size_t removed = 0; removed < kMaxRemovals && remove_one_gps_pointer(b, ifd0); ++removed) {
    }
    return out;
}

std::optional<std::string> scrub_xmp_gps(std::span<const uint8_t> packet) {
    const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (!is_valid_utf8(text)) return std::nullopt;
    if (!contains_gps_bytes(packet) && !may_name_xmp_location(text)) return std::string(text);
    // Properties known by their namespace first: any prefix, either quote, drone positions. The
    // exif: passes then take what is not a property (a name in text), as they always did.
    std::optional<std::string> scrubbed = remove_location_properties(text);
    if (scrubbed) scrubbed = remove_gps_elements(std::move(*scrubbed));
    if (scrubbed) scrubbed = remove_gps_attributes(std::move(*scrubbed));
    if (!scrubbed || xmp_holds_location(*scrubbed)) return std::nullopt;
    return scrubbed;
}

bool contains_gps_bytes(std::span<const uint8_t> bytes) {
    constexpr std::string_view kGps = "GPS";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find(kGps) != std::string_view::npos;
}

}  // namespace morvane::exif_cleaner
