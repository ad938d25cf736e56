// resolve_asset: the fallback chain, percent-decoding, media types and the page policy.
#include <gtest/gtest.h>

#include "platform/asset_resolve.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

// Most checks push a request through resolve_asset against the shared test table and compare the
// key, type and bytes with what the table holds. The parametrised cases start from a full address,
// so they cover app_request_path and the lookup together; the chain tests pass a bare path and pin
// down the log lines, the error text and the policy. The remaining tests call the helpers without
// a table, so a failure there points at the helper and not at the chain. Keys carry a leading
// slash, while the log and error texts drop it.
struct ResolveCase {
    const char* request;   // the full request address
    const char* key;       // the entry served
    const char* media_type;
};

class ResolveAsset : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAsset, ServesTheEntry) {
    const ResolveCase& c = GetParam();
    auto asset = resolve_asset(testing::test_asset_table(), app_request_path(c.request));
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(asset->media_type, c.media_type);
    // The expected bytes come from a second lookup that is dereferenced unchecked, so each key in
    // the list below must be an entry of the test table.
    EXPECT_EQ(asset->bytes, *testing::test_asset_table().get(c.key));
}

// The cases run from exact hits to fallbacks. "/about" has no entry of its own and is served by
// "/about.html"; "/docs" misses that step too and ends at "/docs/index.html". "%2e%2e" decodes to
// "..", yet the request gets the entry page and not "/about.html", so dot segments do not climb. A
// foreign host is cut to an empty path, which is served like the bare origin.
INSTANTIATE_TEST_SUITE_P(Requests, ResolveAsset, ::testing::Values(
    ResolveCase{"app://localhost", "/index.html", "text/html"},
    ResolveCase{"app://localhost/", "/index.html", "text/html"},
    ResolveCase{"app://localhost/index.html", "/index.html", "text/html"},
    ResolveCase{"app://localhost/assets/main-AbCd1234.js", "/assets/main-AbCd1234.js", "text/javascript"},
    ResolveCase{"app://localhost/assets/main-AbCd1234.js?v=3#top", "/assets/main-AbCd1234.js", "text/javascript"},
    ResolveCase{"app://localhost/assets/my%20file.js", "/assets/my file.js", "text/javascript"},
    ResolveCase{"app://localhost/assets/style-AbCd1234.css", "/assets/style-AbCd1234.css", "text/css"},
    ResolveCase{"app://localhost/assets/font-Zz99Yy88.woff2", "/assets/font-Zz99Yy88.woff2", "application/font-woff"},
    ResolveCase{"app://localhost/assets/pic.png", "/assets/pic.png", "image/png"},
    ResolveCase{"app://localhost/assets/plain", "/assets/plain", "application/octet-stream"},
    ResolveCase{"app://localhost/assets/readme.md", "/assets/readme.md", "text/html"},
    ResolveCase{"app://localhost/assets//pic.png", "/assets/pic.png", "image/png"},
    ResolveCase{"app://localhost/about", "/about.html", "text/html"},
    ResolveCase{"app://localhost/docs", "/docs/index.html", "text/html"},
    ResolveCase{"app://localhost/docs/", "/docs/index.html", "text/html"},
    // Interface routes and near misses fall back to the page.
    ResolveCase{"app://localhost/settings", "/index.html", "text/html"},
    ResolveCase{"app://localhost/assets/", "/index.html", "text/html"},
    ResolveCase{"app://localhost/ASSETS/pic.png", "/index.html", "text/html"},
    ResolveCase{"app://localhost/assets/%2e%2e/about.html", "/index.html", "text/html"},
    ResolveCase{"app://localhost/%ff%fe", "/index.html", "text/html"},
    ResolveCase{"app://elsewhere/assets/pic.png", "/index.html", "text/html"}),
    [](const auto& info) { return testing::case_name(info.index, info.param.request); });

TEST(ResolveAssetChain, EachStepDownIsLogged) {
    std::vector<std::string> log;
    auto asset = resolve_asset(testing::test_asset_table(), "/settings",
                               [&](std::string_view line) { log.emplace_back(line); });
    ASSERT_TRUE(asset);
    // Comparing whole vectors fixes the number and order of the lines: three misses are logged,
    // and the final hit on index.html adds none.
    EXPECT_EQ(log, (std::vector<std::string>{"asset settings not found, trying settings.html",
                                             "asset settings.html not found, trying settings/index.html",
                                             "asset settings/index.html not found, trying index.html"}));
}

TEST(ResolveAssetChain, WithoutAnEntryPageItIsNotFound) {
    // C++ has no zero-length arrays, so each array holds one dummy element and a span of length 0
    // keeps it out of the table.
    static constexpr AssetRecord kNone[] = {{"", 0, 0, 0}};
    static constexpr std::string_view kNoDigests[] = {""};
    static constexpr PageDigest kNoPages[] = {{"", ""}};
    static const uint8_t kBlob[1] = {0};
    const AssetTable empty(kBlob, std::span(kNone, 0), std::span(kNoDigests, 0), std::span(kNoPages, 0));
    auto asset = resolve_asset(empty, "/settings");
    ASSERT_FALSE(asset);
    // The error names the path that was asked for, not index.html, the last candidate of the
    // chain.
    EXPECT_EQ(asset.error(), "asset not found: settings");
}

TEST(ResolveAssetChain, PagesGetThePolicyScriptsDoNot) {
    auto page = resolve_asset(testing::test_asset_table(), "/");
    // The short circuit keeps csp from being read out of a failed result.
    ASSERT_TRUE(page && page->csp);
    const std::string& csp = *page->csp;
    // Only the start of a digest is matched, so editing a script in the test folder does not break
    // this check.
    EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
    for (const char* directive : {"frame-src 'none'", "object-src 'none'", "img-src 'self' asset: data:",
                                  "font-src 'self' asset: data:"})
        EXPECT_NE(csp.find(directive), std::string::npos) << directive;
    auto script = resolve_asset(testing::test_asset_table(), "/assets/main-AbCd1234.js");
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->csp);
}

// A known extension beats the content: "/a.txt" with PNG bytes stays text/plain. For ".bin" the
// content goes first, giving image/png with the signature and application/octet-stream without
// bytes. An unlisted extension such as ".webmanifest" becomes text/html, but a name without one
// becomes application/octet-stream, and the dot in "/dir.d/file" belongs to the folder and does
// not count.
TEST(AssetMediaType, ByExtensionThenSignatureThenExtension) {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
    struct Case { const char* key; const std::vector<uint8_t>* bytes; const char* type; };
    for (const Case& c : std::initializer_list<Case>{
             {"/a.less", &none, "text/css"}, {"/a.sass", &none, "text/css"}, {"/a.styl", &none, "text/css"},
             {"/a.csv", &none, "text/csv"}, {"/a.mjs", &none, "text/javascript"}, {"/a.JS", &none, "text/javascript"},
             {"/a.json", &none, "application/json"}, {"/a.jsonld", &none, "application/ld+json"},
             {"/a.svg", &none, "image/svg+xml"}, {"/a.txt", &png, "text/plain"},
             {"/a.bin", &png, "image/png"}, {"/a.ico", &none, "image/vnd.microsoft.icon"},
             {"/a.mp4", &none, "video/mp4"}, {"/a.rtf", &none, "application/rtf"},
             {"/a.bin", &none, "application/octet-stream"}, {"/noext", &none, "application/octet-stream"},
             {"/a.webmanifest", &none, "text/html"}, {"/dir.d/file", &none, "application/octet-stream"}})
        EXPECT_EQ(asset_media_type(c.key, *c.bytes), c.type) << c.key;
}

// An address without a slash gives "", and one with only the slash gives "/"; a foreign host or
// scheme also gives "" instead of an error.
TEST(AppRequestPath, CutsQueryAndOrigin) {
    EXPECT_EQ(app_request_path("app://localhost"), "");
    EXPECT_EQ(app_request_path("app://localhost/"), "/");
    EXPECT_EQ(app_request_path("app://localhost/a/b?x=1#y"), "/a/b");
    EXPECT_EQ(app_request_path("app://localhost#frag"), "");
    EXPECT_EQ(app_request_path("app://other/a"), "");
    EXPECT_EQ(app_request_path("asset://localhost/a"), "");
}

TEST(PercentDecode, RepairsIllFormedUtf8) {
    // "%41" becomes "A", while "%zz" is not hexadecimal and "%4" is one digit short, so both stay
    // as written.
    EXPECT_EQ(percent_decode_lossy("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(percent_decode_lossy("caf%C3%A9"), "caf\xC3\xA9");
    EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_lossy("%E2%82x"), "\xEF\xBF\xBDx");     // one replacement for the cut sequence
    // After 0xED a second byte of 0xA0 is not allowed, so no valid prefix forms and each of the
    // three bytes gets its own replacement, unlike the cut sequence above.
    EXPECT_EQ(percent_decode_lossy("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");   // a surrogate
    EXPECT_EQ(percent_decode_lossy("a%2Fb"), "a/b");
}

}  // namespace
}  // namespace morvane::platform
