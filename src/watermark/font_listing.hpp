// The font families a text watermark can use, as the font picker lists them: one entry per family
// of the shared font system, marked as user or system font, with a file the interface can load to
// preview a user font.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "watermark/records.hpp"

namespace morvane::watermark {

/// One face of the font database: its family names in the database's order and its file (none
/// for a face held in memory).
struct FontFace {
    std::vector<std::string> families;
    std::optional<std::string> file;
};

/// Whether a font file is a user's own rather than one installed for the system.
using UserFontRule = std::function<bool(std::string_view file)>;

/// The listing over `faces` in order: faces without a usable first family (blank, or beginning
/// with ".") skipped, each family once (its first face), the display name the first family name
/// with a byte of 128 or more, a preview path for user fonts in ttf, otf, woff or woff2; sorted
/// stably by display name with ASCII letters lowered.
std::vector<FontInfo> list_fonts_of_faces(std::span<const FontFace> faces, const UserFontRule& is_user_font);

/// The user font folders here: $XDG_DATA_HOME/fonts (~/.local/share/fonts when it is unset or not
/// absolute) and ~/.fonts; every other file is a system font.
UserFontRule user_font_folders_rule(std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home);

/// The same rule on this process's environment.
UserFontRule user_font_folders_rule();

/// The system fonts folder of a Windows port: WINDIR, else SystemRoot, else "C:\Windows", with
/// "/" made "\", trailing "\" removed, ASCII letters lowered and "\fonts\" appended.
std::string windows_system_fonts_folder(std::optional<std::string_view> windir,
                                        std::optional<std::string_view> system_root);

/// The Windows rule: a user font unless the file's path, "/" made "\" and ASCII letters lowered,
/// starts with `system_folder`.
UserFontRule windows_user_font_rule(std::string system_folder);

/// Every face of the shared font system's database, in its order; holds the font system's lock.
std::vector<FontFace> installed_font_faces();

/// The listing of the installed fonts with this system's user-font rule. Blocking (the first call
/// may scan the fonts); never fails.
std::vector<FontInfo> list_system_fonts_core();

}  // namespace morvane::watermark
