// Previews end to end in a private folder: which files serve as their own preview, the sizes and
// formats of generated ones, cache hits that decode nothing, new keys for changed files, the
// failure texts, the failed final move, and many callers asking for one preview at once.
#include "imaging/thumbnails/thumbnails.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

class GetOrCreateThumbnail : public ::testing::Test {
protected:
    testing::TempDir dir;
    const fs::path cache = thumbnail_cache_dir(dir / "app-cache");

    fs::path source(const std::string& name, const Bytes& bytes) {
        const fs::path path = dir / name;
        testing::write_file(path, bytes);
        return path;
    }

    // The preview as the web view would decode it, with its format.
    LoadedImage open_preview(const fs::path& preview) {
        auto loaded = load_image_rgba(testing::read_file(preview), false);
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? std::move(*loaded) : LoadedImage{};
    }

    std::vector<fs::path> cache_files() {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache, ec)) files.push_back(entry.path());
        return files;
    }

    std::string key_for(const fs::path& path, uint32_t edge) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        auto key = thumbnail_cache_key(
            path, {uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)}, edge);
        EXPECT_TRUE(key);
        return key ? *key : std::string();
    }
};

TEST_F(GetOrCreateThumbnail, SmallUprightWebFormatsAndGifsServeAsTheirOwnPreview) {
    struct Case {
        std::string name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"small.jpg", testing::make_jpeg(testing::test_pattern(300, 200))},
        {"edge.png", testing::make_png(testing::test_pattern(360, 100))},  // longer side equal to the edge
        {"tall.webp", testing::make_webp(testing::test_pattern(120, 360))},
        {"PHOTO.GIF", testing::make_gif(testing::test_pattern(2000, 20))},  // GIFs whatever their size
        {"not-really.Gif", testing::make_png(testing::test_pattern(3000, 30))},  // told by name alone
        {"named-wrong.tif", testing::make_jpeg(testing::test_pattern(300, 200))},  // told by content
    };
    for (const auto& c : cases) {
        const fs::path path = source(c.name, c.bytes);
        auto preview = get_or_create_thumbnail(path, cache, 360);
        ASSERT_TRUE(preview) << c.name << ": " << preview.error();
        EXPECT_EQ(*preview, path) << c.name;
    }
    EXPECT_FALSE(fs::exists(cache)) << "nothing is written for files that are their own preview";
}

TEST_F(GetOrCreateThumbnail, GeneratedPreviewsHaveTheirSizeAndFormat) {
    struct Case {
        std::string name;
        Bytes bytes;
        uint32_t edge;
        uint32_t width, height;
        const char* extension;
    };
    const Case cases[] = {
        {"big.jpg", testing::make_jpeg(testing::test_pattern(1600, 1200)), 360, 360, 270, ".jpg"},
        {"line.png", testing::make_png(testing::test_pattern(1000, 1)), 360, 360, 1, ".jpg"},  // never 0 high
        // Upright JPEG that fits but is turned: a preview at its own size, upright.
        {"turned.jpg", testing::make_jpeg_with_orientation(testing::test_pattern(300, 200), 6), 360, 200, 300, ".jpg"},
        // TIFF (not shown by the web view) always gets a preview, even small.
        {"small.tif", testing::make_tiff({testing::tiff_page_from(testing::test_pattern(40, 30), testing::TiffPage::Kind::Rgb)}),
         360, 40, 30, ".jpg"},
        // An RGBA PNG whose alpha is all 255 is opaque: JPEG. Varied alpha survives the resize: PNG.
        {"logo.png", testing::read_file(testing::fixture_path("logo.png")), 360, 360, 360, ".jpg"},
        {"alpha.png", testing::make_png(testing::test_pattern(800, 600, true)), 360, 360, 270, ".png"},
        {"clamped-low.png", testing::make_png(testing::test_pattern(300, 150)), 10, 64, 32, ".jpg"},
        {"clamped-high.png", testing::make_png(testing::test_pattern(1500, 1000)), 5000, 1024, 683, ".jpg"},
    };
    for (const auto& c : cases) {
        const fs::path path = source(c.name, c.bytes);
        auto preview = get_or_create_thumbnail(path, cache, c.edge);
        ASSERT_TRUE(preview) << c.name << ": " << preview.error();
        EXPECT_EQ(*preview, cache / (key_for(path, clamp_thumbnail_edge(c.edge)) + c.extension)) << c.name;
        const LoadedImage shown = open_preview(*preview);
        EXPECT_EQ(shown.header.format, std::string(c.extension) == ".png" ? SourceFormat::Png : SourceFormat::Jpeg);
        EXPECT_EQ(shown.image.width, c.width) << c.name;
        EXPECT_EQ(shown.image.height, c.height) << c.name;
    }
}

TEST_F(GetOrCreateThumbnail, TheEdgeDefaultsTo360AndIsClampedBeforeKeying) {
    const fs::path path = source("big.png", testing::make_png(testing::test_pattern(800, 400)));
    auto by_default = get_or_create_thumbnail(path, cache);
    ASSERT_TRUE(by_default) << by_default.error();
    EXPECT_EQ(*by_default, cache / (key_for(path, 360) + ".jpg"));
    EXPECT_EQ(get_or_create_thumbnail(path, cache, 10), get_or_create_thumbnail(path, cache, 64));
    EXPECT_EQ(get_or_create_thumbnail(path, cache, 5000), get_or_create_thumbnail(path, cache, 1024));
}

TEST_F(GetOrCreateThumbnail, AnyAlphaBelow255MakesAPngPreview) {
    // Orientation 6 keeps this small PNG from serving as its own preview; no resize touches alpha.
    testing::PngFixture png;
    png.exif = testing::exif_block_with_orientation(6);
    RgbaImage opaque = testing::test_pattern(40, 30);
    RgbaImage one_translucent = opaque;
    one_translucent.pixels[(7 * 40 + 11) * 4 + 3] = 254;

    auto jpeg_preview = get_or_create_thumbnail(source("opaque.png", testing::make_png(opaque, png)), cache, 360);
    ASSERT_TRUE(jpeg_preview) << jpeg_preview.error();
    EXPECT_EQ(jpeg_preview->extension(), ".jpg");

    auto png_preview = get_or_create_thumbnail(source("translucent.png", testing::make_png(one_translucent, png)), cache, 360);
    ASSERT_TRUE(png_preview) << png_preview.error();
    EXPECT_EQ(png_preview->extension(), ".png");
    const LoadedImage shown = open_preview(*png_preview);
    ASSERT_EQ(shown.image.width, 30u);
    ASSERT_EQ(shown.image.height, 40u);
    uint32_t below = 0;
    for (size_t i = 3; i < shown.image.pixels.size(); i += 4) below += shown.image.pixels[i] < 255;
    EXPECT_EQ(below, 1u) << "the preview keeps the picture's alpha (lossless)";
}

TEST_F(GetOrCreateThumbnail, ACacheHitReturnsTheFileWithoutMakingItAgain) {
    const fs::path path = source("big.jpg", testing::make_jpeg(testing::test_pattern(900, 600)));
    auto first = get_or_create_thumbnail(path, cache, 360);
    ASSERT_TRUE(first) << first.error();
    // Anything at the cached name is served as it is: the second call neither decodes nor writes.
    testing::write_file(*first, Bytes{'m', 'a', 'r', 'k'});
    auto second = get_or_create_thumbnail(path, cache, 360);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(testing::read_file(*second), (Bytes{'m', 'a', 'r', 'k'}));
    // A PNG preview of the same key is found as well.
    fs::remove(*first);
    const fs::path png = fs::path(*first).replace_extension(".png");
    testing::write_file(png, Bytes{'p'});
    EXPECT_EQ(get_or_create_thumbnail(path, cache, 360), png);
    EXPECT_EQ(cache_files().size(), 1u);
}

TEST_F(GetOrCreateThumbnail, TouchingTheFileOrAnotherEdgeGivesANewPreview) {
    const fs::path path = source("big.jpg", testing::make_jpeg(testing::test_pattern(900, 600)));
    auto first = get_or_create_thumbnail(path, cache, 360);
    ASSERT_TRUE(first) << first.error();
    auto other_edge = get_or_create_thumbnail(path, cache, 200);
    ASSERT_TRUE(other_edge) << other_edge.error();
    EXPECT_NE(*other_edge, *first);
    EXPECT_EQ(open_preview(*other_edge).image.width, 200u);

    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    auto touched = get_or_create_thumbnail(path, cache, 360);
    ASSERT_TRUE(touched) << touched.error();
    EXPECT_NE(*touched, *first);
    EXPECT_TRUE(fs::is_regular_file(*first)) << "the old preview lingers until pruned";
    EXPECT_EQ(cache_files().size(), 3u);
}

TEST_F(GetOrCreateThumbnail, FailureTexts) {
    fs::create_directories(dir / "folder.jpg");
    const fs::path missing = dir / "missing.jpg";
    const fs::path text = source("notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
    const fs::path truncated = source("truncated.jpg", testing::read_file(testing::fixture_path("truncated.jpg")));

    auto folder = get_or_create_thumbnail(dir / "folder.jpg", cache, 360);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "not a file: " + (dir / "folder.jpg").string());

    auto gone = get_or_create_thumbnail(missing, cache, 360);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "cannot stat " + missing.string() + ": No such file or directory");

    // Probe and load failures come back as the loader words them.
    auto unknown = get_or_create_thumbnail(text, cache, 360);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), probe_image_file(text).error());
    auto broken = get_or_create_thumbnail(truncated, cache, 360);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), probe_image_file(truncated).error());

    // A cache folder that cannot be made: a file stands where a parent should be.
    const fs::path big = source("big.jpg", testing::make_jpeg(testing::test_pattern(900, 600)));
    testing::write_file(dir / "blocker", Bytes{1});
    auto blocked = get_or_create_thumbnail(big, dir / "blocker" / "thumbnails", 360);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "cannot create thumbnail cache dir: Not a directory");
}

TEST_F(GetOrCreateThumbnail, AFailedFinalMoveIsReportedAndLeavesNoTemporaryFile) {
    const fs::path path = source("big.jpg", testing::make_jpeg(testing::test_pattern(900, 600)));
    // A folder holding the preview's name: not a cache hit (not a regular file), and renaming the
    // finished file onto it fails.
    const fs::path target = cache / (key_for(path, 360) + ".jpg");
    fs::create_directories(target / "inside");
    auto preview = get_or_create_thumbnail(path, cache, 360);
    ASSERT_FALSE(preview) << "a path that does not hold a preview must not be returned: " << *preview;
    EXPECT_EQ(preview.error(), "cannot write thumbnail cache: Is a directory");
    EXPECT_EQ(cache_files(), std::vector<fs::path>{target}) << "the temporary file is removed";
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(GetOrCreateThumbnail, ConcurrentRequestsForOnePreviewAllGetIt) {
    const fs::path path = source("big.jpg", testing::make_jpeg(testing::test_pattern(1600, 1200)));
    constexpr int kThreads = 8;
    std::vector<std::expected<fs::path, std::string>> results(kThreads, std::unexpected(std::string("not run")));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            results[size_t(i)] = get_or_create_thumbnail(path, cache, 360);
        });
    go = true;
    for (auto& t : threads) t.join();
    const fs::path expected = cache / (key_for(path, 360) + ".jpg");
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected);
    }
    EXPECT_EQ(cache_files(), std::vector<fs::path>{expected}) << "every temporary file went into place";
    const LoadedImage shown = open_preview(expected);
    EXPECT_EQ(shown.image.width, 360u);
    EXPECT_EQ(shown.image.height, 270u);
}

}  // namespace
}  // namespace morvane::imaging
