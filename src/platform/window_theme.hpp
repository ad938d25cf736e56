// The native window's own theme: the light or dark frame and background drawn around and before the
// page. The user's choice lives in the file "window-theme" of the data directory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

enum class ThemeChoice { Light, Dark, System };

struct Rgba8 {
    uint8_t r, g, b, a;
    bool operator==(const Rgba8&) const = default;
};
inline constexpr Rgba8 kWhite{255, 255, 255, 255};
inline constexpr Rgba8 kBlack{0, 0, 0, 255};

/// What `apply_window_theme` needs of a window; the shell window implements it, tests record.
class ThemeTarget {
public:
    virtual ~ThemeTarget() = default;
    virtual void set_theme(ThemeChoice choice) = 0;
    /// The theme the window has now; nothing when it cannot tell.
    virtual std::optional<bool> is_dark() = 0;
    /// False when the window's colour could not be set (the web view's is then left alone).
    virtual bool set_window_background(Rgba8 colour) = 0;
    virtual void set_webview_background(Rgba8 colour) = 0;
};

/// Exactly "light" or "dark" select a fixed theme; every other text follows the system.
ThemeChoice theme_choice(std::string_view text);

/// "light" and "dark" stay; everything else (other case, spaces, empty) becomes "system".
std::string normalize_theme(std::string_view text);

/// The data directory joined with "window-theme"; creates nothing.
std::expected<std::filesystem::path, std::string> window_theme_path();

/// The file's content with White_Space trimmed from both ends, or "system" when it is missing,
/// unreadable or not UTF-8.
std::string read_window_theme(const std::filesystem::path& file);
std::string read_window_theme();

/// Sets the window's theme, then its background and the web view's: white for light, black for
/// dark, and for "system" whatever the window then reports (white when it cannot tell).
void apply_window_theme(ThemeTarget& window, std::string_view theme);

/// The command: normalises, writes the word as the file's whole content (creating its folder;
/// failures ignored), then applies it to `window` when there is one.
void set_window_theme(ThemeTarget* window, std::string_view theme,
                      const std::expected<std::filesystem::path, std::string>& file = window_theme_path());

}  // namespace morvane::platform
