// The asset scheme: URL form both ways, and what may be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/asset_files.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

TEST(AssetUrl, RoundTripsAbsolutePaths) {
    // Holds what a URL would misread: spaces, a two-byte UTF-8 letter, "#" and "?". The space
    // after \xBC also ends the hex escape, which would otherwise swallow the "be" that follows.
    const std::string path = "/home/a b/\xC3\xBC ber#1?.PNG";
    const std::string url = path_to_asset_url(path);
    // Every byte is escaped by itself, so the one letter becomes %C3%BC. A bare "#" or "?" would
    // cut the path short when the URL is read back.
    EXPECT_EQ(url, "asset://localhost/%2Fhome%2Fa%20b%2F%C3%BC%20ber%231%3F.PNG");
    EXPECT_EQ(asset_url_to_path(url), path);
    // The query and the fragment are cut off before the escapes are decoded, so the %3F that
    // belongs to the file name survives.
    EXPECT_EQ(asset_url_to_path(url + "?v=1718000000000"), path);
    EXPECT_EQ(asset_url_to_path(url + "#x"), path);
    // The unescaped form the page's encodeURIComponent leaves alone.
    EXPECT_EQ(path_to_asset_url("/a-b_c.d!e~f*g'h(i)"), "asset://localhost/%2Fa-b_c.d!e~f*g'h(i)");
}

TEST(AssetUrl, AcceptsTheSlashFormAndRefusesOthers) {
    // The slash after the host may serve as the path's own first slash, so one slash and two lead
    // to the same file.
    EXPECT_EQ(asset_url_to_path("asset://localhost/home/x.png"), "/home/x.png");
    EXPECT_EQ(asset_url_to_path("asset://localhost//home/x.png"), "/home/x.png");
    // Host and scheme must both match, and a URL without a path gives no result instead of an
    // empty path.
    EXPECT_FALSE(asset_url_to_path("asset://elsewhere/%2Fx.png"));
    EXPECT_FALSE(asset_url_to_path("app://localhost/%2Fx.png"));
    EXPECT_FALSE(asset_url_to_path("asset://localhost"));
    EXPECT_FALSE(asset_url_to_path(""));
}

class AssetAccess : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // A folder with an image name: the extension alone must not be enough to be served.
        fs::create_directories(dir / "pics" / "folder.png");
        fs::create_directories(dir / "data");
        // Shares its first letters with "data", so a comparison of bare text prefixes would
        // wrongly count it as part of the app's data folder.
        fs::create_directories(dir / "database");
        fs::create_directories(dir / "cache" / "thumbnails");
        testing::write_text(dir / "pics" / "a.png", "png");
        testing::write_text(dir / "pics" / "B.JPEG", "jpg");
        testing::write_text(dir / "pics" / "font.woff2", "font");
        testing::write_text(dir / "pics" / "notes.txt", "secret");
        testing::write_text(dir / "pics" / "page.html", "<script>");
        testing::write_text(dir / "data" / "catalog.json", "{}");
        testing::write_text(dir / "database" / "other.json", "{}");
        testing::write_text(dir / "cache" / "thumbnails" / "t.webp", "webp");
        testing::write_text(dir / "cache" / "report.html", "<html>");
        // The two links are opposites: an image name leading to a text file, and a text name
        // leading to an image. They show whether the name or the target decides.
        fs::create_symlink(dir / "pics" / "notes.txt", dir / "pics" / "disguised.png");
        fs::create_symlink(dir / "pics" / "a.png", dir / "pics" / "link.txt");
        dirs.data = dir / "data";
        dirs.cache = dir / "cache";
    }

    // Goes through the real URL builder and cuts off scheme and host, so the tests also cover the
    // decoding.
    std::expected<AssetFile, AssetRefusal> decide(const std::filesystem::path& path) {
        // As the scheme receives it: the URL's path part, still percent-encoded.
        const std::string url = path_to_asset_url(path.string());
        return decide_asset_access(url.substr(std::string("asset://localhost").size()), dirs);
    }

    testing::ScratchDir dir;
    AppDirs dirs;
};

// Extensions match in any case, and a link is judged by its target: link.txt is served as
// image/png because it resolves to a.png. The returned path is the resolved one.
TEST_F(AssetAccess, ServesImagesAndFontsAnywhere) {
    for (auto [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
             {"pics/a.png", "image/png"}, {"pics/B.JPEG", "image/jpeg"}, {"pics/font.woff2", "font/woff2"},
             {"pics/link.txt", "image/png"}}) {
        auto file = decide(dir / name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->media_type, type) << name;
        EXPECT_EQ(file->path, std::filesystem::canonical(dir / name));
    }
}

// Inside the app's folders any type may be read, but JSON and HTML go out as
// application/octet-stream, so report.html is not delivered as a page. Known image types keep
// their own type.
TEST_F(AssetAccess, ServesTheAppsOwnFoldersWithANeutralType) {
    for (auto [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
             {"data/catalog.json", "application/octet-stream"},
             {"cache/thumbnails/t.webp", "image/webp"},
             {"cache/report.html", "application/octet-stream"}}) {
        auto file = decide(dir / name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->media_type, type) << name;
    }
}

TEST_F(AssetAccess, RefusesEverythingElse) {
    // Only the missing file gives 404; whatever exists but may not be read gives 403. The path
    // with ".." is passed on as written and must end at the same refusal as the direct one.
    for (auto [name, status] : std::initializer_list<std::pair<const char*, int>>{
             {"pics/notes.txt", 403}, {"pics/page.html", 403}, {"pics/disguised.png", 403},
             {"pics/folder.png", 403}, {"pics/missing.png", 404}, {"database/other.json", 403},
             {"pics/../pics/notes.txt", 403}}) {
        auto file = decide(dir / name);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().status, status) << name;
    }
    EXPECT_EQ(decide_asset_access("relative%2Fa.png", dirs).error().status, 403);
    EXPECT_EQ(decide_asset_access("relative/a.png", dirs).error().status, 403);
    // Decodes to a name with a zero byte inside. C file calls would stop there and open "/tmp/a",
    // while the check on the extension would see ".png".
    EXPECT_EQ(decide_asset_access("/%2Ftmp%2Fa%00.png", dirs).error().status, 403);
    // Without known app folders nothing outside the image types is served.
    AppDirs none;
    EXPECT_FALSE(decide_asset_access(path_to_asset_url((dir / "data" / "catalog.json").string()).substr(17), none));
}

}  // namespace
}  // namespace morvane::platform
