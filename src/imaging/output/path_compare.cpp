// paths_equal, canonical_path_for_compare and same_file_path over a rule set and a resolver; the
// native entry points pass the POSIX rules and realpath.
#include "imaging/output/path_compare.hpp"

#include <system_error>

#include "imaging/helpers/path_key.hpp"
#include "imaging/output/path_components.hpp"

namespace morvane::imaging {

bool paths_equal(std::string_view a, std::string_view b, PathStyle style) {
    const auto ca = paths::path_components(a, style);
    const auto cb = paths::path_components(b, style);
    if (ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i)
        if (ca[i].kind != cb[i].kind || ca[i].key != cb[i].key) return false;
    return true;
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return paths_equal(a.native(), b.native(), kNativePathStyle);
}

std::string windows_comparison_text(std::string_view resolved) {
    std::string text;
    if (resolved.starts_with("\\\\?\\UNC\\")) {
        text = "\\\\";
        text += resolved.substr(8);
    } else if (resolved.starts_with("\\\\?\\")) {
        text = resolved.substr(4);
    } else {
        text = resolved;
    }
    for (char& c : text)
        if (c == '/') c = '\\';
    // path_key replaces ill-formed UTF-8 and lower-cases fully; the steps above touch only ASCII,
    // so doing the replacement last gives the same text.
    return path_key(std::filesystem::path(text));
}

std::string canonical_path_for_compare(std::string_view path, PathStyle style, const PathResolver& resolve) {
    std::string text;
    if (auto full = resolve(path)) {
        text = std::move(*full);
    } else {
        const auto parent = paths::parent(path, style);
        const auto name = paths::file_name(path, style);
        std::optional<std::string> resolved_parent;
        if (parent && !parent->empty() && name) resolved_parent = resolve(*parent);
        text = resolved_parent ? paths::join(*resolved_parent, *name, style) : std::string(path);
    }
    // POSIX names are bytes and case-sensitive: the resolved text is compared as it is.
    return style == PathStyle::Windows ? windows_comparison_text(text) : text;
}

std::string canonical_path_for_compare(const std::filesystem::path& path) {
    return canonical_path_for_compare(path.native(), kNativePathStyle, resolve_posix_path);
}

bool same_file_path(std::string_view a, std::string_view b, PathStyle style, const PathResolver& resolve) {
    if (paths_equal(a, b, style)) return true;
    return canonical_path_for_compare(a, style, resolve) == canonical_path_for_compare(b, style, resolve);
}

bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_file_path(a.native(), b.native(), kNativePathStyle, resolve_posix_path);
}

std::optional<std::string> resolve_posix_path(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto full = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return std::nullopt;
    return full.native();
}

}  // namespace morvane::imaging
