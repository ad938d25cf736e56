// XMP, IPTC and generation-parameter texts, and the bounds on every free-text value: substring
// searches only, no XML document is built and no value grows past kMaxTextValueBytes.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/xmp_location.hpp"

namespace morvane::exif_cleaner {

namespace {

// Length of the Unicode white-space character at the start of s (0 when none).
size_t white_space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // U+0085 and U+00A0 need both bytes to match: a lone 0x85 or 0xA0 may be the last byte of some
    // other character and is not white space here.
    if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
        return 2;
    if (s.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        const auto c2 = static_cast<unsigned char>(s[2]);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                        // U+1680
        // Covers U+2000 to U+200A, U+2028, U+2029 and U+202F, which share the lead bytes E2 80.
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                        // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                        // U+3000
    }
    return 0;
}

// Length of the white-space character that ends s, 0 when there is none. It tries tails of one,
// two and three bytes and accepts one only when white_space_prefix consumes exactly that tail. The
// final A0 of C3 A0 (à) is therefore left alone, while C2 A0 is matched at n == 2.
size_t white_space_suffix(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        if (white_space_prefix(tail) == n) return n;
    }
    return 0;
}

// Pairs of reported key and the property name searched for. scan_xmp_packet walks the table in
// this order, so it also sets the order of the rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kXmpProperties{{
    {"xmp.creatorTool", "xmp:CreatorTool"},
    {"xmp.createDate", "xmp:CreateDate"},
    {"xmp.modifyDate", "xmp:ModifyDate"},
    {"xmp.creator", "dc:creator"},
    {"xmp.rights", "dc:rights"},
    {"xmp.description", "dc:description"},
    {"xmp.softwareAgent", "stEvt:softwareAgent"},
}};

// One dataset of IPTC record 2 that gets a row of its own: number is compared with the dataset
// byte, and the other fields are copied into the row. Keywords (dataset 25) are collected
// separately because they repeat.
struct IptcDataset {
    uint8_t number;
    std::string_view key;
    std::string_view raw_name;
    bool sensitive;
};
constexpr std::array<IptcDataset, 6> kIptcDatasets{{
    {80, "iptc.byline", "IPTC:By-line", true},
    {90, "iptc.city", "IPTC:City", true},
    {95, "iptc.province", "IPTC:Province-State", true},
    {101, "iptc.country", "IPTC:Country", true},
    {116, "iptc.copyright", "IPTC:CopyrightNotice", false},
    {120, "iptc.caption", "IPTC:Caption-Abstract", false},
}};

// Finds the attribute form, name="value", at its first occurrence and with double quotes only. The
// result is a view into text. A blank value counts as absent, which lets scan_xmp_packet go on to
// the element form.
std::optional<std::string_view> xmp_attribute(std::string_view text, std::string_view name) {
    const std::string needle = std::string(name) + "=\"";
    const auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at + needle.size();
    const auto end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = trim_unicode(text.substr(start, end - start));
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string_view> xmp_element(std::string_view text, std::string_view name) {
    // The needle has no closing '>', so a start tag that carries attributes still matches; the
    // search for '>' then skips them.
    const auto open = text.find("<" + std::string(name));
    if (open == std::string_view::npos) return std::nullopt;
    const auto gt = text.find('>', open);
    if (gt == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(gt + 1);
    const auto close = after.find("</" + std::string(name) + ">");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view content = after.substr(0, close);
    // List-valued properties wrap their items in rdf:li; only the first item is taken. When its
    // end tag is not found, find gives npos and std::min falls back to the rest of the content.
    if (const auto li = content.find("<rdf:li"); li != std::string_view::npos) {
        if (const auto li_gt = content.find('>', li); li_gt != std::string_view::npos) {
            const std::string_view inner = content.substr(li_gt + 1);
            content = inner.substr(0, std::min(inner.size(), inner.find("</rdf:li>")));
        }
    }
    content = trim_unicode(content);
    // A '<' still present means nested markup rather than plain text, so nothing is reported
    // instead of raw tags.
    if (content.empty() || content.find('<') != std::string_view::npos) return std::nullopt;
    return content;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// Returns a view into the caller's bytes without copying, so the result must not outlive them.
// Text made only of white space becomes empty.
std::string_view trim_unicode(std::string_view text) {
    while (const size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (const size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

// The limit of 120 counts bytes, not characters.
bool is_multiline_text(std::string_view text) { return text.size() > 120 || contains(text, "\n"); }

std::string lossy_utf8(std::span<const uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    while (i < b.size()) {
        const uint8_t c = b[i];
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            // A run of ASCII at once: most metadata text is nothing else.
            size_t end = i + 1;
            while (end < b.size() && b[end] < 0x80) ++end;
            out.append(reinterpret_cast<const char*>(b.data() + i), end - i);
            i = end;
            continue;
        }
        // Lead bytes outside these three ranges (stray continuation bytes, C0, C1 and F5 upward)
        // leave len at 0 and are replaced one at a time.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; min = 0x10000; }
        // The length check comes before the loop so that b[i + k] is never read past the end.
        bool ok = len != 0 && i + len <= b.size();
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        size_t good = 1;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (b[i + k] & 0x3F);
            // Counts the bytes accepted so far. For E2 82 41 it stops at 2: E2 82 becomes one
            // U+FFFD and the 41 is read again as 'A'.
            good = k + 1;
        }
        // Rejects overlong forms, values above U+10FFFF and surrogates. ED A0 80, for example,
        // decodes to D800 and is replaced.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(b.data() + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += len == 0 ? 1 : good;  // the maximal invalid prefix becomes one U+FFFD
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time.
        uint64_t word = 0;
        while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080u) == 0)) i += 8;
        // The eight-byte steps may have consumed the whole string, so the end is tested again
        // before s[i] is read.
        if (i >= s.size()) break;
        const auto c = static_cast<uint8_t>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Here n counts continuation bytes only, so the last byte of the sequence is s[i + n] and
        // must lie inside the string.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Two-byte sequences need no range test: with lead bytes starting at C2 their smallest
        // value is already 0x80.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// Each Latin-1 byte is its own code point, so no input can fail. Bytes from 0x80 up become two: E9
// gives C0 | 3 = C3 and 80 | 29 = A9.
std::string latin1_to_utf8(std::span<const uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    for (const uint8_t c : b) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {
// The largest UTF-8 character boundary at or below `limit` (the size when it is smaller).
size_t utf8_boundary(std::string_view t, size_t limit) {
    if (t.size() <= limit) return t.size();
    // Steps back while the first byte to be cut off is a continuation byte. With "abc€" and limit
    // 4, t[4] is 82, so the cut moves to 3 and the whole euro sign is dropped.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}
}  // namespace

std::string cap_text_value(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.size() <= kMaxTextValueBytes) return std::string(t);
    std::string out(t.substr(0, utf8_boundary(t, kMaxTextValueBytes)));
    // The total is the size of the trimmed text before the cut.
    out += "\n\xE2\x80\xA6 [truncated, " + std::to_string(t.size()) + " bytes total]";
    return out;
}

// Unlike cap_text_value, this adds its note every time, even to text that was short enough; empty
// text gives the note alone.
std::string cut_text_value(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    std::string out(t.substr(0, utf8_boundary(t, kMaxTextValueBytes)));
    if (!out.empty()) out += "\n";
    out += kTextLimitNote;
    return out;
}

// Charges each kept value to text_budget, which all values of one scan share. With 10 bytes left
// and a 25-byte ASCII value, the first 10 bytes are kept, the note is added and the budget drops
// to 0. From then on a non-empty value yields only the note.
std::string ContainerScan::keep_text(std::string_view text) {
    std::string value = cap_text_value(text);
    if (value.size() <= text_budget) {
        text_budget -= value.size();
        return value;
    }
    value = cut_text_value(std::string_view(value).substr(0, utf8_boundary(value, static_cast<size_t>(text_budget))));
    text_budget = 0;
    return value;
}

// The first row with a given key wins; later ones are dropped.
void ContainerScan::add_gps_row(MetadataItem row) {
    const bool known = std::any_of(gps_rows.begin(), gps_rows.end(), [&](const MetadataItem& r) { return r.key == row.key; });
    if (!known) gps_rows.push_back(std::move(row));
}

// Some keywords are enough by themselves, in any letter case. General ones such as "comment" also
// need telltale content: "Steps: 20, Sampler: x" qualifies, "Steps: 20" alone does not. The
// content searches are case-sensitive.
bool is_generation_parameter_entry(std::string_view keyword, std::string_view value) {
    const std::string k = ascii_lower(keyword);
    if (k == "parameters" || k == "prompt" || k == "workflow" || k == "dream" || k == "sd-metadata" ||
        k == "generation data")
        return true;
    if (k != "comment" && k != "description" && k != "usercomment") return false;
    const std::string_view v = trim_unicode(value);
    if (contains(v, "Negative prompt:")) return true;
    if (contains(v, "Steps:") && contains(v, "Sampler:")) return true;
    return v.starts_with("{") &&
           (contains(v, "\"class_type\"") || contains(v, "\"uc\"") || contains(v, "\"cfg_scale\""));
}

void scan_xmp_location(std::string_view text, ContainerScan& scan) {
    // This plain search sets the flag even when find_xmp_location yields no property, so a mention
    // of GPS is recorded without a readable value.
    if (contains(text, "exif:GPS") || contains(text, ":GPSLatitude") || contains(text, ":GPSLongitude"))
        scan.xmp_gps_mentioned = true;
    const XmpLocationScan found = find_xmp_location(text);
    // What the walk could not read may name a place.
    if (!found.complete) scan.xmp_gps_mentioned = true;
    for (const XmpLocationProperty& p : found.properties) {
        scan.xmp_gps_mentioned = true;
        scan.add_gps_row({"xmp." + p.name, p.name, scan.keep_text(p.value), true, false});
    }
}

void scan_xmp_packet(std::string_view text, ContainerScan& scan) {
    scan_xmp_location(text, scan);
    for (const auto& [key, name] : kXmpProperties) {
        // The same property may be written as an attribute or as an element; the attribute is
        // preferred and at most one row per property results.
        auto value = xmp_attribute(text, name);
        if (!value) value = xmp_element(text, name);
        if (!value) continue;
        scan.xmp_iptc.push_back({std::string(key), std::string(name), scan.keep_text(*value), false, false});
        scan.text_metadata = true;
    }
    if (contains(text, "<xmpMM:History") || contains(text, "photoshop:History")) {
        // Only the presence of a history is reported; its entries are not copied.
        scan.xmp_iptc.push_back({"xmp.editHistory", "xmpMM:History", "Present", true, false});
        scan.text_metadata = true;
    }
}

void scan_iptc_iim(std::span<const uint8_t> b, ContainerScan& scan) {
    std::vector<std::string> keywords;
    size_t pos = 0;
    // A dataset header is five bytes: 1C, record, dataset and a two-byte length. The checks below
    // keep pos at or below b.size(), so this subtraction cannot wrap.
    while (b.size() - pos >= 5) {
        // Bytes that do not start a dataset are skipped one by one, so the datasets may follow
        // other data.
        if (b[pos] != 0x1C) {
            ++pos;
            continue;
        }
        const uint8_t record = b[pos + 1];
        const uint8_t dataset = b[pos + 2];
        uint64_t length = (uint64_t{b[pos + 3]} << 8) | b[pos + 4];
        pos += 5;
        // With the top bit set, the low 15 bits say how many length bytes follow. Length bytes 80
        // 04 00 01 00 00 give n = 4 and a length of 65536.
        if (length & 0x8000) {
            const size_t n = length & 0x7FFF;
            if (n > 4) break;
            if (b.size() - pos < n) break;
            length = 0;
            for (size_t k = 0; k < n; ++k) length = (length << 8) | b[pos + k];
            pos += n;
        }
        // A length running past the end stops the walk, but what was gathered before it, keywords
        // included, is still reported.
        if (length > b.size() - pos) break;
        const auto data = b.subspan(pos, static_cast<size_t>(length));
        pos += static_cast<size_t>(length);
        // Tested only after pos has moved past the data, so datasets of other records are skipped
        // whole.
        if (record != 2) continue;
        std::string text = lossy_utf8(data);
        std::string_view v = text;
        while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
        while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
        v = trim_unicode(v);
        if (v.empty()) continue;
        // Set for any non-empty dataset of record 2, including those that get no row.
        scan.text_metadata = true;
        if (dataset == 25) {
            keywords.emplace_back(v);
            continue;
        }
        for (const IptcDataset& d : kIptcDatasets) {
            if (d.number == dataset) {
                scan.xmp_iptc.push_back({std::string(d.key), std::string(d.raw_name), scan.keep_text(v), d.sensitive, false});
            }
        }
    }
    if (!keywords.empty()) {
        std::string joined;
        for (size_t i = 0; i < keywords.size(); ++i) {
            if (i) joined += ", ";
            joined += keywords[i];
        }
        scan.xmp_iptc.push_back({"iptc.keywords", "IPTC:Keywords", std::move(joined), false, false});
    }
}

}  // namespace morvane::exif_cleaner
