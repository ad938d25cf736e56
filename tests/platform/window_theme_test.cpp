// The theme file, its normalisation, and the order in which a theme reaches the window.
#include <gtest/gtest.h>

#include "platform/window_theme.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

/// Records what the theme algorithm does to a window.
class RecordingWindow final : public ThemeTarget {
public:
    // The nested conditional sends ThemeChoice::System to "theme none", so clearing the theme
    // leaves an entry in the log just as setting one does.
    void set_theme(ThemeChoice choice) override { log.push_back(choice == ThemeChoice::Light ? "theme light"
                                                                : choice == ThemeChoice::Dark ? "theme dark" : "theme none"); }
    // An empty reports_dark stands for a window that cannot tell; the table in
    // ThemeThenWindowThenView expects such a window to be coloured as a light one.
    std::optional<bool> is_dark() override { return reports_dark; }
    // A colour that is neither black nor white is logged as "window other", which matches no
    // expected log. Returning false makes apply_window_theme stop before it colours the view.
    bool set_window_background(Rgba8 c) override {
        log.push_back(c == kBlack ? "window black" : c == kWhite ? "window white" : "window other");
        return window_colour_works;
    }
    void set_webview_background(Rgba8 c) override { log.push_back(c == kBlack ? "view black" : "view white"); }

    // Calls append here and nothing clears it, so a window used for several calls must be checked
    // by index or by total size.
    std::vector<std::string> log;
    std::optional<bool> reports_dark;
    bool window_colour_works = true;
};

struct ReadCase {
    const char* content;
    const char* read;
    ThemeChoice choice;
};

// Each case checks two steps on one file: reading only trims, and theme_choice then decides. That
// is why "Dark" is read back unchanged and still maps to System.
class ReadWindowTheme : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWindowTheme, TrimsAndHandsOn) {
    testing::ScratchDir dir;
    testing::write_text(dir / "window-theme", GetParam().content);
    const std::string text = read_window_theme(dir / "window-theme");
    EXPECT_EQ(text, GetParam().read);
    EXPECT_EQ(theme_choice(text), GetParam().choice);
}

// The bytes C2 A0 and E3 80 80 are the UTF-8 forms of U+00A0 and U+3000, so trimming covers more
// than ASCII white space. FF cannot occur in UTF-8, and that file reads as "system" as a whole,
// while an empty file reads as an empty string.
INSTANTIATE_TEST_SUITE_P(Files, ReadWindowTheme, ::testing::Values(
    ReadCase{"dark", "dark", ThemeChoice::Dark}, ReadCase{"dark\n", "dark", ThemeChoice::Dark},
    ReadCase{"\r\n light \t", "light", ThemeChoice::Light},
    ReadCase{"\xC2\xA0light\xE3\x80\x80", "light", ThemeChoice::Light},
    ReadCase{"Dark", "Dark", ThemeChoice::System}, ReadCase{"", "", ThemeChoice::System},
    ReadCase{"system", "system", ThemeChoice::System}, ReadCase{"dark mode", "dark mode", ThemeChoice::System},
    ReadCase{"dark\xff", "system", ThemeChoice::System}),
    [](const auto& info) { return testing::case_name(info.index, info.param.content); });

TEST(ReadWindowThemeFile, MissingFileIsSystem) {
    testing::ScratchDir dir;
    EXPECT_EQ(read_window_theme(dir / "window-theme"), "system");
    EXPECT_EQ(read_window_theme(dir.path()), "system");   // a folder is no theme file
}

TEST(NormalizeTheme, OnlyExactWordsStay) {
    EXPECT_EQ(normalize_theme("dark"), "dark");
    EXPECT_EQ(normalize_theme("light"), "light");
    // Unlike reading the file, normalising does not trim: " dark" and "dark " both become
    // "system".
    for (const char* other : {"DARK", "Light", " dark", "dark ", "", "system", "blue"})
        EXPECT_EQ(normalize_theme(other), "system") << other;
}

TEST(ApplyWindowTheme, ThemeThenWindowThenView) {
    struct Case {
        const char* theme;
        std::optional<bool> dark;
        std::vector<std::string> log;
    };
    // A named theme wins over what the window reports, so "light" on a dark window still gives
    // white. The report counts only when the theme is not one of the two exact words.
    for (const Case& c : std::initializer_list<Case>{
             {"light", true, {"theme light", "window white", "view white"}},
             {"dark", false, {"theme dark", "window black", "view black"}},
             {"system", true, {"theme none", "window black", "view black"}},
             {"system", false, {"theme none", "window white", "view white"}},
             {"Dark", std::nullopt, {"theme none", "window white", "view white"}}}) {
        RecordingWindow window;
        window.reports_dark = c.dark;
        apply_window_theme(window, c.theme);
        EXPECT_EQ(window.log, c.log) << c.theme;
    }
    RecordingWindow failing;
    // Once the window refuses its colour, the view must not be coloured either, so the log ends
    // after two entries.
    failing.window_colour_works = false;
    apply_window_theme(failing, "dark");
    EXPECT_EQ(failing.log, (std::vector<std::string>{"theme dark", "window black"}));
}

TEST(SetWindowTheme, WritesTheNormalisedWordAndApplies) {
    testing::ScratchDir dir;
    // Neither "fresh" nor the folder inside it exists yet, so the first call has to create both
    // before it can write.
    const auto file = dir / "fresh" / "app.morvane.desktop" / "window-theme";
    RecordingWindow window;
    set_window_theme(&window, "light", file);
    EXPECT_EQ(testing::read_text(file), "light");
    EXPECT_EQ(window.log.front(), "theme light");
    set_window_theme(&window, "DARK", file);
    EXPECT_EQ(testing::read_text(file), "system");
    // The first call left entries 0 to 2, so index 3 is the first entry of the second call.
    EXPECT_EQ(window.log[3], "theme none");
    // Without a window there is nothing to theme, but the word must still be stored.
    set_window_theme(nullptr, "dark", file);
    EXPECT_EQ(testing::read_text(file), "dark");
}

TEST(SetWindowTheme, AnUnwritableFolderStillThemesTheWindow) {
    testing::ScratchDir dir;
    testing::write_text(dir / "blocker", "a file where the folder should be");
    RecordingWindow window;
    set_window_theme(&window, "dark", dir / "blocker" / "window-theme");
    EXPECT_EQ(window.log, (std::vector<std::string>{"theme dark", "window black", "view black"}));
    // A path that could not be determined arrives as an error. The window still gets its three
    // calls, which makes six with those of the first run.
    set_window_theme(&window, "dark", std::unexpected(std::string("unknown path")));
    EXPECT_EQ(window.log.size(), 6u);
}

TEST(WindowThemePath, IsInTheDataFolder) {
    testing::ScratchDir dir;
    testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(window_theme_path(), dir / "app.morvane.desktop" / "window-theme");
}

}  // namespace
}  // namespace morvane::platform
