// Request path to embedded file, media types, page policy.
#include "platform/asset_resolve.hpp"

#include <array>
#include <cstring>

#include "platform/app_config.hpp"

namespace morvane::platform {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// Extension of the last component, lower-cased, without the dot; empty when there is none.
std::string extension_of(std::string_view path) {
    // Searching only after the last slash keeps a dot in a folder name out: "a.b/c" has no
    // extension.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lower_ascii(name.substr(dot + 1));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// At `i`: the length of a well-formed UTF-8 sequence (valid), or of the maximal ill-formed
/// subpart that one U+FFFD replaces (not valid), always at least 1.
std::pair<size_t, bool> utf8_sequence(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {1, true};
    size_t need;
    // lo and hi bound the second byte only. The narrowed ranges shut out overlong forms after E0
    // and F0, surrogates after ED and code points above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return {1, false};
    for (size_t k = 1; k <= need; ++k) {
        // The text ends inside the sequence; the k bytes present count as one error.
        if (i + k >= s.size()) return {k, false};
        auto b = static_cast<unsigned char>(s[i + k]);
        // The offending byte is not consumed, since it may start a character of its own: E2 82 41
        // gives {2, false}, and "A" is read next.
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {k, false};
    }
    return {need + 1, true};
}

/// Drops empty and "." components; keeps every other component (".." included) as it is.
std::string normalise_key(std::string_view path) {
    std::string key;
    size_t at = 0;
    // end stops at path.size(), so at becomes size + 1 after the last component and the loop ends;
    // "a//./b/" gives "/a/b".
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        at = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

// The length test comes first, so memcmp is not reached for a file shorter than the signature.
bool starts_with(std::span<const uint8_t> bytes, std::string_view magic, size_t offset = 0) {
    return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

/// Media type from the first bytes; empty when the signature says nothing.
std::string sniff(std::span<const uint8_t> b) {
    using namespace std::string_view_literals;
    // The sv literals carry their length, so the signatures below that contain zero bytes are
    // compared whole.
    if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size, so the format tag is at 8.
    if (starts_with(b, "RIFF"sv) && starts_with(b, "WEBP"sv, 8)) return "image/webp";
    if (starts_with(b, "BM"sv) && b.size() >= 14) return "image/bmp";
    if (starts_with(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with(b, "II*\x00"sv) || starts_with(b, "MM\x00*"sv)) return "image/tiff";
    // The specific brands must come before the bare "ftyp" test, which labels whatever is left as
    // MP4.
    if (starts_with(b, "ftypavif"sv, 4)) return "image/avif";
    if (starts_with(b, "ftypheic"sv, 4) || starts_with(b, "ftypmif1"sv, 4)) return "image/heif";
    if (starts_with(b, "ftyp"sv, 4)) return "video/mp4";
    if (starts_with(b, "wOFF"sv) || starts_with(b, "wOF2"sv)) return "application/font-woff";
    if (starts_with(b, "\x00\x01\x00\x00"sv)) return "font/ttf";
    if (starts_with(b, "OTTO"sv)) return "font/otf";
    // The literal is split because "\x00a" would be read as the single escape 0x0A.
    if (starts_with(b, "\x00" "asm"sv)) return "application/wasm";
    if (starts_with(b, "%PDF-"sv)) return "application/pdf";
    if (starts_with(b, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with(b, "{\\rtf"sv)) return "application/rtf";
    return {};
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    // Bytes are decoded first and UTF-8 is checked afterwards, because one character may arrive as
    // several escapes: "%C3%A9" becomes C3 A9, valid only together. Decoding happens once, so
    // "%252F" yields "%2F".
    for (size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        // A malformed or cut-off escape stays as written: "100%" and "%zz" come out unchanged.
        if (text[i] == '%' && i + 2 < text.size() &&
            (hi = hex_value(text[i + 1])) >= 0 && (lo = hex_value(text[i + 2])) >= 0) {
            raw += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            raw += text[i];
        }
    }
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        auto [n, valid] = utf8_sequence(raw, i);
        if (valid) out.append(raw, i, n);
        else out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

std::string app_request_path(std::string_view uri) {
    size_t cut = uri.find_first_of("?#");
    if (cut != std::string_view::npos) uri = uri.substr(0, cut);
    if (uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin)
        return std::string(uri.substr(kAppOrigin.size()));
    return {};
}

std::expected<ResolvedAsset, std::string> resolve_asset(const AssetTable& table, std::string_view request_path,
                                                        const std::function<void(std::string_view)>& debug_log) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode_lossy(trimmed);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // For "/gallery" the keys tried are "/gallery", "/gallery.html", "/gallery/index.html" and
    // "/index.html". The last lets the interface's own routes load the page; a missing script also
    // falls through to it and arrives as HTML.
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Restores the leading slash removed above, which the table's keys carry: "assets/a.js"
        // becomes "/assets/a.js".
        std::string key = normalise_key(candidates[i]);
        // get also returns nothing when a stream does not decode, so such an entry moves on to the
        // next candidate just as an absent one does.
        if (auto bytes = table.get(key)) {
            ResolvedAsset asset;
            asset.media_type = asset_media_type(key, *bytes);
            if (key.size() >= 5 && lower_ascii(key.substr(key.size() - 5)) == ".html") {
                // The digests follow the key that was found, not the request: a route that fell
                // back to "/index.html" gets that page's digests.
                auto digests = table.page_digests(key);
                asset.csp = page_content_security_policy(digests);
            }
            // key is moved last, since the media type and the digests are read from it.
            asset.key = std::move(key);
            asset.bytes = std::move(*bytes);
            return asset;
        }
        if (debug_log && i + 1 < candidates.size())
            debug_log("asset " + candidates[i] + " not found, trying " + candidates[i + 1]);
    }
    return std::unexpected("asset not found: " + path);
}

std::string asset_media_type(std::string_view key, std::span<const uint8_t> bytes) {
    const std::string ext = extension_of(key);
    // sniff knows no signature for these text formats, so their extension decides before the bytes
    // are looked at.
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "csv") return "text/csv";
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    // From here on content outweighs the name: PNG bytes stored as "a.bin" give "image/png".
    if (std::string sniffed = sniff(bytes); !sniffed.empty()) return sniffed;
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "mp4") return "video/mp4";
    if (ext == "rtf") return "application/rtf";
    if (ext == "bin" || ext.empty()) return "application/octet-stream";
    return "text/html";
}

std::string page_content_security_policy(std::span<const std::string_view> inline_script_digests) {
    // Scripts are not granted 'unsafe-inline', so an inline script runs only when its digest is
    // listed; with no digests, only script files from the page's own origin run.
    std::string scripts = "script-src 'self'";
    for (std::string_view d : inline_script_digests) {
        scripts += ' ';
        scripts += d;
    }
    // Styles: React and the animation library set style attributes, which only 'unsafe-inline' admits.
    return "default-src 'self'; " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; font-src 'self' asset: data:; "
           "media-src 'self' asset: blob:; connect-src 'self' asset:; worker-src 'self' blob:; frame-src 'none'; "
           "child-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'";
}

}  // namespace morvane::platform
