// The theme file and the theme algorithm.
#include "platform/window_theme.hpp"

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/app_dirs.hpp"
#include "platform/unicode_text.hpp"

namespace morvane::platform {

ThemeChoice theme_choice(std::string_view text) {
    if (text == "light") return ThemeChoice::Light;
    if (text == "dark") return ThemeChoice::Dark;
    return ThemeChoice::System;
}

std::string normalize_theme(std::string_view text) {
    // Goes through theme_choice, so the word that is stored and the theme that is applied follow
    // the same rule.
    switch (theme_choice(text)) {
        case ThemeChoice::Light: return "light";
        case ThemeChoice::Dark: return "dark";
        case ThemeChoice::System: break;
    }
    return "system";
}

std::expected<std::filesystem::path, std::string> window_theme_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "window-theme";
}

std::string read_window_theme(const std::filesystem::path& file) {
    // The pointer closes the file on every return path.
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return "system";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
    // A folder opens but cannot be read; that is no theme file either.
    if (std::ferror(in.get())) return "system";
    if (!is_valid_utf8(text)) return "system";
    // The text is not checked against the known words: a file holding "blue" returns "blue" and
    // one with only spaces returns an empty string. theme_choice treats both as the system theme.
    return std::string(trim_white_space(text));
}

std::string read_window_theme() {
    auto file = window_theme_path();
    return file ? read_window_theme(*file) : std::string("system");
}

void apply_window_theme(ThemeTarget& window, std::string_view theme) {
    const ThemeChoice choice = theme_choice(theme);
    // The theme is set before is_dark is asked, so that for the system choice the answer reflects
    // the new setting and not an earlier fixed light or dark.
    window.set_theme(choice);
    Rgba8 colour = kWhite;
    // Light keeps the white set above. For the system choice only a definite true from is_dark
    // gives black; false and no answer both give white.
    if (choice == ThemeChoice::Dark) colour = kBlack;
    else if (choice == ThemeChoice::System) colour = window.is_dark().value_or(false) ? kBlack : kWhite;
    if (window.set_window_background(colour)) window.set_webview_background(colour);
}

void set_window_theme(ThemeTarget* window, std::string_view theme,
                      const std::expected<std::filesystem::path, std::string>& file) {
    // Normalised first, so the file receives one of the three known words: "Dark" is written as
    // "system".
    const std::string word = normalize_theme(theme);
    if (file) {
        std::error_code ec;
        // The error code keeps a failure from throwing. If the folder is missing after all, the
        // open below fails, nothing is written and the window still gets its theme.
        std::filesystem::create_directories(file->parent_path(), ec);
        // In place (created or truncated), not through a temporary file: the word is the whole content.
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        if (out) out << word;
    }
    if (window != nullptr) apply_window_theme(*window, word);
}

}  // namespace morvane::platform
