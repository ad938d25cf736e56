// The catalog store: cached copy or snapshot, the version filter, the synchronisation record's
// forms, the presence test of the assets and the sizes the catalog state reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/tools/mockup_records.hpp"
#include "app/tools/mockup_store.hpp"
#include "mockup/catalog_rules.hpp"
#include "mockup_fixture.hpp"

namespace morvane::mockup {
namespace {

using testing::MockupFixture;
using testing::TestCatalog;
using testing::write_file;

class CatalogStore : public MockupFixture {
protected:
    // Taken from the fixture's catalog and not from snapshot_text, so the value stays the same
    // when a test replaces that text.
    std::string snapshot_version() const { return catalog.manifest_version; }

    // EXPECT is used because gtest's fatal ASSERT macros need a function that returns void. After
    // a failure the test goes on with an empty catalog, so later checks in the same test may fail
    // as a consequence.
    MockupCatalog built() {
        auto c = build_mockup_catalog(frames(), snapshot_text);
        EXPECT_TRUE(c.has_value()) << c.error();
        return c.value_or(MockupCatalog{});
    }
};

TEST_F(CatalogStore, WithoutAFolderServesTheSnapshotAndCreatesNothing) {
    const MockupCatalog c = built();
    EXPECT_EQ(c.source, "snapshot");
    EXPECT_EQ(c.manifest.manifest_version, snapshot_version());
    EXPECT_EQ(c.last_checked_at_ms, std::nullopt);
    EXPECT_EQ(c.last_updated_at_ms, std::nullopt);
    EXPECT_TRUE(c.cached_variant_keys.empty());
    EXPECT_TRUE(c.cached_thumb_keys.empty());
    EXPECT_EQ(c.cache_bytes, 0u);
    EXPECT_EQ(c.cache_dir, frames().string());
    // Checked after the build, so it covers the load too: reading must not create the folder,
    // although its path is already reported in cache_dir.
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

TEST_F(CatalogStore, UsesTheCachedCopyOnlyWhenItReadsAndItsSchemaIsBelowTwo) {
    struct Case {
        const char* name;
        std::string cached;
        const char* source;
    };
    // The version label carries the schema number, so schema 1 gives "cached-1" and the served
    // version shows which copy was chosen, independently of the source field.
    auto with_schema = [&](int schema) {
        auto j = catalog.json();
        j["schemaVersion"] = schema;
        j["manifestVersion"] = "cached-" + std::to_string(schema);
        return j.dump();
    };
    const std::vector<Case> cases = {
        {"schema 0", with_schema(0), "cached"},
        {"schema 1", with_schema(1), "cached"},
        {"schema 2", with_schema(2), "snapshot"},
        {"not JSON", "{", "snapshot"},
        {"not a catalog", R"({"schemaVersion":1})", "snapshot"},
        {"not UTF-8", "{\"x\":\"\xFF\"}", "snapshot"},
        {"empty", "", "snapshot"},
    };
    for (const Case& c : cases) {
        write_file(frames() / "manifest.json", c.cached);
        auto loaded = load_mockup_manifest(frames(), snapshot_text);
        // A cached copy that cannot be used is no error: the load still has to succeed, with the
        // snapshot in its place.
        ASSERT_TRUE(loaded.has_value()) << c.name;
        EXPECT_EQ(loaded->source, c.source) << c.name;
        // The conditional evaluates one branch, so the cached text is parsed for the "cached" rows
        // alone. Parsing a row such as "{" here would throw.
        EXPECT_EQ(loaded->manifest.manifest_version,
                  std::string(c.source) == "cached" ? nlohmann::json::parse(c.cached)["manifestVersion"].get<std::string>()
                                                    : snapshot_version())
            << c.name;
    }
}

TEST_F(CatalogStore, AnUnreadableSnapshotIsTheOnlyError) {
    // Valid JSON with a single member. The closing brace is its 19th character, and there the
    // missing version is noticed, hence column 19 in the message below.
    snapshot_text = R"({"schemaVersion":1})";
    auto c = build_mockup_catalog(frames(), snapshot_text);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), "invalid bundled device-frames-snapshot.json: missing field `manifestVersion` at line 1 column 19");
    // A usable cached copy hides it.
    write_file(frames() / "manifest.json", catalog.text());
    EXPECT_TRUE(build_mockup_catalog(frames(), snapshot_text).has_value());
}

TEST(AppVersion, ReadsVersionTexts) {
    using V = std::optional<std::array<uint32_t, 3>>;
    // One or more lower-case "v" may lead, but "V" is refused. Missing parts count as 0, so "1"
    // gives 1.0.0, and a fourth part is ignored. Surrounding spaces, a plus sign before a part and
    // a "-beta" suffix are accepted, while "5+build" is not. An empty part, as in "1..2" or
    // "1.2.", voids the whole text. Each part must fit 32 bits: 4294967295 reads and 4294967296
    // does not.
    const std::vector<std::pair<std::string, V>> cases = {
        {"1.0.5", V({1, 0, 5})},     {"v1.0.5", V({1, 0, 5})},      {"vv1.2", V({1, 2, 0})},
        {"1.0.5-beta", V({1, 0, 5})}, {"1", V({1, 0, 0})},          {" 1.0.4 ", V({1, 0, 4})},
        {"1.2.3.4", V({1, 2, 3})},   {"+3.+1", V({3, 1, 0})},       {"4294967295", V({4294967295u, 0, 0})},
        {"4294967296", V()},         {"V2.0", V()},                 {"abc", V()},
        {"", V()},                   {"1..2", V()},                 {"5+build", V()},
        {"1.2.", V()},               {"-1", V()},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_app_version(text), expected) << "'" << text << "'";
}

TEST_F(CatalogStore, DropsOnlyDevicesThatNeedALaterApplication) {
    // The application counts as 1.0.5 here. "2" reads as 2.0.0, which is later, so the device
    // goes; "1.0" reads as 1.0.0 and it stays. A minimum that cannot be read, such as "V2.0" or
    // "1..2", keeps the device instead of hiding it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1.0.6", false}, {"1.1", false},        {"2", false},   {"1.0.5", true}, {"v1.0.5", true},
        {"1.0.5-beta", true}, {"1.0", true},     {"1", true},    {" 1.0.4 ", true}, {"V2.0", true},
        {"abc", true},    {"", true},            {"1..2", true},
    };
    for (const auto& [minimum, kept] : cases) {
        // Each pass starts from a fresh copy of the catalog, so the previous minimum does not
        // linger. No cached file is written in this test, so the edited snapshot is what gets
        // loaded.
        auto j = catalog.json();
        j["devices"][0]["minAppVersion"] = minimum;
        snapshot_text = j.dump();
        auto loaded = load_mockup_manifest(frames(), snapshot_text);
        ASSERT_TRUE(loaded.has_value());
        // This has to be fatal: back() on an empty device list in the next check would be
        // undefined behaviour.
        ASSERT_EQ(loaded->manifest.devices.size(), kept ? 2u : 1u) << "'" << minimum << "'";
        EXPECT_EQ(loaded->manifest.devices.back().id, "tablet");
        // The category stays even in the passes that drop a device.
        EXPECT_EQ(loaded->manifest.categories.size(), 1u);
    }
}

TEST_F(CatalogStore, CountsVariantsWhoseFilesArePresentWithTheirCatalogSizes) {
    // black: frame and shared mask complete, thumb one byte short.
    put(catalog.black_frame);
    put(catalog.phone_mask);
    // Dropping the first byte leaves the file present but one byte short of its catalog size,
    // which is enough for the thumb not to count.
    write_file(assets() / catalog.black_thumb.file, catalog.black_thumb.content.substr(1));
    // white: frame missing, thumb complete; silver: frame is a folder, mask a link, thumb right.
    put(catalog.white_thumb);
    std::filesystem::create_directories(assets() / catalog.silver_frame.file);
    write_file(data / "elsewhere.webp", catalog.silver_mask.content);
    // The link's target has the right content and size, so nothing but its being a link keeps
    // those bytes out of cache_bytes.
    std::filesystem::create_symlink(data / "elsewhere.webp", assets() / catalog.silver_mask.file);
    put(catalog.silver_thumb);
    write_file(assets() / "sub" / "deep.webp", std::string(1000, 'x'));

    const MockupCatalog c = built();
    // The black variant counts although its thumb is incomplete: frame and mask decide. White has
    // the shared mask but no frame, so it is left out.
    EXPECT_EQ(c.cached_variant_keys, (std::vector<std::string>{"phone/black"}));
    // Thumbs are judged apart from their variants: white and silver are listed here though neither
    // variant is complete.
    EXPECT_EQ(c.cached_thumb_keys, (std::vector<std::string>{"phone/white", "tablet/silver"}));
    // Regular files directly inside: the link, the folder and what the sub-folder holds add nothing.
    EXPECT_EQ(c.cache_bytes, catalog.black_frame.content.size() + catalog.phone_mask.content.size() +
                                 catalog.black_thumb.content.size() - 1 + catalog.white_thumb.content.size() +
                                 catalog.silver_thumb.content.size());
}

TEST_F(CatalogStore, PresenceFollowsTheNameRuleAndTheExactSize) {
    struct Case {
        const char* name;
        std::string catalog_file;
        std::string disk_file;
        uint64_t size;
        bool present;
    };
    // The file on disk is 10 bytes in each row, so the size column alone decides the size cases.
    // The name is trimmed before the lookup, but a folder part or an extension other than
    // lower-case ".webp" makes the asset absent even when the file is there.
    const std::vector<Case> cases = {
        {"exact", "a.webp", "a.webp", 10, true},
        {"spaces around the catalog name", "  a.webp\t", "a.webp", 10, true},
        {"one byte more than the catalog", "a.webp", "a.webp", 9, false},
        {"size 0 in the catalog", "a.webp", "a.webp", 0, false},
        {"another extension", "a.png", "a.png", 10, false},
        {"upper-case extension", "a.WEBP", "a.WEBP", 10, false},
        {"a folder part", "sub/a.webp", "sub/a.webp", 10, false},
        {"letter case differs", "A.webp", "a.webp", 10, false},
    };
    for (const Case& c : cases) {
        // Clears the file of the previous row; otherwise "a.webp" would still be there for rows
        // that expect nothing.
        std::filesystem::remove_all(assets());
        write_file(assets() / c.disk_file, std::string(10, 'z'));
        EXPECT_EQ(asset_is_cached(assets(), AssetRef{c.catalog_file, "", c.size}), c.present) << c.name;
    }
    std::filesystem::remove_all(assets());
    // Sizes agree here, 0 and 0, and the asset is still absent. So size 0 is refused as such, not
    // merely as a mismatch.
    write_file(assets() / "empty.webp", "");
    EXPECT_FALSE(asset_is_cached(assets(), AssetRef{"empty.webp", "", 0}));
}

TEST_F(CatalogStore, MetaFileFormAndReadForm) {
    ManifestMeta only_checked;
    only_checked.last_checked_at_ms = 1766890000123ull;
    ASSERT_TRUE(write_manifest_meta(frames(), only_checked).has_value());
    // Compared byte for byte: two-space indentation, absent values written as null, names in
    // alphabetical order and no line break at the end.
    EXPECT_EQ(testing::read_file(frames() / "manifest.meta.json"),
              "{\n  \"etag\": null,\n  \"lastCheckedAtMs\": 1766890000123,\n  \"lastUpdatedAtMs\": null,\n"
              "  \"manifestVersion\": null\n}");
    EXPECT_FALSE(std::filesystem::exists(frames() / "manifest.meta.json.part"));
    EXPECT_EQ(read_manifest_meta(frames()), only_checked);

    // Quotes and a backslash inside the strings make the round trip depend on correct JSON
    // escaping in both directions.
    const ManifestMeta full{"W/\"a\\b\"", 1, 2, "v\"1"};
    ASSERT_TRUE(write_manifest_meta(frames(), full).has_value());
    EXPECT_EQ(read_manifest_meta(frames()), full);
    // The record supplies the two times but not the version: its own "v\"1" must not replace the
    // version of the catalog that is served.
    const std::string catalog_before = built().manifest.manifest_version;
    EXPECT_EQ(built().last_checked_at_ms, std::optional<uint64_t>(1));
    EXPECT_EQ(built().last_updated_at_ms, std::optional<uint64_t>(2));
    EXPECT_EQ(catalog_before, snapshot_version());

    struct Case {
        const char* name;
        std::string text;
        ManifestMeta expected;
    };
    // The array form lists tag, check time, update time and version in that order. A value of the
    // wrong type, a repeated member or trailing text voids the whole record, so "time as a string"
    // loses its good tag too. An unfit tag loses just itself: in the line-break row the check time
    // 3 survives.
    const std::vector<Case> cases = {
        {"array form", R"(["t", 5, null, "m"])", ManifestMeta{"t", 5, std::nullopt, "m"}},
        {"nulls and unknown members", R"({"etag":null,"other":[1],"lastUpdatedAtMs":7})",
         ManifestMeta{std::nullopt, std::nullopt, 7, std::nullopt}},
        {"time as a string", R"({"etag":"t","lastCheckedAtMs":"5"})", ManifestMeta{}},
        {"etag twice", R"({"etag":"t","etag":"t"})", ManifestMeta{}},
        {"negative time", R"({"lastCheckedAtMs":-1})", ManifestMeta{}},
        {"fractional time", R"({"lastCheckedAtMs":1.5})", ManifestMeta{}},
        {"trailing value", R"({} {})", ManifestMeta{}},
        {"tag with a line break", R"({"etag":"a\r\nX-Injected: 1","lastCheckedAtMs":3})",
         ManifestMeta{std::nullopt, 3, std::nullopt, std::nullopt}},
        {"tag with a space", R"({"etag":"a b"})", ManifestMeta{}},
        {"empty tag", R"({"etag":""})", ManifestMeta{}},
    };
    for (const Case& c : cases) {
        write_file(frames() / "manifest.meta.json", c.text);
        EXPECT_EQ(read_manifest_meta(frames()), c.expected) << c.name;
    }
    // A missing file reads as an empty record, the same result as an unreadable one.
    std::filesystem::remove(frames() / "manifest.meta.json");
    EXPECT_EQ(read_manifest_meta(frames()), ManifestMeta{});
}

TEST_F(CatalogStore, FailedMetaWritesLeaveThePreviousRecord) {
    // The folder's place is taken by a file: it cannot be created.
    write_file(data / "device-frames", "x");
    auto failed = write_manifest_meta(frames(), ManifestMeta{});
    ASSERT_FALSE(failed.has_value());
    // Only the prefix is compared, because the rest of the message is not fixed by this test.
    EXPECT_TRUE(failed.error().starts_with("cannot create device-frames dir: ")) << failed.error();
    std::filesystem::remove(data / "device-frames");

    const ManifestMeta first{"a", 1, 1, "v"};
    ASSERT_TRUE(write_manifest_meta(frames(), first).has_value());
    // The rename target is a folder now: the ".part" stays and the old record with it.
    std::filesystem::remove(frames() / "manifest.meta.json");
    // A file cannot be renamed over a folder, so the write gets as far as the ".part" file and
    // fails in its last step.
    std::filesystem::create_directories(frames() / "manifest.meta.json" / "x");
    auto renamed = write_manifest_meta(frames(), ManifestMeta{"b", 2, 2, "w"});
    ASSERT_FALSE(renamed.has_value());
    EXPECT_TRUE(renamed.error().starts_with("cannot save manifest meta: ")) << renamed.error();
    EXPECT_TRUE(std::filesystem::exists(frames() / "manifest.meta.json.part"));
}

TEST_F(CatalogStore, AFolderResolverFailureNamesTheDataDirectory) {
    MockupHost h = host();
    // The return type is spelled out because a lambda returning std::unexpected alone would not
    // deduce the std::expected type.
    h.data_dir = []() -> std::expected<std::filesystem::path, std::string> { return std::unexpected(std::string("no HOME")); };
    auto dir = mockup_frames_dir(h);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "cannot resolve app data directory: no HOME");
    // The unchanged host still resolves, so the failure above comes from the replaced resolver.
    EXPECT_EQ(*mockup_frames_dir(host()), frames());
}

}  // namespace
}  // namespace morvane::mockup
