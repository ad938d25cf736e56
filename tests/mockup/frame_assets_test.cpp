// Device frame decoding: the pictures, the grey mask, the silhouette's fill of the outside, the
// notch depth, the failures and their texts, and the decoded-frame cache (hits that read no file,
// its sixteen entries, its byte bound, and keys that tell files apart).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codecs/webp_codec.hpp"
#include "mockup/frame_assets.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::mockup {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

void set(RgbaImage& image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// x1 and y1 are excluded, so (20, 40, 280, 560) covers the same 260 x 520 pixels as ScreenRect{20,
// 40, 260, 520}, which holds a width and a height. With x0 == x1 nothing is drawn. The range must
// lie inside the image, as set checks nothing.
void fill(RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g, uint8_t b,
          uint8_t a) {
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) set(image, x, y, r, g, b, a);
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before a decode opens it. An existing file is truncated and rewritten under the
// same path.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_webp(const fs::path& path, const RgbaImage& image) {
    write_bytes(path, morvane::testing::make_webp(image, {.lossless = true, .alpha = true}));
}

// A lossless WebP whose header declares width x height, followed by bytes that decode to nothing.
std::vector<uint8_t> header_only_webp(uint32_t width, uint32_t height) {
    std::vector<uint8_t> data = {0x2f};
    // A lossless WebP header packs width - 1 and height - 1 into 14 bits each and the alpha flag
    // into bit 28, so 16384 is the largest side that fits. The loop after it stores the word with
    // its lowest byte first.
    const uint32_t bits = (width - 1) | (height - 1) << 14 | 1u << 28;
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(bits >> (8 * i)));
    data.resize(64, 0);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(data.size() >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    // The RIFF size leaves out its own first 8 bytes and is known once the payload is in, hence
    // the zeros patched below: 16 + 4 + 64 = 84 bytes in all, so 76 is written.
    const uint32_t riff = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
    return out;
}

// The made phone: a 300 x 600 bezel (opaque grey, transparent 10 x 10 corners that touch the
// edges), a transparent screen hole (20..280 x 40..560) and a 40 x 12 opaque camera island
// reaching into the hole's top; the mask is white over the hole.
struct MadePhone {
    RgbaImage frame = solid(300, 600, 40, 40, 40, 255);
    RgbaImage mask = solid(300, 600, 0, 0, 0, 255);
    ScreenRect screen{20, 40, 260, 520};
    MadePhone() {
        // The order matters: the hole is cleared first and the island drawn into it afterwards, or
        // the clearing would wipe the island out. The island covers rows 40 to 51, which is where
        // the notch depth of 12 comes from.
        fill(frame, 20, 40, 280, 560, 0, 0, 0, 0);
        fill(frame, 0, 0, 10, 10, 0, 0, 0, 0);
        fill(frame, 130, 40, 170, 52, 10, 10, 10, 255);
        fill(mask, 20, 40, 280, 560, 255, 255, 255, 255);
    }
};

class FrameDecoding : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;
    FrameAssetCache cache;
    fs::path frame_path = dir / "frame.webp";
    fs::path mask_path = dir / "mask.webp";

    void write_pair(const RgbaImage& frame, const RgbaImage& mask) {
        write_webp(frame_path, frame);
        write_webp(mask_path, mask);
    }
    // The defaults fit MadePhone. The two keys are digest texts that become part of the cache key,
    // so a test can make new variants from the same two files by changing them. With insets left
    // empty, the notch is measured from the frame.
    std::expected<std::shared_ptr<const FrameAssets>, std::string> decode(
        std::string_view frame_key = "f", std::string_view mask_key = "m", ScreenRect screen = {20, 40, 260, 520},
        std::optional<ScreenSafeInsets> insets = std::nullopt) {
        return decode_frame_assets(cache, frame_path, mask_path, frame_key, mask_key, screen, insets);
    }
};

TEST_F(FrameDecoding, DecodesTheFrameTheGreyMaskTheSilhouetteAndTheNotch) {
    MadePhone phone;
    // Mask colours give their Rec. 709 luma whatever their alpha.
    set(phone.mask, 0, 599, 255, 0, 0, 255);
    set(phone.mask, 1, 599, 0, 255, 0, 60);
    set(phone.mask, 2, 599, 0, 0, 255, 255);
    set(phone.mask, 3, 599, 200, 100, 50, 255);
    write_pair(phone.frame, phone.mask);

    auto assets = decode();
    ASSERT_TRUE(assets.has_value()) << assets.error();
    const FrameAssets& a = **assets;
    EXPECT_EQ(a.frame, phone.frame);
    ASSERT_EQ(a.mask.size(), 300u * 600u);
    EXPECT_EQ(a.mask[100 * 300 + 150], 255);
    EXPECT_EQ(a.mask[10 * 300 + 5], 0);
    // Pure red, green and blue show the weights by themselves: 0.2126, 0.7152 and 0.0722 times 255
    // are 54.2, 182.4 and 18.4. The green pixel has alpha 60 and still counts in full.
    EXPECT_EQ(a.mask[599 * 300 + 0], 54);
    EXPECT_EQ(a.mask[599 * 300 + 1], 182);
    EXPECT_EQ(a.mask[599 * 300 + 2], 18);
    // The sum is 117.65, so 118 needs rounding to the nearest value; cutting off would give 117.
    EXPECT_EQ(a.mask[599 * 300 + 3], 118);  // 42.52 + 71.52 + 3.61
    ASSERT_EQ(a.silhouette.size(), 300u * 600u);
    EXPECT_EQ(a.silhouette[300 * 300 + 150], 255) << "the enclosed screen hole is solid";
    EXPECT_EQ(a.silhouette[5 * 300 + 5], 0) << "the corner touching the edge stays clear";
    EXPECT_EQ(a.silhouette[300 * 300 + 5], 255) << "the bezel";
    EXPECT_EQ(a.screen, (ScreenRect{20, 40, 260, 520}));
    EXPECT_EQ(a.safe_insets, (ScreenSafeInsets{12, 0, 0, 0}));
    EXPECT_EQ(a.byte_size(), 300u * 600u * 6u);
}

TEST_F(FrameDecoding, CatalogInsetsAreKeptEvenWhenAllZero) {
    MadePhone phone;
    write_pair(phone.frame, phone.mask);
    // The made frame would measure 12 at the top, so getting zeros back shows that a given value
    // wins over measuring; an optional holding zeros is not an empty one.
    for (const ScreenSafeInsets given : {ScreenSafeInsets{0, 0, 0, 0}, ScreenSafeInsets{1, 2, 3, 4}}) {
        // The cache key holds digests, paths and stamps but no insets. With a shared cache the
        // second round would match the entry of the first, decoded with other insets.
        FrameAssetCache fresh;
        auto assets = decode_frame_assets(fresh, frame_path, mask_path, "f", "m", phone.screen, given);
        ASSERT_TRUE(assets.has_value()) << assets.error();
        EXPECT_EQ((*assets)->safe_insets, given);
    }
}

// '#' alpha 255, '.' 0, 'a' 10 (still clear), 'b' 11 (solid), '5' alpha 5.
uint8_t art_alpha(char c) {
    switch (c) {
        case '#': return 255;
        case 'a': return 10;
        case 'b': return 11;
        case '5': return 5;
        default: return 0;
    }
}

TEST(FrameSilhouette, FillsTheOutsideFourConnectedFromTheBorder) {
    struct Case {
        const char* name;
        std::vector<std::string> frame;
        std::vector<std::string> silhouette;  // same alphabet
    };
    // A clear pixel reached from the border keeps its alpha, one not reached becomes 255, and a
    // solid one keeps its own alpha. In the fourth case the upper 'a' on the edge leads the fill
    // to the two dots, which stay clear; the lower 'b' blocks it, so the dots behind it come out
    // as '#'. In the fifth, the dot at (1, 1) meets the clear corner just diagonally and is
    // filled.
    const std::vector<Case> cases = {
        {"enclosed hole of alpha 0 and 10 becomes solid",
         {"#####", "#.a.#", "#####"},
         {"#####", "#####", "#####"}},
        {"alpha 11 is solid and keeps its alpha",
         {"#####", "#bbb#", "#####"},
         {"#####", "#bbb#", "#####"}},
        {"a hole opening onto the edge keeps its low alpha",
         {"##.##", "#.5.#", "#####"},
         {"##.##", "#.5.#", "#####"}},
        {"a channel of alpha 10 connects, one of 11 closes",
         {"#a###", "#a..#", "#####", "#b###", "#b..#", "#####"},
         {"#a###", "#a..#", "#####", "#b###", "#b###", "#####"}},
        {"a diagonal gap does not connect",
         {".####", "#.###", "#####"},
         {".####", "#####", "#####"}},
        {"clear pixels of every border row and column seed the fill",
         {"#.#", "...", "#.#", "#.#"},
         {"#.#", "...", "#.#", "#.#"}},
    };
    for (const Case& c : cases) {
        const uint32_t w = uint32_t(c.frame[0].size()), h = uint32_t(c.frame.size());
        RgbaImage frame = solid(w, h, 0, 0, 0, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) set(frame, x, y, 9, 9, 9, art_alpha(c.frame[y][x]));
        const std::vector<uint8_t> got = frame_silhouette(frame);
        ASSERT_EQ(got.size(), size_t(w) * h) << c.name;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                EXPECT_EQ(got[y * w + x], art_alpha(c.silhouette[y][x])) << c.name << " at " << x << "," << y;
    }
}

TEST(NotchInset, CountsTheLowestOpaqueRowOfTheScanBand) {
    struct Case {
        const char* name;
        ScreenRect screen;
        uint32_t x0, y0, x1, y1;  // opaque block in frame pixels (empty when x0 == x1)
        uint8_t alpha;
        uint32_t top;
    };
    // Frame 200 x 1100; the screen (20, 50, 160, 1000) scans 140 rows of columns 60, 62, ... 138.
    const ScreenRect screen{20, 50, 160, 1000};
    // Depth is the distance from the screen's top to just below the lowest opaque row found, not a
    // count of opaque rows: a single row at 189 gives 189 - 50 + 1 = 140, though the 139 above it
    // are clear. In the last case the screen is first cut to the 100 columns inside the frame,
    // whose middle half, 125 to 174, holds the block at 150; the uncut width of 500 would start
    // the scan at 225, outside the frame.
    const std::vector<Case> cases = {
        {"notch down to the 30th row", screen, 80, 50, 120, 80, 255, 30},
        {"no notch", screen, 0, 0, 0, 0, 255, 0},
        {"alpha 128 is not opaque", screen, 80, 50, 120, 80, 128, 0},
        {"alpha 129 is", screen, 80, 50, 120, 80, 129, 30},
        {"row 140 lies below the band", screen, 80, 190, 120, 191, 255, 0},
        {"row 139 is the band's last", screen, 80, 189, 120, 190, 255, 140},
        {"only the outer quarters opaque", screen, 20, 50, 59, 80, 255, 0},
        {"an odd column is not scanned", screen, 61, 50, 62, 80, 255, 0},
        {"screen wholly outside the frame", {200, 50, 100, 100}, 0, 0, 200, 1100, 255, 0},
        {"screen below the frame", {0, 1100, 100, 100}, 0, 0, 200, 1100, 255, 0},
        {"screen of width 0", {20, 50, 0, 1000}, 0, 0, 200, 1100, 255, 0},
        {"screen reaching past the frame scans its visible part", {100, 1000, 500, 500}, 150, 1000, 152, 1010, 255, 10},
    };
    for (const Case& c : cases) {
        RgbaImage frame = solid(200, 1100, 0, 0, 0, 0);
        fill(frame, c.x0, c.y0, c.x1, c.y1, 0, 0, 0, c.alpha);
        EXPECT_EQ(detect_notch_inset(frame, c.screen), (ScreenSafeInsets{c.top, 0, 0, 0})) << c.name;
    }
}

TEST_F(FrameDecoding, FailuresNameTheFileAndTheCauseAndCacheNothing) {
    MadePhone phone;
    const fs::path good_frame = dir / "good_frame.webp", good_mask = dir / "good_mask.webp";
    const fs::path missing = dir / "missing.webp", text = dir / "text.webp", small_mask = dir / "small_mask.webp";
    const fs::path wide = dir / "wide.webp", huge = dir / "huge.webp";
    write_webp(good_frame, phone.frame);
    write_webp(good_mask, phone.mask);
    write_bytes(text, {'n', 'o', 't', ' ', 'w', 'e', 'b', 'p'});
    write_webp(small_mask, solid(100, 200, 255, 255, 255, 255));
    write_webp(wide, solid(101, 200, 0, 0, 0, 255));
    // Just above the limit of 40,000,000, and the data behind the header cannot be decoded; the
    // expected text about the limit thus shows that the size is checked before the pixels are
    // decoded.
    write_bytes(huge, header_only_webp(16383, 2442));  // 40,007,286 pixels
    // Makes sure the built header can be read, so the huge cases fail for their size and not for a
    // broken header.
    ASSERT_EQ(imaging::codecs::webp_read_header(header_only_webp(16383, 2442))->width, 16383u);
    struct Case {
        fs::path frame, mask;
        std::string expected;  // whole text, or its beginning when it ends in "..."
    };
    const std::vector<Case> cases = {
        {missing, good_mask, "cannot read device frame " + missing.string() + ": No such file or directory"},
        {good_frame, missing, "cannot read device mask " + missing.string() + ": No such file or directory"},
        {dir.path(), good_mask, "cannot read device frame " + dir.path().string() + ": Is a directory"},
        {text, good_mask, "cannot decode device frame WebP: ..."},
        {good_frame, text, "cannot decode device mask WebP: ..."},
        {wide, small_mask, "device mask dimensions 100x200 do not match frame 101x200"},
        {huge, good_mask, "cannot decode device frame WebP: the picture is 16383x2442, above the limit of 40000000 pixels"},
        {good_frame, huge, "cannot decode device mask WebP: the picture is 16383x2442, above the limit of 40000000 pixels"},
    };
    for (const Case& c : cases) {
        auto r = decode_frame_assets(cache, c.frame, c.mask, "f", "m", phone.screen, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.expected;
        if (c.expected.ends_with("...")) {
            const std::string head = c.expected.substr(0, c.expected.size() - 3);
            EXPECT_TRUE(r.error().starts_with(head) && r.error().size() > head.size()) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.expected);
        }
        EXPECT_EQ(cache.size(), 0u);
    }
    // The failures left the cache working.
    EXPECT_TRUE(decode_frame_assets(cache, good_frame, good_mask, "f", "m", phone.screen, std::nullopt).has_value());
}

TEST_F(FrameDecoding, ASecondDecodeOfTheSameFilesReadsNoFile) {
    MadePhone phone;
    write_pair(phone.frame, phone.mask);
    auto first = decode();
    ASSERT_TRUE(first.has_value()) << first.error();
    // With the files gone the lookup has no stamps to compare, and digests and paths alone must
    // find the entry. A decode that opened a file before asking the cache would fail here.
    fs::remove(frame_path);
    fs::remove(mask_path);
    auto second = decode();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->get(), first->get());
    EXPECT_EQ(cache.size(), 1u);
    // Another digest text is another variant: its files are read, and they are gone.
    EXPECT_FALSE(decode("other", "m").has_value());
}

TEST_F(FrameDecoding, TheSeventeenthVariantEvictsTheLeastRecentlyUsed) {
    MadePhone phone;
    write_pair(phone.frame, phone.mask);
    std::vector<std::shared_ptr<const FrameAssets>> decoded;
    for (int i = 0; i < 17; ++i) {
        auto r = decode("frame-" + std::to_string(i), "mask");
        ASSERT_TRUE(r.has_value()) << r.error();
        decoded.push_back(*r);
        // At i == 15 the sixteen places are full and frame-0 is the oldest. The use makes it the
        // most recent, so inserting frame-16 pushes out frame-1.
        if (i == 15) {
            // A use of the first makes the second the least recent one.
            auto again = decode("frame-0", "mask");
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->get(), decoded[0].get());
        }
    }
    EXPECT_EQ(cache.size(), 16u);
    // These lookups must come before frame-1 is asked for again, as that decode adds an entry and
    // evicts another.
    EXPECT_EQ(decode("frame-0", "mask")->get(), decoded[0].get());
    EXPECT_EQ(decode("frame-16", "mask")->get(), decoded[16].get());
    auto second = decode("frame-1", "mask");
    ASSERT_TRUE(second.has_value());
    // Comparing addresses works because decoded still holds the old object, so its address cannot
    // be given to the new one.
    EXPECT_NE(second->get(), decoded[1].get()) << "decoded again";
    EXPECT_EQ(decoded[1]->frame, phone.frame) << "renders keep what they took";
}

TEST_F(FrameDecoding, KeysTellApartFilesOfOneDigestAndReplacedFiles) {
    MadePhone phone;
    write_pair(phone.frame, phone.mask);
    RgbaImage red = phone.frame;
    fill(red, 0, 100, 20, 200, 255, 0, 0, 255);
    const fs::path red_path = dir / "red.webp";
    write_webp(red_path, red);

    // Two variants whose catalog digests are both empty.
    auto grey = decode_frame_assets(cache, frame_path, mask_path, "", "", phone.screen, std::nullopt);
    auto other = decode_frame_assets(cache, red_path, mask_path, "", "", phone.screen, std::nullopt);
    ASSERT_TRUE(grey.has_value() && other.has_value());
    EXPECT_EQ((*grey)->frame, phone.frame);
    EXPECT_EQ((*other)->frame, red);
    EXPECT_EQ(cache.size(), 2u);

    // The frame replaced in place under the same digest: decoded again, replacing the old entry.
    write_webp(frame_path, red);
    // Moved on by hand, since the rewrite may fall within the file system's time resolution and
    // leave the old time in place.
    fs::last_write_time(frame_path, fs::last_write_time(frame_path) + std::chrono::seconds(5));
    auto replaced = decode_frame_assets(cache, frame_path, mask_path, "", "", phone.screen, std::nullopt);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ((*replaced)->frame, red);
    // Still 2: an entry with the same digests and paths but an old stamp is replaced, not kept
    // beside the new one.
    EXPECT_EQ(cache.size(), 2u);
    // Only the modification time changes: still a new decode.
    fs::last_write_time(frame_path, fs::last_write_time(frame_path) + std::chrono::seconds(5));
    auto touched = decode_frame_assets(cache, frame_path, mask_path, "", "", phone.screen, std::nullopt);
    ASSERT_TRUE(touched.has_value());
    EXPECT_NE(touched->get(), replaced->get());
}

TEST(FrameAssetCacheBytes, KeepsAtMost256MiBBesideTheNewestEntry) {
    // One 24 MiB decode (2048 x 2048) stored under eleven keys: 264 MiB would be held.
    auto assets = std::make_shared<FrameAssets>();
    // 2048 * 2048 is 4 Mi pixels, and at 4 + 1 + 1 bytes each that makes 24 MiB. The keys share
    // this one object, so the test takes little memory while the cache counts the bytes anew for
    // each entry.
    assets->frame = RgbaImage{2048, 2048, std::vector<uint8_t>(2048u * 2048u * 4u)};
    assets->mask.resize(2048u * 2048u);
    assets->silhouette.resize(2048u * 2048u);
    ASSERT_EQ(assets->byte_size(), 24ull << 20);
    FrameAssetCache cache;
    const auto key = [](int i) {
        return FrameCacheKey{{"f" + std::to_string(i), "/a/frame.webp", FileStamp{1, 2}},
                             {"m", "/a/mask.webp", FileStamp{3, 4}}};
    };
    for (int i = 0; i < 10; ++i) cache.insert(key(i), assets);
    EXPECT_EQ(cache.size(), 10u);
    EXPECT_EQ(cache.bytes(), 240ull << 20);
    // Ten entries hold 240 MiB; the eleventh would bring 264, above 256, so the oldest, key 0,
    // goes and the sum returns to 240. The limit on entries plays no part, as 11 is below sixteen.
    cache.insert(key(10), assets);
    EXPECT_EQ(cache.size(), 10u);
    EXPECT_EQ(cache.bytes(), 240ull << 20);
    EXPECT_EQ(cache.find(key(0)), nullptr);
    EXPECT_NE(cache.find(key(1)), nullptr);
    EXPECT_NE(cache.find(key(10)), nullptr);
    // Replacing an entry counts its bytes once.
    cache.insert(key(10), assets);
    // If the old bytes were not taken off, the sum would reach 264 and another entry would be
    // pushed out.
    EXPECT_EQ(cache.size(), 10u);
    EXPECT_EQ(cache.bytes(), 240ull << 20);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(FrameAssetCacheKeys, AFileGoneSinceTakesTheEntryAChangedStampDoesNot) {
    FrameAssetCache cache;
    auto assets = std::make_shared<FrameAssets>();
    const FrameCacheKey stored{{"d", "/a/frame.webp", FileStamp{10, 20}}, {"d", "/a/mask.webp", FileStamp{30, 40}}};
    cache.insert(stored, assets);
    FrameCacheKey gone = stored;
    // An empty stamp stands for a file that is gone. It matches the stamp the entry has, which
    // keeps a decoded frame usable after its files are removed.
    gone.frame.stamp.reset();
    gone.mask.stamp.reset();
    EXPECT_EQ(cache.find(gone), assets);
    FrameCacheKey resized = stored;
    resized.mask.stamp = FileStamp{31, 40};
    EXPECT_EQ(cache.find(resized), nullptr);
    FrameCacheKey other_path = stored;
    other_path.frame.path = "/b/frame.webp";
    EXPECT_EQ(cache.find(other_path), nullptr);
    FrameCacheKey other_digest = stored;
    other_digest.mask.digest = "e";
    EXPECT_EQ(cache.find(other_digest), nullptr);
}

}  // namespace
}  // namespace morvane::mockup
