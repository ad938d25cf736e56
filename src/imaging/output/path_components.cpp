// Component splitting. Windows prefixes: "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\?\name" and "\\.\name"; every prefix but a plain drive implies a root.
#include "imaging/output/path_components.hpp"

namespace morvane::imaging::paths {
namespace {

// Under POSIX rules a backslash is an ordinary byte of a name.
bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }
bool is_win_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// `key` is what comparisons use, and its leading tag keeps the kinds of prefix apart. `end` is the
// offset just past the prefix in the text. `plain_drive` marks the one form that implies no root,
// since "C:x" is relative to the drive's current folder.
struct Prefix {
    std::string key;
    size_t end = 0;
    bool plain_drive = false;
};

// End of the name that starts at `from`: the next separator or the end of the text.
size_t name_end(std::string_view t, size_t from) {
    while (from < t.size() && !is_win_sep(t[from])) ++from;
    // Returns `from` itself when a separator already stands there, which makes an empty name.
    return from;
}

// "server\share" starting at `from`; the key holds both, the end is just past the share.
Prefix unc_prefix(std::string_view t, size_t from, const char* kind) {
    const size_t server_end = name_end(t, from);
    std::string key = std::string(kind) + std::string(t.substr(from, server_end - from));
    size_t end = server_end;
    // In "\\server\share\x" the server ends at 8 and the share at 14, so the key is
    // "unc:server\share". With no separator after the server, the key holds the server alone. The
    // case of both names is kept.
    if (server_end < t.size()) {
        const size_t share_end = name_end(t, server_end + 1);
        key += '\\';
        key += t.substr(server_end + 1, share_end - server_end - 1);
        end = share_end;
    }
    return {std::move(key), end, false};
}

std::optional<Prefix> windows_prefix(std::string_view t) {
    const size_t n = t.size();
    if (n >= 2 && is_win_sep(t[0]) && is_win_sep(t[1])) {
        // The "?" and "." forms must be tested before the plain UNC case, which would otherwise
        // take "?" or "." for a server name.
        if (n >= 4 && t[2] == '?' && is_win_sep(t[3])) {
            const std::string_view rest = t.substr(4);
            // When the text stops at "\\?\UNC" it is 7 long, so offset 8 would lie past its end
            // and substr would throw; starting at n gives an empty server instead.
            if (rest.starts_with("UNC") && (rest.size() == 3 || is_win_sep(rest[3])))
                return unc_prefix(t, rest.size() == 3 ? n : 8, "vunc:");
            // The drive must be followed by a separator or the end: "\\?\C:x" falls through and
            // becomes "verbatim:C:x".
            if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                (rest.size() == 2 || is_win_sep(rest[2])))
                return Prefix{std::string("vdisk:") + ascii_upper(rest[0]), 6, false};
            const size_t end = name_end(t, 4);
            return Prefix{"verbatim:" + std::string(t.substr(4, end - 4)), end, false};
        }
        if (n >= 4 && t[2] == '.' && is_win_sep(t[3])) {
            const size_t end = name_end(t, 4);
            return Prefix{"device:" + std::string(t.substr(4, end - 4)), end, false};
        }
        if (n >= 3 && !is_win_sep(t[2])) return unc_prefix(t, 2, "unc:");
        return std::nullopt;  // "\\" alone or "\\\": just a root
    }
    // The letter is upper-cased in the key, so "c:" and "C:" compare equal.
    if (n >= 2 && is_ascii_letter(t[0]) && t[1] == ':') return Prefix{std::string("disk:") + ascii_upper(t[0]), 2, true};
    return std::nullopt;
}

}  // namespace

// begin and end are offsets into `t`, which file_name and parent use to cut the original text; a
// prefix's key is normalised and can't serve for that.
std::vector<Component> path_components(std::string_view t, PathStyle style) {
    std::vector<Component> out;
    size_t pos = 0;
    bool implicit_root = false;
    if (style == PathStyle::Windows) {
        if (auto prefix = windows_prefix(t)) {
            out.push_back({ComponentKind::Prefix, std::move(prefix->key), 0, prefix->end});
            pos = prefix->end;
            implicit_root = !prefix->plain_drive;
        }
    }
    bool has_root = false;
    // Only one separator belongs to the root; the loop below skips any further ones.
    if (pos < t.size() && is_sep(t[pos], style)) {
        out.push_back({ComponentKind::Root, {}, pos, pos + 1});
        has_root = true;
    } else if (implicit_root) {
        // The text ends right after the prefix here, so the root has zero width. It makes
        // "\\server\share" equal to "\\server\share\".
        out.push_back({ComponentKind::Root, {}, pos, pos});
        has_root = true;
    }
    bool first_name = true;
    while (pos < t.size()) {
        while (pos < t.size() && is_sep(t[pos], style)) ++pos;
        const size_t begin = pos;
        while (pos < t.size() && !is_sep(t[pos], style)) ++pos;
        // Nothing but trailing separators was left.
        if (begin == pos) break;
        const std::string_view name = t.substr(begin, pos - begin);
        const bool at_start = first_name;
        first_name = false;
        if (name == ".") {
            // "./a" keeps its dot and so differs from "a", while the dots in "a/./b" and "/./a"
            // are dropped.
            if (at_start && !has_root) out.push_back({ComponentKind::CurDir, ".", begin, pos});
        } else if (name == "..") {
            // ".." is not folded into the name before it, because that name may be a link and
            // folding could then lead to another folder.
            out.push_back({ComponentKind::ParentDir, "..", begin, pos});
        } else {
            out.push_back({ComponentKind::Normal, std::string(name), begin, pos});
        }
    }
    return out;
}

std::optional<std::string_view> file_name(std::string_view path, PathStyle style) {
    const auto comps = path_components(path, style);
    // "a/b/" and "a/b/." both give "b", while "/", ".", ".." and an empty path give nothing. The
    // result is a view into `path`, so the caller's text must outlive it.
    if (comps.empty() || comps.back().kind != ComponentKind::Normal) return std::nullopt;
    return path.substr(comps.back().begin, comps.back().end - comps.back().begin);
}

std::optional<std::string_view> parent(std::string_view path, PathStyle style) {
    const auto comps = path_components(path, style);
    if (comps.empty()) return std::nullopt;
    const ComponentKind last = comps.back().kind;
    if (last == ComponentKind::Prefix || last == ComponentKind::Root) return std::nullopt;
    // A lone component yields an empty parent rather than none, so callers can tell "photo.jpg"
    // from "/".
    if (comps.size() == 1) return path.substr(0, 0);
    // Cutting at the end of the component before the last also drops the separators between them:
    // "a//b/" gives "a", and "/a" gives "/".
    return path.substr(0, comps[comps.size() - 2].end);
}

std::string join(std::string_view base, std::string_view name, PathStyle style) {
    std::string out(base);
    // A separator after a bare "C:" would turn a drive-relative path into a rooted one, so "C:"
    // and "x" join as "C:x".
    const bool bare_drive = style == PathStyle::Windows && base.size() == 2 && is_ascii_letter(base[0]) && base[1] == ':';
    if (!base.empty() && !is_sep(base.back(), style) && !bare_drive) out += style == PathStyle::Windows ? '\\' : '/';
    out += name;
    return out;
}

}  // namespace morvane::imaging::paths
