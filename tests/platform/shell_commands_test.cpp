// reveal_in_finder, open_external_url, app_info and file_meta.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/shell_commands.hpp"
#include "recorders.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

using testing::RecordingFileManager;
using testing::RecordingLauncher;

struct UrlCase {
    const char* url;
    const char* outcome;   // the trimmed URL, or the refusal
    bool ok;
};

class ExternalUrl : public ::testing::TestWithParam<UrlCase> {};

// One comparison covers both results: the trimmed URL when the check passes, the error text when
// it fails.
TEST_P(ExternalUrl, ChecksRunInOrder) {
    const UrlCase& c = GetParam();
    auto checked = check_external_url(c.url);
    EXPECT_EQ(checked.has_value(), c.ok) << c.url;
    EXPECT_EQ(checked ? *checked : checked.error(), c.outcome) << c.url;
}

constexpr const char* kScheme = "only http://, https://, and mailto: URLs are allowed";
constexpr const char* kSpace = "URL contains invalid whitespace or control characters";
constexpr const char* kQuote = "URL contains disallowed characters";

INSTANTIATE_TEST_SUITE_P(Urls, ExternalUrl, ::testing::Values(
    UrlCase{"https://example.com/a?b=c", "https://example.com/a?b=c", true},
    UrlCase{"  http://example.com/\t\n", "http://example.com/", true},
    UrlCase{"\xC2\xA0\xE3\x80\x80https://example.com\xE3\x80\x80", "https://example.com", true},
    UrlCase{"mailto:someone@example.com?subject=hi there", kSpace, false},
    UrlCase{"mailto:anything-at-all", "mailto:anything-at-all", true},
    UrlCase{"HTTPS://example.com", kScheme, false}, UrlCase{"ftp://example.com", kScheme, false},
    UrlCase{"file:///etc/passwd", kScheme, false}, UrlCase{"javascript:alert(1)", kScheme, false},
    UrlCase{"example.com", kScheme, false}, UrlCase{"", kScheme, false}, UrlCase{"https:/x", kScheme, false},
    UrlCase{"https://example.com/a b", kSpace, false}, UrlCase{"https://example.com/a\tb", kSpace, false},
    UrlCase{"https://example.com/a\nb", kSpace, false}, UrlCase{"https://example.com/a\xC2\xA0z", kSpace, false},
    UrlCase{"https://example.com/a\xE3\x80\x80z", kSpace, false}, UrlCase{"https://example.com/\x7f", kSpace, false},
    UrlCase{"https://example.com/\xC2\x85x", kSpace, false}, UrlCase{"https://example.com/\"a b", kSpace, false},
    UrlCase{"https://example.com/?q='1'", kQuote, false}, UrlCase{"https://example.com/\"", kQuote, false},
    UrlCase{"https://example.com/`id`", kQuote, false}),
    [](const auto& info) { return testing::case_name(info.index, info.param.url); });

TEST(OpenExternalUrl, StartsXdgOpenWithTheTrimmedUrl) {
    RecordingLauncher launcher;
    ASSERT_TRUE(open_external_url("  https://example.com/x  ", launcher));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", "https://example.com/x"}));
    // A refused URL never reaches the launcher, which is why the count below is still 1.
    EXPECT_EQ(open_external_url("ftp://x", launcher).error(), kScheme);
    EXPECT_EQ(launcher.started.size(), 1u);
    // From here on the launcher fails, and its errno comes back as the system's message with the
    // number in brackets, behind a prefix naming the action.
    launcher.fail_with = ENOENT;
    EXPECT_EQ(open_external_url("https://example.com", launcher).error(),
              "cannot open URL: No such file or directory (os error 2)");
}

class RevealInFinder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "folder");
        // The space and the quotes in the name force percent-encoding in the URI sent to the file
        // manager: `%20` and `%22`.
        testing::write_text(dir / "folder" / "photo \"1\".png", "x");
    }
    testing::ScratchDir dir;
    RecordingLauncher launcher;
    RecordingFileManager files;
};

TEST_F(RevealInFinder, FolderIsOpenedFileIsSelected) {
    ASSERT_TRUE(reveal_in_finder((dir / "folder").string(), files, launcher));
    ASSERT_TRUE(reveal_in_finder((dir / "folder" / "photo \"1\".png").string(), files, launcher));
    // The scratch path is put in unescaped, so the comparison relies on that path having no
    // characters that need encoding.
    const std::string base = "file://" + dir.path().string();
    EXPECT_EQ(files.folders, (std::vector<std::string>{base + "/folder"}));
    EXPECT_EQ(files.items, (std::vector<std::string>{base + "/folder/photo%20%221%22.png"}));
    // The launcher is only the fallback; it stays untouched as long as the file manager answers
    // true.
    EXPECT_TRUE(launcher.started.empty());
}

// When the file manager answers false, `xdg-open` gets a plain path instead of a URI, and it is a
// folder in every case. Passing the photo itself would open it in a viewer rather than show where
// it is.
TEST_F(RevealInFinder, WithoutAFileManagerTheFolderOpensNeverTheFile) {
    files.answers = false;
    ASSERT_TRUE(reveal_in_finder((dir / "folder").string(), files, launcher));
    ASSERT_TRUE(reveal_in_finder((dir / "folder" / "photo \"1\".png").string(), files, launcher));
    // Neither `gone` nor the file in it exists, so the nearest existing folder above them is
    // opened.
    ASSERT_TRUE(reveal_in_finder((dir / "folder" / "gone" / "deeper.png").string(), files, launcher));
    const std::string folder = (dir / "folder").string();
    EXPECT_EQ(launcher.started, (std::vector<std::vector<std::string>>{
                                    {"xdg-open", folder}, {"xdg-open", folder}, {"xdg-open", folder}}));
}

// The same errno as for a URL, but the prefix names the file explorer, so the two commands can be
// told apart by their messages.
TEST_F(RevealInFinder, ALauncherFailureIsReported) {
    files.answers = false;
    launcher.fail_with = ENOENT;
    EXPECT_EQ(reveal_in_finder(dir.path().string(), files, launcher).error(),
              "cannot open File Explorer: No such file or directory (os error 2)");
}

TEST(AppInfo, FixedValuesInOrder) {
    AppInfo info = app_info();
    EXPECT_EQ(info.name, "Morvane");
    EXPECT_EQ(info.version, "1.0.5");
    EXPECT_EQ(info.os, "linux");
    EXPECT_EQ(info.arch, "x86_64");
    // The expected version is put together from the WebKitGTK header macros this test is compiled
    // with.
    EXPECT_EQ(info.framework_version, std::to_string(WEBKIT_MAJOR_VERSION) + "." + std::to_string(WEBKIT_MINOR_VERSION) +
                                          "." + std::to_string(WEBKIT_MICRO_VERSION));
    // Compared as text, not as parsed JSON, so the order of the keys is part of what is checked.
    EXPECT_EQ(app_info_json(info), "{\"name\":\"Morvane\",\"version\":\"1.0.5\",\"os\":\"linux\",\"arch\":\"x86_64\","
                                   "\"frameworkVersion\":\"" + info.framework_version + "\"}");
}

class FileMetaTest : public ::testing::Test {
protected:
    // Sets access and modification time alike. The assertion only leaves this helper; the calling
    // test is marked as failed but carries on.
    void set_time(const std::filesystem::path& path, time_t seconds, long nanos) {
        timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    testing::ScratchDir dir;
};

// 1700000000 s and 999999999 ns make 1700000000999.999999 ms, which must become ...999; rounding
// to nearest would give 1700000001000.
TEST_F(FileMetaTest, NameSizeAndMillisecondsRoundedDown) {
    testing::write_text(dir / "a.png", "12345");
    set_time(dir / "a.png", 1700000000, 999999999);
    auto meta = file_meta((dir / "a.png").string());
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->name, "a.png");
    EXPECT_EQ(meta->size_bytes, 5u);
    EXPECT_EQ(meta->modified_ms, 1700000000999u);
    EXPECT_EQ(file_meta_json(*meta), "{\"name\":\"a.png\",\"sizeBytes\":5,\"modifiedMs\":1700000000999}");
}

// One day before 1970. The time is left out instead of wrapping round as an unsigned number, and
// the JSON carries null while name and size are still given.
TEST_F(FileMetaTest, BeforeTheEpochHasNoTime) {
    testing::write_text(dir / "old.jpg", "x");
    set_time(dir / "old.jpg", -86400, 0);
    auto meta = file_meta((dir / "old.jpg").string());
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->modified_ms);
    EXPECT_EQ(file_meta_json(*meta), "{\"name\":\"old.jpg\",\"sizeBytes\":1,\"modifiedMs\":null}");
}

// A trailing slash is ignored, and a link keeps its own name instead of its target's. A path
// ending in `..` is refused although the folder exists, because it has no last name to show.
TEST_F(FileMetaTest, FoldersLinksAndFailures) {
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_symlink(dir / "sub", dir / "link");
    EXPECT_EQ(file_meta((dir / "sub").string())->name, "sub");
    EXPECT_EQ(file_meta((dir / "sub").string() + "/")->name, "sub");
    EXPECT_EQ(file_meta((dir / "link").string())->name, "link");
    EXPECT_EQ(file_meta("/").error(), "Invalid file path: /");
    EXPECT_EQ(file_meta((dir / "sub").string() + "/..").error(), "Invalid file path: " + (dir / "sub").string() + "/..");
    EXPECT_EQ(file_meta((dir / "missing.png").string()).error(), "No such file or directory (os error 2)");
    // The byte 0xFF is never valid in UTF-8, so it has to be replaced before the name can go into
    // JSON.
    testing::write_text(dir / "bad\xff.png", "x");
    auto meta = file_meta((dir / "bad\xff.png").string());
    ASSERT_TRUE(meta);
    // The first 20 bytes end right after the closing quote of the name, where the bad byte has
    // become the three bytes of U+FFFD. Size and time are left out of the comparison.
    EXPECT_EQ(file_meta_json(*meta).substr(0, 20), "{\"name\":\"bad\xEF\xBF\xBD.png\"");
}

// Trailing slashes and a trailing `.` are skipped to reach the name before them. The root, an
// empty path, a lone `.` and a final `..` yield nothing.
TEST(PathFileName, LastComponent) {
    EXPECT_EQ(path_file_name("/a/b.png"), "b.png");
    EXPECT_EQ(path_file_name("/a/b/"), "b");
    EXPECT_EQ(path_file_name("/a/b/."), "b");
    EXPECT_EQ(path_file_name("b"), "b");
    EXPECT_FALSE(path_file_name("/"));
    EXPECT_FALSE(path_file_name(""));
    EXPECT_FALSE(path_file_name("."));
    EXPECT_FALSE(path_file_name("/a/.."));
}

}  // namespace
}  // namespace morvane::platform
