// The packed table: exact lookup, content equal to the source files, digests recomputed from the
// served bytes, and the embedded interface's entry page.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include "platform/asset_table.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

// Computes a SHA-256 digest in the quoted base64 form that a content security policy uses, as the
// independent reference for the digests stored in the table. The folder on disk plays the same
// part for the content: its files are walked and compared with the entries byte for byte. The
// tests only read the shared table, so they can run in any order.
std::string digest_of(const std::vector<uint8_t>& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    // A 32-byte digest encodes to 44 characters and a terminating zero, which fits in 64 bytes.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, md, static_cast<int>(n));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The webroot is found beside the fixtures folder, so the macro must not end in a slash:
// parent_path would then remove only that slash.
const std::filesystem::path kWebroot = std::filesystem::path(MORVANE_FIXTURES_DIR).parent_path() / "platform" / "webroot";

TEST(AssetTable, EveryFileOfTheFolderIsAnEntryWithItsExactContent) {
    const AssetTable& table = testing::test_asset_table();
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kWebroot)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + std::filesystem::relative(entry.path(), kWebroot).generic_string();
        auto bytes = table.get(key);
        ASSERT_TRUE(bytes) << key;
        const std::string plain = testing::read_text(entry.path());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), plain) << key;
        EXPECT_EQ(table.plain_size(key), plain.size());
    }
    // The loop proves that each file has an entry; equal counts also rule out entries without a
    // file.
    EXPECT_EQ(table.size(), files);
    // Strictly ascending keys mean sorted and free of duplicates.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table.entry(i - 1).key, table.entry(i).key);
}

TEST(AssetTable, LookupIsExact) {
    const AssetTable& table = testing::test_asset_table();
    EXPECT_TRUE(table.get("/index.html"));
    // The table does not normalise: "//index.html" misses here, although resolve_asset accepts a
    // doubled slash in "/assets//pic.png".
    for (const char* near : {"/INDEX.html", "index.html", "/index.htm", "/index.html/", "//index.html", "/index.html ", ""})
        EXPECT_FALSE(table.get(near)) << near;
}

TEST(AssetTable, ScriptDigestsMatchTheServedScripts) {
    const AssetTable& table = testing::test_asset_table();
    std::vector<std::string> expected;
    for (size_t i = 0; i < table.size(); ++i) {
        std::string_view key = table.entry(i).key;
        if (key.ends_with(".js")) expected.push_back(digest_of(*table.get(key)));
    }
    // Only the expected list is sorted, so the table itself must keep its digests in ascending
    // order.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> stored(table.script_digests().begin(), table.script_digests().end());
    EXPECT_EQ(stored, expected);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    for (const auto& d : stored) EXPECT_EQ(d.size(), 53u);
}

TEST(AssetTable, PagesCarryTheDigestsOfTheirInlineScripts) {
    const AssetTable& table = testing::test_asset_table();
    // This must equal the inline script of index.html byte for byte, since a single extra space
    // changes the digest.
    const std::string inline_script = "window.inlineRan = true;";
    const std::vector<uint8_t> bytes(inline_script.begin(), inline_script.end());
    auto own = table.page_digests("/index.html");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0], digest_of(bytes));
    auto all = table.csp_digests("/index.html");
    // The page's own digest comes first, followed by those of the script files.
    EXPECT_EQ(all.size(), 1 + table.script_digests().size());
    EXPECT_EQ(all.front(), own[0]);
    EXPECT_TRUE(table.page_digests("/about.html").empty());
}

TEST(AssetTable, EmbeddedInterfaceHasItsEntryPage) {
    const AssetTable& table = embedded_asset_table();
    auto page = table.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(std::string(page->begin(), page->end()).find("<html"), std::string::npos);
}

}  // namespace
}  // namespace morvane::platform
