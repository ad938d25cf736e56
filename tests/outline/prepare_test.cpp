// The prepare job on files: the 400 x 300 geometry, the preview files and their pixels, the cache
// (hits below the percent step, misses on a touched file, new files when the old ones are gone)
// and the banded foreground scaling of canvases beyond the resampler's limit.
#include "outline/prepare.hpp"

#include <gtest/gtest.h>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "outline_test_images.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::outline {
namespace {

namespace fs = std::filesystem;
using namespace morvane::outline::testing;

imaging::RgbaImage load(const fs::path& path) {
    auto bytes = morvane::testing::read_file(path);
    auto loaded = imaging::load_image_rgba(bytes, false);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(loaded->image) : imaging::RgbaImage{};
}

class OutlinePrepare : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;
    OutlineManager manager;
    remove_bg::RemoveBgManager remove_bg;

    std::expected<OutlinePrepareResult, std::string> prepare(const fs::path& input, float smoothness = 0.35f) {
        OutlinePrepareRequest request{input.string(), false, true, smoothness, std::nullopt};
        return outline_prepare_job(manager, request, std::nullopt, remove_bg, dir / "outline-preview");
    }
    size_t preview_count() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir / "outline-preview")) n += e.is_regular_file();
        return n;
    }
};

TEST_F(OutlinePrepare, ReplyPreviewsAndCache) {
    imaging::RgbaImage image = clear_image(400, 300);
    fill_rect(image, 0, 0, 400, 300, {30, 120, 200, 255});
    fill_rect(image, 0, 0, 200, 300, {30, 120, 200, 200});  // meaningful alpha, still all subject
    const fs::path input = dir / "photo.png";
    write_png_file(input, image);

    auto first = prepare(input);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->source_format, SourceFormat::Png);
    EXPECT_EQ(first->bytes_in, fs::file_size(input));
    EXPECT_TRUE(first->has_source_alpha);
    EXPECT_EQ(first->ref_dim, 400u);
    EXPECT_EQ(first->pad_px, 112u);
    EXPECT_EQ(first->work_width, 624u);
    EXPECT_EQ(first->work_height, 524u);
    EXPECT_EQ(first->preview_width, 624u);
    EXPECT_EQ(first->preview_height, 524u);
    EXPECT_EQ(first->max_distance_px, 112.0f);
    EXPECT_TRUE(fs::path(first->fg_preview_path).filename().string().ends_with("-fg.png"));
    EXPECT_TRUE(fs::path(first->sdf_preview_path).filename().string().ends_with("-sdf.png"));
    EXPECT_EQ(manager.preview_files().size(), 2u);

    // The foreground is the work image itself; the distance preview packs distance and coverage.
    const imaging::RgbaImage fg = load(first->fg_preview_path), sdf = load(first->sdf_preview_path);
    ASSERT_EQ(fg.width, 624u);
    EXPECT_EQ(pixel_at(fg, 112 + 300, 112 + 10), (std::array<uint8_t, 4>{30, 120, 200, 255}));
    EXPECT_EQ(pixel_at(fg, 5, 5)[3], 0);
    EXPECT_EQ(pixel_at(sdf, 300, 200), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    const auto corner = pixel_at(sdf, 0, 0);
    EXPECT_EQ(corner[0] * 256 + corner[1], 65535) << "beyond maxDistancePx reads as the maximum";
    EXPECT_EQ(corner[2], 0);
    const auto near = pixel_at(sdf, 100, 200);  // 11.5 px out
    EXPECT_NEAR((near[0] * 256 + near[1]) / 65535.0 * 112.0, 11.5, 0.01);

    // Below the percent step the same record; the files are reused and nothing new is written.
    auto hit = prepare(input, 0.352f);
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_TRUE(hit->cached);
    EXPECT_EQ(hit->fg_preview_path, first->fg_preview_path);
    EXPECT_EQ(preview_count(), 2u);
    auto miss = prepare(input, 0.36f);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(miss->cached);
    EXPECT_EQ(preview_count(), 4u);

    // Previews deleted behind the program's back come again under new names.
    fs::remove(first->fg_preview_path);
    auto again = prepare(input);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->cached);
    EXPECT_NE(again->fg_preview_path, first->fg_preview_path);
    EXPECT_TRUE(fs::exists(again->fg_preview_path));

    // A touched file is a new image.
    fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(5));
    auto touched = prepare(input);
    ASSERT_TRUE(touched);
    EXPECT_FALSE(touched->cached);

    manager.clear_previews(std::nullopt);
    EXPECT_EQ(preview_count(), 0u);
}

TEST_F(OutlinePrepare, FailuresComeBackAndCacheNothing) {
    auto missing = prepare(dir / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read " + (dir / "none.png").string() + ": No such file or directory");
    const fs::path input = dir / "disc.png";
    write_png_file(input, disc(30, 30, 8));
    std::ofstream(dir / "blocked") << "a file where the folder should be";
    OutlinePrepareRequest request{input.string(), false, true, 0.35f, std::nullopt};
    auto blocked = outline_prepare_job(manager, request, std::nullopt, remove_bg, dir / "blocked" / "previews");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("cannot create outline preview dir: ")) << blocked.error();
    EXPECT_TRUE(manager.cached_entries().empty());
}

TEST(OutlinePreviewImages, BandedScalingEqualsOnePass) {
    imaging::RgbaImage work = clear_image(300, 500);
    for (uint32_t y = 0; y < 500; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            fill_pixel(work, x, y, {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t((x * 7 + y * 3) % 256)});
    auto whole = imaging::resize_rgba(work, 123, 205, imaging::ResampleKernel::Lanczos3);
    ASSERT_TRUE(whole) << whole.error();
    for (uint64_t band : {uint64_t(300 * 40), uint64_t(300 * 97), uint64_t(1)}) {
        auto banded = foreground_preview(work, 123, 205, band);
        ASSERT_TRUE(banded) << banded.error();
        size_t off = 0;
        for (size_t i = 0; i < whole->pixels.size(); ++i) off += std::abs(int(whole->pixels[i]) - int(banded->pixels[i])) > 1;
        EXPECT_EQ(off, 0u) << band;
    }
}

TEST(OutlinePreviewImages, NameHashIsSipHashOneThree) {
    // Values of SipHash-1-3 with zero keys from an independent implementation (checked against
    // the published SipHash-2-4 vector), across the 8-byte block boundary.
    EXPECT_EQ(siphash13({}), 0xd1fba762150c532cull);
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(siphash13(abc), 0xc03bc3a0042630f2ull);
    std::vector<uint8_t> fifteen(15);
    for (size_t i = 0; i < 15; ++i) fifteen[i] = uint8_t(i);
    EXPECT_EQ(siphash13(fifteen), 0xf30eb725bb91c9eaull);
}

}  // namespace
}  // namespace morvane::outline
