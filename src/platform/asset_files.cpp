// Local files for the page: URL form and the serving rules.
#include "platform/asset_files.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "platform/app_config.hpp"
#include "platform/asset_resolve.hpp"

namespace morvane::platform {
namespace {

struct ExtensionType {
    std::string_view extension;
    std::string_view media_type;
};

// What the page may load from anywhere: pictures it shows and fonts it draws with.
constexpr std::array<ExtensionType, 20> kViewable = {{
    {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},      {"gif", "image/gif"},       {"bmp", "image/bmp"},
    {"tif", "image/tiff"},       {"tiff", "image/tiff"},     {"heic", "image/heic"},
    {"heif", "image/heif"},      {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
    {"svg", "image/svg+xml"},    {"jfif", "image/jpeg"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},     {"ttf", "font/ttf"},        {"otf", "font/otf"},
    {"ttc", "font/collection"},  {"apng", "image/apng"},
}};

// Only ASCII letters are folded, which is enough for the table's entries. A name such as ".png"
// has no extension for std::filesystem, so it yields an empty string; "a.tar.GZ" yields "gz".
std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<std::string_view> viewable_type(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    for (const auto& entry : kViewable)
        if (entry.extension == ext) return entry.media_type;
    return std::nullopt;
}

// The set that encodeURIComponent leaves alone in JavaScript. "/" is outside it, so
// path_to_asset_url encodes the separators too.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

/// True when `path` lies inside `folder` (both resolved), component by component.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // An unresolved AppDirs entry is empty and must not match anything.
    if (folder.empty()) return false;
    std::error_code ec;
    // path arrives canonical, so the folder must be resolved too, or a symbolic link in its own
    // path would make equal places compare unequal. A folder that does not exist yet contains
    // nothing.
    std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    auto p = path.begin();
    // Comparing whole components keeps "/data/app-old/x" out of "/data/app", which a text prefix
    // test would let in.
    for (auto f = resolved.begin(); f != resolved.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    // A component must remain after the folder's own, so the folder is not inside itself.
    return p != path.end();
}

}  // namespace

std::string path_to_asset_url(std::string_view absolute_path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = std::string(kAssetOrigin) + "/";
    // unsigned char keeps c >> 4 within 0 to 15 for bytes above 0x7F. A space, 0x20, becomes
    // "%20".
    for (unsigned char c : absolute_path) {
        if (is_unreserved(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

std::optional<std::string> asset_url_to_path(std::string_view url) {
    const std::string prefix = std::string(kAssetOrigin) + "/";
    if (url.size() < prefix.size() || url.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = url.substr(prefix.size() - 1);   // keeps the slash after the host
    // Cutting before decoding keeps an encoded "%3F" as part of the file name.
    if (size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::string path = percent_decode_lossy(rest);
    // "/%2Fhome%2Fa.png" decodes to "//home/a.png"; dropping one slash gives "/home/a.png", the
    // same as the unencoded form.
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    if (path.empty() || path[0] != '/') return std::nullopt;
    return path;
}

std::string local_file_media_type(const std::filesystem::path& path) {
    if (auto type = viewable_type(path)) return std::string(*type);
    return "application/octet-stream";
}

// request_path must come without its query, since a "?" here would be taken as part of the file
// name.
std::expected<AssetFile, AssetRefusal> decide_asset_access(std::string_view request_path, const AppDirs& dirs) {
    std::string decoded = percent_decode_lossy(request_path);
    if (decoded.size() >= 2 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
    // A NUL byte would end the name early in system calls, so the file reached could differ from
    // the string checked.
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos)
        return std::unexpected(AssetRefusal{403, "not an absolute path"});

    std::error_code ec;
    // canonical follows links, removes ".." and fails for a missing file; its other failures are
    // answered with 404 as well.
    std::filesystem::path resolved = std::filesystem::canonical(decoded, ec);
    if (ec) return std::unexpected(AssetRefusal{404, "no such file"});
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) return std::unexpected(AssetRefusal{404, "no such file"});
    if (!S_ISREG(st.st_mode)) return std::unexpected(AssetRefusal{403, "not a regular file"});

    // The extension that counts is the resolved file's: a link named "x.png" to a text file is refused.
    bool viewable = viewable_type(resolved).has_value();
    bool own = is_inside(resolved, dirs.data) || is_inside(resolved, dirs.cache);
    if (!viewable && !own) return std::unexpected(AssetRefusal{403, "outside the asset scope"});
    return AssetFile{resolved, local_file_media_type(resolved), static_cast<uint64_t>(st.st_size)};
}

}  // namespace morvane::platform
