/*
 * Turns the faces fontconfig reports into a sorted list with one entry per family. The font
 * system's lock is held only while the faces are copied into plain strings; the listing then works
 * on those copies alone. Whether a file belongs to the user is decided by a rule passed in as a
 * function, so the listing itself knows no folder layout. The rules compare path text only: links
 * and ".." are not resolved.
 */
#include "watermark/font_listing.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "imaging/text/font_system.hpp"
#include "watermark/trim.hpp"

namespace morvane::watermark {

namespace {

// Bytes of 128 and above pass through unchanged, so UTF-8 text stays intact whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

bool previewable(std::string_view file) {
    const auto slash = file.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A name such as ".ttf" counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = ascii_lowered(name.substr(dot + 1));
    return ext == "ttf" || ext == "otf" || ext == "woff" || ext == "woff2";
}

// Whether `file` lies inside `folder` (a path prefix ending at a separator).
bool lies_under(std::string_view file, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    // The separator keeps "/home/a/.fonts" from matching "/home/a/.fonts2/x.ttf"; the root already
    // ends in one.
    if (folder != "/") folder += '/';
    return file.starts_with(folder);
}

// A variable set to nothing gives an empty view, not nullopt. The view points into the
// environment's storage, so copy it if it must be kept.
std::optional<std::string_view> env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string_view(v);
    return std::nullopt;
}

}  // namespace

std::vector<FontInfo> list_fonts_of_faces(std::span<const FontFace> faces, const UserFontRule& is_user_font) {
    std::vector<FontInfo> fonts;
    std::set<std::string, std::less<>> listed;
    for (const FontFace& face : faces) {
        if (face.families.empty()) continue;
        const std::string_view name = trim_white_space(face.families.front());
        if (name.empty() || name.front() == '.' || listed.contains(name)) continue;
        // The first face decides for its family: a later face of the same name cannot change the
        // user mark or add a preview path. Names are compared byte for byte, so "Foo" and "foo"
        // are two entries.
        listed.emplace(name);
        FontInfo info;
        info.family = std::string(name);
        info.display_name = info.family;
        for (const std::string& other : face.families) {
            const std::string_view trimmed = trim_white_space(other);
            if (!trimmed.empty() && has_non_ascii(trimmed)) {
                info.display_name = std::string(trimmed);
                break;
            }
        }
        if (face.file) {
            info.is_user_font = is_user_font(*face.file);
            if (info.is_user_font && previewable(*face.file)) info.preview_path = *face.file;
        }
        fonts.push_back(std::move(info));
    }
    // Byte order of the lowered names: a name sorts before a longer one that begins with it.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(fonts.size());
    // Lowered once per font, not at each comparison; the index leads back to the entry, which is
    // moved out just once below.
    for (size_t i = 0; i < fonts.size(); ++i) keys.emplace_back(ascii_lowered(fonts[i].display_name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FontInfo> sorted;
    sorted.reserve(fonts.size());
    for (const auto& key : keys) sorted.push_back(std::move(fonts[key.second]));
    return sorted;
}

UserFontRule user_font_folders_rule(std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home) {
    std::vector<std::string> folders;
    // An empty or relative value fails this test and falls through to the home folder.
    if (xdg_data_home && xdg_data_home->starts_with('/')) {
        folders.push_back(std::string(*xdg_data_home) + "/fonts");
    } else if (home && !home->empty()) {
        folders.push_back(std::string(*home) + "/.local/share/fonts");
    }
    if (home && !home->empty()) folders.push_back(std::string(*home) + "/.fonts");
    // The rule owns its folder strings, so it may outlive the views passed in. With no folders it
    // answers false for every file.
    return [folders = std::move(folders)](std::string_view file) {
        return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return lies_under(file, f); });
    };
}

UserFontRule user_font_folders_rule() { return user_font_folders_rule(env("XDG_DATA_HOME"), env("HOME")); }

std::string windows_system_fonts_folder(std::optional<std::string_view> windir,
                                        std::optional<std::string_view> system_root) {
    std::string folder(windir ? *windir : system_root ? *system_root : std::string_view("C:\\Windows"));
    // Done before trimming, so a trailing "/" goes too: "C:/Windows/" ends as "c:\windows\fonts\".
    std::replace(folder.begin(), folder.end(), '/', '\\');
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    return ascii_lowered(folder) + "\\fonts\\";
}

// Only the file is normalised here; `system_folder` must already be lowered, with backslashes and
// a trailing one, as windows_system_fonts_folder returns it.
UserFontRule windows_user_font_rule(std::string system_folder) {
    return [folder = std::move(system_folder)](std::string_view file) {
        std::string text = ascii_lowered(file);
        std::replace(text.begin(), text.end(), '/', '\\');
        return !text.starts_with(folder);
    };
}

std::vector<FontFace> installed_font_faces() {
    imaging::text::FontSystem& system = imaging::text::shared_font_system();
    // Declared before the fontconfig holders, so they are destroyed while the lock is still held.
    std::lock_guard lock(system.mutex);
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), &FcPatternDestroy);
    // The variadic list ends at a null pointer; the cast makes sure a pointer is passed, not an
    // integer.
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FAMILY, FC_FILE, static_cast<char*>(nullptr)), &FcObjectSetDestroy);
    std::vector<FontFace> faces;
    if (!pattern || !objects) return faces;
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> set(
        FcFontList(system.config, pattern.get(), objects.get()), &FcFontSetDestroy);
    if (!set) return faces;
    faces.reserve(size_t(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
        FontFace face;
        FcChar8* value = nullptr;
        // A face can carry several family names; the loop stops at the first index without one.
        // The strings belong to the pattern, so they are copied before the set is destroyed.
        for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &value) == FcResultMatch; ++n)
            face.families.emplace_back(reinterpret_cast<const char*>(value));
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &value) == FcResultMatch)
            face.file = reinterpret_cast<const char*>(value);
        faces.push_back(std::move(face));
    }
    return faces;
}

std::vector<FontInfo> list_system_fonts_core() {
    const std::vector<FontFace> faces = installed_font_faces();
    return list_fonts_of_faces(faces, user_font_folders_rule());
}

}  // namespace morvane::watermark
