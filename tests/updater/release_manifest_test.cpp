// The release manifest through the document reader, and the archive name its URL gives.
#include <gtest/gtest.h>

#include "updater/release_manifest.hpp"

namespace morvane::updater {
namespace {

// Feeds JSON texts to read_release_manifest and URLs to archive_name_of, then checks the parsed
// values or the refusal. The manifest inputs run from a full document with unknown members,
// through a bare one, to a table of malformed texts whose errors are matched by their opening
// words. The URL inputs pair accepted addresses with the expected file name, followed by a list of
// refused ones.
TEST(ReadReleaseManifest, ReadsTheMembersAndPassesOverTheRest) {
    auto m = read_release_manifest(R"({"version": "1.0.6", "notes": "- Faster\n- Fixes", "pub_date": "2025-06-01T12:00:00Z",
        "extra": {"deep": [1, 2, {"x": null}]},
        "platforms": {"windows-x86_64": {"url": "https://h/m.msi", "signature": "x", "with": "more"},
                      "linux-x86_64": {"url": "https://h/morvane-1.0.6-linux-x86_64.tar.gz", "signature": "c2ln"}}})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.0.6");
    EXPECT_EQ(m->notes, "- Faster\n- Fixes");
    EXPECT_EQ(m->pub_date, "2025-06-01T12:00:00Z");
    ASSERT_TRUE(m->platforms.linux_x86_64);
    EXPECT_EQ(m->platforms.linux_x86_64->url, "https://h/morvane-1.0.6-linux-x86_64.tar.gz");
    EXPECT_EQ(m->platforms.linux_x86_64->signature, "c2ln");

    // An explicit null and an absent member both read as an empty optional. Another platform's
    // entry may be an empty object, because only the linux-x86_64 one needs url and signature.
    auto bare = read_release_manifest(R"({"version": "1.0.6", "notes": null, "platforms": {"darwin-aarch64": {}}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
    EXPECT_FALSE(bare->platforms.linux_x86_64);
}

// A text that must be refused and the prefix its error must carry; whatever follows the prefix,
// such as a position, is left open.
struct BadManifest {
    const char* text;
    const char* error_start;
};

TEST(ReadReleaseManifest, RefusesMalformedManifests) {
    // A repeated member is refused instead of letting the last one win, and a top-level array is
    // refused even with its values in member order.
    const BadManifest cases[] = {
        {R"({"notes": "x", "platforms": {}})", "invalid release manifest: missing field `version`"},
        {R"({"version": "1.0.6"})", "invalid release manifest: missing field `platforms`"},
        {R"({"version": 106, "platforms": {}})", "invalid release manifest: invalid type: integer `106`"},
        {R"({"version": "1.0.6", "version": "9.9.9", "platforms": {}})", "invalid release manifest: duplicate field"},
        {R"({"version": "1.0.6", "platforms": {"linux-x86_64": {"url": "https://h/a.tar.gz"}}})",
         "invalid release manifest: missing field `signature`"},
        {R"({"version": "1.0.6", "platforms": {"linux-x86_64": null}, )", "invalid release manifest: "},
        {R"(["1.0.6", null, null, {}])", "invalid release manifest: not a JSON object"},
        {"", "invalid release manifest: EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "invalid release manifest: "},
    };
    for (const auto& c : cases) {
        auto m = read_release_manifest(c.text);
        // Stops here on an accepted text, since error() may be read only when there is no value.
        ASSERT_FALSE(m) << c.text;
        EXPECT_TRUE(m.error().starts_with(c.error_start)) << c.text << " -> " << m.error();
    }
}

TEST(ArchiveNameOf, TakesTheLastPathSegmentOfAnHttpsUrl) {
    // The scheme matches in either case, and port, query and fragment are left out of the name.
    const std::pair<const char*, const char*> good[] = {
        {"https://updates.example.com/releases/morvane-1.0.6-linux-x86_64.tar.gz", "morvane-1.0.6-linux-x86_64.tar.gz"},
        {"HTTPS://h:8443/a/b.tar.gz?sig=1#x", "b.tar.gz"},
        {"https://127.0.0.1:4443/b.tar.gz", "b.tar.gz"},
    };
    for (const auto& [url, name] : good) {
        auto n = archive_name_of(url);
        ASSERT_TRUE(n) << url << ": " << n.error();
        EXPECT_EQ(*n, name);
    }
    for (const char* bad : {"http://h/a.tar.gz", "ftp://h/a.tar.gz", "https://h", "https://h/", "https:///a.tar.gz",
                            "https://h/dir/", "https://h/..", "https://h/a b.tar.gz", "/a.tar.gz", ""}) {
        EXPECT_FALSE(archive_name_of(bad)) << bad;
    }
}

}  // namespace
}  // namespace morvane::updater
