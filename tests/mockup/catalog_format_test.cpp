// The catalog document: what the reader accepts and refuses (exact texts and positions), what the
// writer produces and reads back, and the built-in snapshot's own content.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tools/mockup_records.hpp"
#include "mockup/asset_files.hpp"
#include "mockup/snapshot.hpp"

namespace morvane::mockup {
namespace {

// The four required members, as one line.
const std::string kHead =
    R"({"schemaVersion":1,"manifestVersion":"2026.1","updatedAt":"2026-01-01T00:00:00Z","assetsBaseUrl":"https://x/device-frames/assets")";

// A complete variant with its required members. `extra` is put in just before the closing brace,
// so it has to begin with a comma. The tests also patch this text by searching for a member, which
// finds the first one: "width" is the frame's and "sizeBytes" is the frame picture's.
std::string variant_text(std::string_view extra = "") {
    return std::string(R"({"id":"black","displayName":"Black","orientation":"portrait","hexColor":"#000000",)") +
           R"("frameSize":{"width":100,"height":200},"screen":{"x":1,"y":2,"width":98,"height":196},)" +
           R"("frame":{"file":"a_frame.webp","sha256":"","sizeBytes":0},)" +
           R"("mask":{"file":"a_mask.webp","sha256":"","sizeBytes":0},)" +
           R"("thumb":{"file":"a_thumb.webp","sha256":"","sizeBytes":0})" + std::string(extra) + "}";
}

// Leaves out "variants" on purpose, so that a test can show what its absence does. `members`
// begins with a comma unless it is empty.
std::string device_text(std::string_view members) {
    return std::string(R"({"id":"d","category":"phone","brand":"B","displayName":"D")") + std::string(members) + "}";
}

// Pastes the device text in as it is, so a caller can also pass something that is not a device,
// such as a string or an array.
std::string with_devices(const std::string& devices) { return kHead + R"(,"devices":[)" + devices + "]}"; }

// " at line 1 column C" where C counts the bytes of `doc` up to and including the first `marker`.
std::string at_end_of(const std::string& doc, std::string_view marker, size_t from = 0) {
    // The offset counts from 0 and columns from 1, so offset plus length is the column of the
    // marker's last byte: 3 bytes at offset 10 fill columns 11 to 13. `from` skips earlier
    // matches. The line number is fixed, so this fits one-line documents only.
    const size_t at = doc.find(marker, from);
    EXPECT_NE(at, std::string::npos) << marker;
    return " at line 1 column " + std::to_string(at + marker.size());
}

// Messages are compared whole, position included. A wrong value is reported at its last byte, a
// missing member at the brace that closes its object, and a repeated member right after its colon,
// before the value is read.
TEST(MockupManifestReader, RefusesWithTheMessageAndPositionOfTheFirstProblem) {
    // Members may come in any order, so only the device's closing brace proves that one is
    // missing.
    const std::string missing_variants = with_devices(device_text(""));
    // The first "schemaVersion" starts at offset 1, just after the opening brace; searching from 2
    // finds the second one.
    const std::string dup = kHead + R"(,"schemaVersion":1})";
    // A repeated member is refused even when both values agree. The search for its position starts
    // at "variants", which lies between the two.
    const std::string twice_equal = with_devices(device_text(R"(,"variants":[],"brand":"B")"));
    // "featured" may be left out but not be null, unlike "releaseYear", "rotatable" and
    // "minAppVersion", which accept null in the next test.
    const std::string featured_null = with_devices(device_text(R"(,"featured":null,"variants":[])"));
    // Leaving the list out gives an empty one, but null in its place is an error.
    const std::string categories_null = kHead + R"(,"categories":null})";
    // The 11 characters replaced are the quoted key (7), the colon and the three digits of 100.
    const std::string negative_width = with_devices(device_text(
        R"(,"variants":[)" + [] {
            std::string v = variant_text();
            v.replace(v.find("\"width\":100"), 11, "\"width\":-1");
            return v;
        }() + "]"));
    // A whole number written with a fraction part is still a floating point value, so it does not
    // fit an integer member.
    const std::string float_width = with_devices(device_text(
        R"(,"variants":[)" + [] {
            std::string v = variant_text();
            v.replace(v.find("\"width\":100"), 11, "\"width\":1432.0");
            return v;
        }() + "]"));
    // Here 13 characters are replaced: the quoted key (11), the colon and the digit 0.
    const std::string size_text = with_devices(device_text(
        R"(,"variants":[)" + [] {
            std::string v = variant_text();
            v.replace(v.find("\"sizeBytes\":0"), 13, "\"sizeBytes\":\"5\"");
            return v;
        }() + "]"));
    // White space may follow the document but a second value may not; the error points at that
    // value's first byte.
    const std::string trailing = kHead + "} {}";
    // A record may also be an array holding its members in order. Two elements of ten are too few,
    // which is noticed at the closing bracket.
    const std::string short_device = with_devices(R"(["d","phone"])");
    // The insets have four sides. The fifth element is refused with the array's full length, at
    // its closing bracket.
    const std::string long_insets = with_devices(device_text(R"(,"variants":[)" + variant_text(R"(,"safeInsets":[1,2,3,4,5])") + "]"));
    // 4294967296 is 2^32, one more than a u32 can hold. The key with its brace and colon takes 17
    // bytes and the number 10, hence column 27.
    const std::string version_too_big = R"({"schemaVersion":4294967296})";

    struct Case {
        const char* name;
        std::string doc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \r\n\t", "EOF while parsing a value at line 2 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF" + kHead + "}", "expected value at line 1 column 1"},
        {"not an object", "5", "invalid type: integer `5`, expected struct MockupManifest at line 1 column 1"},
        {"empty array form", "[]", "invalid length 0, expected struct MockupManifest with 6 elements at line 1 column 2"},
        {"missing required member", R"({"schemaVersion":1,"manifestVersion":"v","updatedAt":"t"})",
         "missing field `assetsBaseUrl` at line 1 column 57"},
        {"duplicate member", dup, "duplicate field `schemaVersion`" + at_end_of(dup, "\"schemaVersion\":", 2)},
        {"duplicate with equal values", twice_equal,
         "duplicate field `brand`" + at_end_of(twice_equal, "\"brand\":", twice_equal.find("\"variants\""))},
        {"device without variants", missing_variants,
         "missing field `variants`" + at_end_of(missing_variants, "\"D\"}")},
        {"featured null", featured_null,
         "invalid type: null, expected a boolean" + at_end_of(featured_null, "null")},
        {"categories null", categories_null,
         "invalid type: null, expected a sequence" + at_end_of(categories_null, "null")},
        {"negative width", negative_width,
         "invalid value: integer `-1`, expected u32" + at_end_of(negative_width, "-1")},
        {"width with a fraction", float_width,
         "invalid type: floating point `1432.0`, expected u32" + at_end_of(float_width, "1432.0")},
        {"size as a string", size_text,
         "invalid type: string \"5\", expected u64" + at_end_of(size_text, "\"5\"")},
        {"second value after the document", trailing, "trailing characters" + at_end_of(trailing, "} {")},
        {"short array form of a device", short_device,
         "invalid length 2, expected struct MockupDeviceEntry with 10 elements" + at_end_of(short_device, "\"phone\"]")},
        {"array form too long", long_insets,
         "invalid length 5, expected fewer elements in array" + at_end_of(long_insets, "[1,2,3,4,5]")},
        {"number past 32 bits", version_too_big,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {"a record as a text", with_devices(R"("phone")"),
         "invalid type: string \"phone\", expected struct MockupDeviceEntry" +
             at_end_of(with_devices(R"("phone")"), "\"phone\"")},
        {"error on a later line", "{\n  \"schemaVersion\": 1,\n  \"manifestVersion\": 7\n}",
         "invalid type: integer `7`, expected a string at line 3 column 22"},
    };
    for (const Case& c : cases) {
        auto read = read_mockup_manifest(c.doc);
        // Fatal, because error() may be read only when there is no value. The text check below is
        // not, so one run can show several wrong messages.
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.message) << c.name;
    }
}

TEST(MockupManifestReader, AcceptsTheFormsTheFormatAllows) {
    // Only the four required members: no categories, no devices.
    auto bare = read_mockup_manifest(kHead + "}  \r\n");
    // The spaces and the CR LF after the closing brace are accepted.
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_TRUE(bare->categories.empty());
    EXPECT_TRUE(bare->devices.empty());
    EXPECT_EQ(bare->assets_base_url, "https://x/device-frames/assets");

    // Keys in another order, unknown keys anywhere (also inside a variant), nulls for the optional
    // members, an empty insets object, a negative sort order, an unlisted category, schema 2.
    const std::string doc =
        R"({"devices":[{"variants":[)" + variant_text(R"(,"safeInsets":{},"future":"x")") + "," +
        variant_text(R"(,"safeInsets":null,"builtinFallback":true)") +
        R"(],"id":"d","category":"watch","brand":"B","displayName":"D","sortOrder":-5,"releaseYear":null,)"
        R"("rotatable":null,"minAppVersion":null,"extra":{"nested":[1,{"a":null}]}}],)"
        R"("categories":[{"id":"phone"},["tablet",20]],"assetsBaseUrl":"u","updatedAt":"t","manifestVersion":"m",)"
        R"("schemaVersion":2,"more":true})";
    auto read = read_mockup_manifest(doc);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->schema_version, 2u);
    ASSERT_EQ(read->categories.size(), 2u);
    // The object gives only an id, so the sort order falls back to 0.
    EXPECT_EQ(read->categories[0], (MockupCategoryEntry{"phone", 0}));
    // The array form fills the members by position: the id first, then the sort order.
    EXPECT_EQ(read->categories[1], (MockupCategoryEntry{"tablet", 20}));
    ASSERT_EQ(read->devices.size(), 1u);
    const MockupDeviceEntry& d = read->devices[0];
    // No listed category has this id; the reader does not check one list against the other.
    EXPECT_EQ(d.category, "watch");
    EXPECT_EQ(d.sort_order, -5);
    EXPECT_EQ(d.release_year, std::nullopt);
    EXPECT_EQ(d.rotatable, std::nullopt);
    EXPECT_EQ(d.min_app_version, std::nullopt);
    EXPECT_FALSE(d.featured);
    ASSERT_EQ(d.variants.size(), 2u);
    // An empty object means insets are given and each side falls back to 0. Null, in the second
    // variant, means there are no insets at all.
    EXPECT_EQ(d.variants[0].safe_insets, (ScreenSafeInsets{0, 0, 0, 0}));
    EXPECT_FALSE(d.variants[0].builtin_fallback);
    EXPECT_EQ(d.variants[1].safe_insets, std::nullopt);
    EXPECT_TRUE(d.variants[1].builtin_fallback);
    EXPECT_EQ(d.variants[0].screen, (ScreenRect{1, 2, 98, 196}));

    // A device with an empty variant list is a device.
    auto empty = read_mockup_manifest(with_devices(device_text(R"(,"variants":[])")));
    // An empty list is accepted where a missing one is refused, as the test above shows.
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->devices[0].variants.empty());
}

// Two devices chosen so that each optional member occurs both set and unset, with texts and
// numbers that are easy to damage when written or read.
MockupManifest sample_manifest() {
    MockupManifest m;
    m.schema_version = 1;
    m.manifest_version = "2026.12.11.0233";
    m.updated_at = "2026-12-11T02:33:08Z";
    m.assets_base_url = "https://frames.example/device-frames/assets";
    m.categories = {{"laptop", 30}};
    // Filled by position: after the display name come the release year, sort order, featured,
    // rotatable, minimum version and variants. Reordering the struct's members would change what
    // these values mean.
    MockupDeviceEntry laptop{"apple-macbook-air-m5-13", "laptop", "Apple", "MacBook Air 13\"", 2025u, -3, true, false,
                             std::string("1.0"), {}};
    MockupVariantEntry v;
    v.id = "midnight";
    v.display_name = "Mid\tnight\x01\xC3\xA9";
    v.orientation = "landscape";
    v.hex_color = "#2E3642";
    v.frame_size = {3209, 1945};
    v.screen = {325, 63, 2560, 1664};
    v.safe_insets = ScreenSafeInsets{56, 0, 0, 0};
    v.frame = {"f_frame.webp", "ab", 10};
    v.mask = {"m_mask.webp", "", 0};
    // The largest 64-bit unsigned number, 2^64 - 1. A double has 53 bits of precision, so passing
    // through one on the way would change the digits.
    v.thumb = {"t_thumb.webp", "CD", 18446744073709551615ull};
    v.builtin_fallback = true;
    laptop.variants.push_back(v);
    MockupVariantEntry plain = v;
    plain.id = "silver";
    // Insets that are present but all zero. They have to stay apart from the missing insets of the
    // second device: one is written as an object of zeros, the other as null.
    plain.safe_insets = ScreenSafeInsets{};
    laptop.variants.push_back(plain);
    m.devices.push_back(laptop);
    // The counterpart of the laptop: no year, no rotatable and no minimum version.
    MockupDeviceEntry bare{"bare", "phone", "B", "Bare", std::nullopt, 0, false, std::nullopt, std::nullopt, {}};
    MockupVariantEntry no_insets = v;
    no_insets.safe_insets.reset();
    no_insets.builtin_fallback = false;
    bare.variants.push_back(no_insets);
    m.devices.push_back(bare);
    return m;
}

// The text is checked in pieces for order and escaping, then its manifest is read back and
// compared as a whole. The time of the last update and the thumbnail keys are left unset here to
// show their empty forms.
TEST(MockupCatalogWriter, WritesTheMembersInOrderAndReadsBackTheSameManifest) {
    MockupCatalog catalog;
    catalog.manifest = sample_manifest();
    catalog.source = "cached";
    catalog.last_checked_at_ms = 1766890000123ull;
    catalog.cached_variant_keys = {"apple-macbook-air-m5-13/midnight"};
    catalog.cache_bytes = 42;
    catalog.cache_dir = "/home/u/.local/share/app.morvane.desktop/device-frames";
    json::Writer w;
    write_mockup_catalog(catalog, w);
    const std::string text = w.take();

    // Parsing with another library shows that the text is valid JSON, and it supplies the manifest
    // part for reading back.
    const auto parsed = nlohmann::json::parse(text);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    // nlohmann sorts keys; the order is checked on the text itself.
    EXPECT_EQ(text.find(R"({"manifest":{"schemaVersion":1,"manifestVersion":"2026.12.11.0233","updatedAt":)"), 0u);
    // The piece begins with the brace that closes the manifest and runs to the end of the catalog
    // object, so it fixes the place of each member in between.
    EXPECT_NE(text.find(R"(},"source":"cached","lastCheckedAtMs":1766890000123,"lastUpdatedAtMs":null,)"
                        R"("cachedVariantKeys":["apple-macbook-air-m5-13/midnight"],"cachedThumbKeys":[],"cacheBytes":42,)"
                        R"("cacheDir":"/home/u/.local/share/app.morvane.desktop/device-frames"})"),
              std::string::npos)
        << text;

    // The variant, escaped as the reply's rules say; the device with rotatable false keeps it.
    EXPECT_NE(text.find(R"({"id":"apple-macbook-air-m5-13","category":"laptop","brand":"Apple","displayName":"MacBook Air 13\"",)"
                        R"("releaseYear":2025,"sortOrder":-3,"featured":true,"rotatable":false,"minAppVersion":"1.0","variants":[)"
                        R"({"id":"midnight","displayName":"Mid\tnight\u0001)" "\xC3\xA9"
                        R"(","orientation":"landscape","hexColor":"#2E3642",)"
                        R"("frameSize":{"width":3209,"height":1945},"screen":{"x":325,"y":63,"width":2560,"height":1664},)"
                        R"("safeInsets":{"top":56,"right":0,"bottom":0,"left":0},)"
                        R"("frame":{"file":"f_frame.webp","sha256":"ab","sizeBytes":10},)"
                        R"("mask":{"file":"m_mask.webp","sha256":"","sizeBytes":0},)"
                        R"("thumb":{"file":"t_thumb.webp","sha256":"CD","sizeBytes":18446744073709551615},"builtinFallback":true})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("safeInsets":{"top":0,"right":0,"bottom":0,"left":0})"), std::string::npos);
    // No rotatable: no member (nine of them); no year or minimum: null; no insets: null.
    EXPECT_NE(text.find(R"({"id":"bare","category":"phone","brand":"B","displayName":"Bare","releaseYear":null,)"
                        R"("sortOrder":0,"featured":false,"minAppVersion":null,"variants":[)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("safeInsets":null)"), std::string::npos);

    // The dump has its keys in sorted order, not in the writer's, so reading it back also shows
    // that the reader does not depend on member order.
    auto again = read_mockup_manifest(parsed["manifest"].dump());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, catalog.manifest);
}

TEST(MockupCatalogWriter, EmptyCatalogAndCache) {
    // What is not set keeps its default, which shows in the text: numbers are 0, lists are empty
    // arrays, and the two times are null.
    MockupCatalog catalog;
    catalog.manifest.manifest_version = "m";
    catalog.source = "snapshot";
    EXPECT_EQ(json::to_json(catalog),
              R"({"manifest":{"schemaVersion":0,"manifestVersion":"m","updatedAt":"","assetsBaseUrl":"","categories":[],)"
              R"("devices":[]},"source":"snapshot","lastCheckedAtMs":null,"lastUpdatedAtMs":null,"cachedVariantKeys":[],)"
              R"("cachedThumbKeys":[],"cacheBytes":0,"cacheDir":""})");
}

// --- The built-in snapshot ------------------------------------------------------------------------

class Snapshot : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // manifest that was read.
    void SetUp() override {
        auto read = read_mockup_manifest(embedded_device_frames_snapshot());
        ASSERT_TRUE(read.has_value()) << read.error();
        manifest = std::move(*read);
    }
    // Has to return a reference even for an unknown id, so it records a failure and hands out the
    // first device. That needs a manifest with at least one device.
    const MockupDeviceEntry& device(std::string_view id) const {
        for (const auto& d : manifest.devices)
            if (d.id == id) return d;
        ADD_FAILURE() << "no device " << id;
        return manifest.devices.front();
    }
    MockupManifest manifest;
};

TEST_F(Snapshot, HasTheCategoriesDevicesAndVariantsOfTheCatalog) {
    EXPECT_EQ(manifest.schema_version, 1u);
    EXPECT_EQ(manifest.manifest_version, "2026.12.11.0233");
    EXPECT_EQ(manifest.updated_at, "2026-12-11T02:33:08Z");
    EXPECT_EQ(manifest.categories, (std::vector<MockupCategoryEntry>{{"phone", 10}, {"tablet", 20}, {"laptop", 30},
                                                                       {"browser", 40}}));
    std::vector<std::string> ids;
    size_t variants = 0, fallbacks = 0;
    std::set<std::string> files;
    for (const auto& d : manifest.devices) {
        ids.push_back(d.id);
        variants += d.variants.size();
        EXPECT_EQ(d.min_app_version, std::nullopt) << d.id;
        // Only the opened model states that it cannot be rotated. The others leave the member out,
        // which reads as no value and not as true.
        EXPECT_EQ(d.rotatable, d.id == "apple-iphone-duo-open" ? std::optional(false) : std::nullopt) << d.id;
        for (const auto& v : d.variants) {
            // The flag adds 0 or 1.
            fallbacks += v.builtin_fallback;
            for (const AssetRef* r : {&v.frame, &v.mask, &v.thumb}) {
                // A set, so a picture shared by several variants counts once.
                files.insert(r->file);
                EXPECT_TRUE(check_asset_file_name("/a", r->file).has_value()) << r->file;
            }
        }
    }
    // The order is compared too, not just which devices there are.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "apple-iphone-18-pro-max", "apple-iphone-duo", "apple-iphone-duo-inner", "apple-iphone-duo-open",
                       "apple-iphone-17-pro", "apple-iphone-16-pro", "apple-iphone-16", "google-pixel-9-pro",
                       "apple-ipad-pro-13-m4-m5", "apple-ipad-pro-11-m4-m5", "apple-ipad-mini-8-3-a17-pro",
                       "apple-macbook-pro-m5-14", "apple-macbook-air-m5-15", "apple-macbook-air-m5-13"}));
    EXPECT_EQ(variants, 40u);
    // 40 frames, 40 thumbnails and the 17 different masks counted in a later test make 97.
    EXPECT_EQ(files.size(), 97u);
    EXPECT_EQ(fallbacks, 2u);
    // With the count of 2 above, these two checks settle which variants are the fallbacks. They go
    // by index, so the order of the variants matters.
    EXPECT_TRUE(device("apple-iphone-17-pro").variants[0].builtin_fallback);
    EXPECT_TRUE(device("apple-macbook-pro-m5-14").variants[1].builtin_fallback);
    EXPECT_EQ(device("apple-ipad-pro-13-m4-m5").display_name, "iPad Pro 13\"");
    EXPECT_EQ(device("apple-macbook-pro-m5-14").display_name, "MacBook Pro 14\"");
}

TEST_F(Snapshot, TellingRowsMatchTheCatalog) {
    // `top` stands for the whole insets: a number means the other three sides are 0, no value
    // means the variant has no insets.
    struct Row {
        const char* id;
        const char* category;
        const char* orientation;
        FrameDims frame;
        ScreenRect screen;
        std::optional<uint32_t> top;
    };
    // One device of each kind with its own geometry. In the first the screen is centred across the
    // frame, 56 + 1320 + 56 = 1432. The opened model's screen starts at 1542, right of the middle
    // of its 2990 pixels.
    const Row rows[] = {
        {"apple-iphone-18-pro-max", "phone", "portrait", {1432, 2963}, {56, 48, 1320, 2868}, 151},
        {"apple-iphone-duo-open", "phone", "landscape", {2990, 2143}, {1542, 59, 1398, 2034}, std::nullopt},
        {"apple-ipad-pro-13-m4-m5", "tablet", "portrait", {2250, 2938}, {91, 95, 2064, 2752}, std::nullopt},
        {"apple-macbook-pro-m5-14", "laptop", "landscape", {3810, 2300}, {393, 57, 3024, 1964}, 64},
    };
    for (const Row& r : rows) {
        // Only the first variant is compared; at() throws if a device has none instead of reading
        // past the end.
        const MockupVariantEntry& v = device(r.id).variants.at(0);
        EXPECT_EQ(device(r.id).category, r.category);
        EXPECT_EQ(v.orientation, r.orientation) << r.id;
        EXPECT_EQ(v.frame_size, r.frame) << r.id;
        EXPECT_EQ(v.screen, r.screen) << r.id;
        if (r.top) EXPECT_EQ(v.safe_insets, (ScreenSafeInsets{*r.top, 0, 0, 0})) << r.id;
        else EXPECT_EQ(v.safe_insets, std::nullopt) << r.id;
    }
}

TEST_F(Snapshot, ScreensLieInsideFramesAndMasksAreSharedOnlyBetweenSameSizedColours) {
    // Maps a mask's file name to the device and frame size that used it first.
    std::map<std::string, std::pair<std::string, FrameDims>> mask_owner;
    for (const auto& d : manifest.devices) {
        for (const auto& v : d.variants) {
            // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass. For the
            // first phone 56 + 1320 = 1376, within 1432.
            EXPECT_LE(uint64_t{v.screen.x} + v.screen.width, v.frame_size.width) << d.id << "/" << v.id;
            EXPECT_LE(uint64_t{v.screen.y} + v.screen.height, v.frame_size.height) << d.id << "/" << v.id;
            if (v.safe_insets) {
                EXPECT_LE(uint64_t{v.safe_insets->top} + v.safe_insets->bottom, v.screen.height);
                // In this catalog only the top side is ever inset.
                EXPECT_EQ(v.safe_insets->right + v.safe_insets->bottom + v.safe_insets->left, 0u);
            }
            // emplace leaves an existing entry as it is, so the first user of a mask sets the
            // device and size that later users are compared with.
            auto [it, fresh] = mask_owner.emplace(v.mask.file, std::pair{d.id, v.frame_size});
            if (!fresh) {
                EXPECT_EQ(it->second.first, d.id) << v.mask.file << " shared across devices";
                EXPECT_EQ(it->second.second, v.frame_size) << v.mask.file << " shared by frames of two sizes";
            }
        }
    }
    // The 40 variants share 17 masks.
    EXPECT_EQ(mask_owner.size(), 17u);
    // The four colours of the largest phone share one mask.
    const auto& max = device("apple-iphone-18-pro-max");
    for (const auto& v : max.variants) EXPECT_EQ(v.mask.file, max.variants[0].mask.file);
}

TEST_F(Snapshot, WithoutADeploymentNothingCanBeDownloaded) {
    // The checks below hold only for a build without a service address, so any other build skips
    // them.
    if (!device_frames_service_base().empty()) GTEST_SKIP() << "built with a device-frame deployment";
    // The resource's own bytes, CR LF line ends included.
    std::ifstream in(MORVANE_SNAPSHOT_FILE, std::ios::binary);
    // Opened in binary mode so that line ends are not translated, and read through
    // istreambuf_iterator, which does not skip white space. A file that cannot be opened gives an
    // empty text and fails the comparison.
    EXPECT_EQ(embedded_device_frames_snapshot(), std::string(std::istreambuf_iterator<char>(in), {}));
    // Needed besides the comparison: if the line ends were converted before the build, the file
    // and the embedded copy would still agree with each other.
    EXPECT_NE(embedded_device_frames_snapshot().find("\r\n"), std::string_view::npos);
    EXPECT_EQ(manifest.assets_base_url, "");
    for (const auto& d : manifest.devices)
        for (const auto& v : d.variants)
            for (const AssetRef* r : {&v.frame, &v.mask, &v.thumb}) {
                EXPECT_EQ(r->sha256, "") << r->file;
                EXPECT_EQ(r->size_bytes, 0u) << r->file;
            }
}

}  // namespace
}  // namespace morvane::mockup
