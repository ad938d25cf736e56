// The font picker's list: the listing rules on made-up faces (one entry per family, display names,
// hidden families, sorting, the user and Windows rules) and the real listing on the test fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_fonts.hpp"
#include "watermark/font_listing.hpp"

namespace morvane::watermark {
namespace {

// Builds lists of faces by hand, passes them to list_fonts_of_faces with a UserFontRule and
// compares the entries that come back, so the rules are checked without reading installed fonts.
// The folder tests build the rules themselves and ask them about path strings, which needs no
// files on disk. The last test goes through list_system_fonts_core instead, and depends on
// FONTCONFIG_FILE having been set while the program's globals were initialised.
const UserFontRule kNoUserFonts = [](std::string_view) { return false; };

std::vector<std::string> display_names(const std::vector<FontInfo>& fonts) {
    std::vector<std::string> names;
    for (const FontInfo& f : fonts) names.push_back(f.display_name);
    return names;
}

TEST(FontListingRules, OneEntryPerFamilyDescribedByItsFirstFace) {
    // Names are trimmed before faces are grouped, so " Sans " and "Sans" share one entry and the
    // first face's path is kept. A face whose family is dotted, blank or missing yields no entry.
    const std::vector<FontFace> faces = {
        {{" Sans "}, "/f/sans-regular.ttf"},
        {{"Sans"}, "/f/sans-bold.ttf"},
        {{".Hidden UI"}, "/f/hidden.ttf"},
        {{"   "}, "/f/blank.ttf"},
        {{}, "/f/nameless.ttf"},
        {{"sans"}, std::nullopt},  // case matters; a face in memory is never a user font
        {{"Microsoft YaHei", "微软雅黑", "Microsoft YaHei (other)"}, "/f/yahei.ttc"},
        {{"Plain", "  ", "Also Plain"}, "/f/plain.otf"},
    };
    // The rule accepts any path, so the one false is_user_font below can only come from the face
    // without a path.
    const std::vector<FontInfo> fonts = list_fonts_of_faces(faces, [](std::string_view) { return true; });
    const std::vector<FontInfo> expected = {
        {"Plain", "Plain", true, "/f/plain.otf"},
        {"Sans", "Sans", true, "/f/sans-regular.ttf"},
        {"sans", "sans", false, std::nullopt},
        {"Microsoft YaHei", "微软雅黑", true, std::nullopt},  // sorted by its Chinese name's bytes
    };
    EXPECT_EQ(fonts, expected);
}

TEST(FontListingRules, SortByLoweredDisplayNameKeepingDatabaseOrderForTies) {
    // Lowered, "ABC", "abc" and "aBc" are the same key and stay in input order (/b, /d, /f), ahead
    // of "abcd". "Ábc" starts with a byte above 'z', so it comes last.
    const std::vector<FontFace> faces = {{{"abcd"}, "/a"}, {{"ABC"}, "/b"}, {{"Zed"}, "/c"}, {{"abc"}, "/d"},
                                         {{"Ábc"}, "/e"}, {{"aBc"}, "/f"}};
    EXPECT_EQ(display_names(list_fonts_of_faces(faces, kNoUserFonts)),
              (std::vector<std::string>{"ABC", "abc", "aBc", "abcd", "Zed", "Ábc"}));
}

TEST(FontListingRules, PreviewPathsOnlyForUserFontsOfWebLoadableTypes) {
    const std::vector<FontFace> faces = {{{"A"}, "/u/a.TTF"},  {{"B"}, "/u/b.otf"},  {{"C"}, "/u/c.WOFF2"},
                                         {{"D"}, "/u/d.woff"}, {{"E"}, "/u/e.ttc"},  {{"F"}, "/u/f"},
                                         {{"G"}, "/s/g.ttf"},  {{"H"}, "/u/.ttf"}};
    const auto fonts = list_fonts_of_faces(faces, [](std::string_view f) { return f.starts_with("/u/"); });
    std::vector<std::string> with_preview;
    for (const FontInfo& f : fonts)
        if (f.preview_path) with_preview.push_back(*f.preview_path);
    EXPECT_EQ(with_preview, (std::vector<std::string>{"/u/a.TTF", "/u/b.otf", "/u/c.WOFF2", "/u/d.woff"}));
    // Every face but G counts: E, F and H have no preview path, yet they are still user fonts.
    EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(), [](const FontInfo& f) { return f.is_user_font; }), 7);
}

TEST(FontListingRules, UserFontFoldersFollowXdgDataHomeAndTheHomeFolder) {
    const UserFontRule rule = user_font_folders_rule("/data", "/home/u");
    EXPECT_TRUE(rule("/data/fonts/a.ttf"));
    EXPECT_TRUE(rule("/data/fonts/sub/a.ttf"));
    EXPECT_TRUE(rule("/home/u/.fonts/a.ttf"));
    // "/data/fonts" is a plain string prefix of this path, so the match has to end at a folder
    // separator.
    EXPECT_FALSE(rule("/data/fontsextra/a.ttf"));
    EXPECT_FALSE(rule("/home/u/.local/share/fonts/a.ttf"));  // XDG_DATA_HOME says elsewhere
    EXPECT_FALSE(rule("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // A relative XDG_DATA_HOME is ignored, and the default below the home folder takes its place.
    const UserFontRule fallback = user_font_folders_rule("relative/ignored", "/home/u");
    EXPECT_TRUE(fallback("/home/u/.local/share/fonts/a.ttf"));
    EXPECT_FALSE(user_font_folders_rule(std::nullopt, std::nullopt)("/a.ttf"));
}

TEST(FontListingRules, WindowsRuleTellsTheSystemFolderFromAUsersFonts) {
    // The folder comes back lower-cased, with backslashes and exactly one at the end, whatever
    // form the input had.
    EXPECT_EQ(windows_system_fonts_folder("C:/WINDOWS/", std::nullopt), "c:\\windows\\fonts\\");
    EXPECT_EQ(windows_system_fonts_folder(std::nullopt, "D:\\Win\\\\"), "d:\\win\\fonts\\");
    EXPECT_EQ(windows_system_fonts_folder(std::nullopt, std::nullopt), "c:\\windows\\fonts\\");

    const UserFontRule rule = windows_user_font_rule(windows_system_fonts_folder("C:/WINDOWS/", std::nullopt));
    const std::string user_font = "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\Fonts\\A.TTF";
    // The user's path also contains "Windows\Fonts", but further in, so only a match from the
    // start of the path tells the two apart.
    const std::vector<FontFace> faces = {{{"Arial"}, "C:\\Windows\\Fonts\\arial.ttf"}, {{"Ann"}, user_font}};
    const std::vector<FontInfo> expected = {{"Ann", "Ann", true, user_font}, {"Arial", "Arial", false, std::nullopt}};
    EXPECT_EQ(list_fonts_of_faces(faces, rule), expected);
    EXPECT_FALSE(rule("c:/windows/fonts/ARIAL.TTF"));
}

TEST(FontListing, ListsTheTestFontsOnceEach) {
    const std::vector<FontInfo> fonts = list_system_fonts_core();
    auto find = [&](const std::string& family) {
        return std::find_if(fonts.begin(), fonts.end(), [&](const FontInfo& f) { return f.family == family; });
    };
    // Regular, bold, oblique and mono faces of DejaVu Sans: one entry.
    EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(), [](const FontInfo& f) { return f.family == "DejaVu Sans"; }),
              1);
    const auto wqy = find("WenQuanYi Micro Hei");
    // An ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(wqy, fonts.end());
    EXPECT_TRUE(wqy->display_name.find("微米黑") != std::string::npos) << wqy->display_name;
    EXPECT_FALSE(wqy->is_user_font);
    EXPECT_FALSE(wqy->preview_path);
    EXPECT_NE(find("Noto Color Emoji"), fonts.end());
    // Sorted by display name: the Chinese names (bytes of 128 and more) after every Latin one.
    EXPECT_TRUE(std::is_sorted(fonts.begin(), fonts.end(), [](const FontInfo& a, const FontInfo& b) {
        // Sorts on lowered copies. std::string compares bytes as unsigned, which puts UTF-8 lead
        // bytes after ASCII letters.
        std::string x = a.display_name, y = b.display_name;
        for (auto* s : {&x, &y})
            std::transform(s->begin(), s->end(), s->begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
        return x < y;
    }));
    // Three bytes are one Chinese character in UTF-8, so another family whose name starts with the
    // same character may be last.
    EXPECT_EQ(fonts.back().display_name.substr(0, 3), wqy->display_name.substr(0, 3));
}

}  // namespace
}  // namespace morvane::watermark
