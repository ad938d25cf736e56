// Preparation: the crop, preview sizes and files, the cache round trip (hit, preview rewritten
// after clearing, a touched file), the model path with the stand-in segmentation model, and the
// failures in their words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "white_bg/cutout_preparation.hpp"

namespace morvane::white_bg {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

// Passed by the one test that runs the model; the others go without a model path, so a cut-out
// request there fails before inference.
const fs::path kModel = fs::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";

/// A square of alpha `inner` inside a frame of alpha `outer`, white inside, black outside.
RgbaImage framed(uint32_t w, uint32_t h, uint8_t inner, uint8_t outer, uint32_t x0, uint32_t y0, uint32_t x1,
                 uint32_t y1) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * w + x) * 4;
            // The inner box is half open: x0 to x1 - 1. With 3 and 9 it spans columns 3 to 8, so a
            // crop to it is x1 - x0 = 6 wide.
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            p[0] = p[1] = p[2] = in ? 255 : 0;
            p[3] = in ? inner : outer;
        }
    return image;
}

TEST(WhiteBgCrop, BoundingBoxOfAlphaAboveTen) {
    // Alpha 11 is the lowest value kept and 10 the highest dropped, so this frame sits right on
    // the threshold. The box is 9 - 3 = 6 by 7 - 2 = 5, and the alpha of 11 is carried over as it
    // is, not raised to opaque.
    RgbaImage image = framed(20, 10, 11, 10, 3, 2, 9, 7);
    auto crop = crop_to_foreground(image);
    ASSERT_TRUE(crop) << crop.error();
    EXPECT_EQ(crop->width, 6u);
    EXPECT_EQ(crop->height, 5u);
    EXPECT_EQ(crop->pixels[3], 11);

    // Two ways of having no subject: a picture whose highest alpha is 10, and one with no pixels
    // at all. Both must give the same message.
    for (const RgbaImage& empty : {framed(20, 10, 10, 0, 3, 2, 9, 7), RgbaImage{}}) {
        auto none = crop_to_foreground(empty);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), "No foreground subject detected after cutout");
    }
}

/// The crop by brute force: every pixel's alpha tested, the box copied out.
std::optional<RgbaImage> reference_crop(const RgbaImage& image) {
    // The box starts inside out, left at the width and right at 0, so the first kept pixel sets
    // all four sides. If none is found, left stays greater than right, which is how the absence is
    // told apart from a one-pixel box.
    uint32_t left = image.width, right = 0, top = image.height, bottom = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.pixels[(size_t(y) * image.width + x) * 4 + 3] > 10) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (left > right) return std::nullopt;
    // Both ends of the box are inclusive, hence the + 1: sides 3 and 37 make 35 columns.
    RgbaImage out{right - left + 1, bottom - top + 1, {}};
    for (uint32_t y = top; y <= bottom; ++y)
        for (uint32_t x = left; x <= right; ++x)
            for (int c = 0; c < 4; ++c) out.pixels.push_back(image.pixels[(size_t(y) * image.width + x) * 4 + c]);
    return out;
}

TEST(WhiteBgCrop, BothFormsMatchABruteForceCrop) {
    // Faint noise (alpha 0..10, never kept) under a few kept pixels: the box's sides come from
    // different rows, so a scan that stops early or merges row ranges badly is caught, and sizes
    // straddle the in-place form's threshold of three quarters.
    struct Case {
        const char* name;
        uint32_t w, h;
        std::vector<std::array<uint32_t, 2>> kept;
    };
    // For the two cases at the threshold on 40x40 = 1600 pixels: corners 3 and 37 give 35 * 35 =
    // 1225, or 76.6 percent, and corners 3 and 36 give 34 * 34 = 1156, or 72.3 percent.
    const Case cases[] = {
        {"whole picture", 9, 7, {{0, 0}, {8, 6}}},
        {"one corner pixel", 9, 7, {{0, 0}}},
        {"far corner pixel", 9, 7, {{8, 6}}},
        {"sides from the first and last rows", 31, 37, {{30, 0}, {0, 36}, {15, 18}}},
        {"sides from inner rows", 31, 37, {{2, 20}, {28, 3}, {14, 33}}},
        {"one row", 50, 1, {{7, 0}, {41, 0}}},
        {"two rows", 50, 2, {{49, 1}}},
        {"three rows", 5, 3, {{1, 1}, {3, 2}}},
        {"just over three quarters (in place)", 40, 40, {{3, 3}, {37, 37}}},
        {"just under three quarters (copied)", 40, 40, {{3, 3}, {36, 36}}},
        {"a small subject", 64, 48, {{30, 20}, {33, 22}}},
    };
    for (const Case& c : cases) {
        RgbaImage image{c.w, c.h, std::vector<uint8_t>(RgbaImage::byte_size(c.w, c.h))};
        for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
            // Colours change from pixel to pixel and channel to channel, so a crop taken from the
            // wrong row, column or channel differs from the reference.
            for (int k = 0; k < 3; ++k) image.pixels[i * 4 + k] = uint8_t(i * 7 + k * 31);
            // The remainder by 11 keeps the noise at 0 to 10, under the threshold, so it can't
            // widen the box.
            image.pixels[i * 4 + 3] = uint8_t((i * 13) % 11);
        }
        // Kept pixels get an alpha from their position, at least 11 and at most 11 + 37 + 37 = 85
        // here, so it fits a byte and shows which pixel was copied.
        for (const auto& [x, y] : c.kept) image.pixels[(size_t(y) * c.w + x) * 4 + 3] = uint8_t(11 + x + y);
        const std::optional<RgbaImage> want = reference_crop(image);
        ASSERT_TRUE(want) << c.name;

        auto copied = crop_to_foreground(image);
        ASSERT_TRUE(copied) << c.name << ": " << copied.error();
        EXPECT_EQ(*copied, *want) << c.name;
        // The consuming form gets a copy of its own, since it may take over the pixels it is
        // handed.
        RgbaImage consumed = image;
        auto moved = crop_to_foreground(std::move(consumed));
        ASSERT_TRUE(moved) << c.name << ": " << moved.error();
        EXPECT_EQ(*moved, *want) << c.name;
    }

    // Without a subject the consuming form fails in the same words and leaves the picture alone.
    RgbaImage clear = framed(20, 10, 10, 0, 3, 2, 9, 7);
    const RgbaImage before = clear;
    auto none = crop_to_foreground(std::move(clear));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No foreground subject detected after cutout");
    // After the failed call the moved-from picture must equal its earlier copy: a caller can go on
    // using it when no subject was found.
    EXPECT_EQ(clear, before);
}

TEST(WhiteBgPreview, SizesAndFiles) {
    struct Case {
        uint32_t w, h, pw, ph;
    };
    // The longer side is limited to 1024 and the other follows, rounded: 10 * 1024 / 1025 = 9.99
    // gives 10, where cutting off would give 9; 5 * 1024 / 4000 = 1.28 gives 1. A picture of 1024
    // stays as it is.
    for (const Case c : {Case{3000, 1500, 1024, 512}, Case{1024, 1024, 1024, 1024}, Case{1025, 10, 1024, 10},
                         Case{5, 4000, 1, 1024}}) {
        EXPECT_EQ(preview_size(c.w, c.h), std::make_pair(c.pw, c.ph)) << c.w << "x" << c.h;
    }
    morvane::testing::TempDir dir;
    const RgbaImage cutout = framed(3000, 1500, 255, 0, 100, 100, 2900, 1400);
    // Neither folder exists yet, so the writer has to create the whole chain.
    auto first = write_cutout_preview(dir / "new" / "folder", "/photos/shoe.png", cutout);
    ASSERT_TRUE(first) << first.error();
    auto second = write_cutout_preview(dir / "new" / "folder", "/photos/shoe.png", cutout);
    ASSERT_TRUE(second) << second.error();
    // Same source, same cut-out, yet two files: a new preview must not replace one that may still
    // be shown.
    EXPECT_NE(*first, *second);
    const std::string name = first->filename().string();
    EXPECT_TRUE(name.starts_with("wbg-")) << name;
    // The name is "wbg-" (4 characters), a 16-character part, then "-cutout-" from position 20.
    // The first 20 characters agree for two previews of one source, so what tells the files apart
    // comes after them.
    EXPECT_EQ(name.substr(20, 8), "-cutout-") << name;
    EXPECT_TRUE(name.ends_with(".png")) << name;
    EXPECT_EQ(first->filename().string().substr(0, 20), second->filename().string().substr(0, 20));
    auto header = imaging::probe_image_file(*first);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 1024u);
    EXPECT_EQ(header->height, 512u);
    EXPECT_TRUE(header->has_alpha);

    // A plain file stands where a folder is needed, which makes creating the subfolder fail.
    morvane::testing::write_file(dir / "file", {1});
    auto refused = write_cutout_preview(dir / "file" / "sub", "/x.png", cutout);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot create preview directory: ")) << refused.error();
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// and a manager without cached cut-outs.
class WhiteBgPrepare : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;
    WhiteBgManager manager;
    remove_bg::RemoveBgManager remove_bg;

    fs::path png(const std::string& name, const RgbaImage& image) {
        morvane::testing::write_file(dir / name, morvane::testing::make_png(image));
        return dir / name;
    }
    // Without a model argument the job gets none, which is enough as long as auto_cutout is off.
    // Previews go to a subfolder of the temporary one, apart from the inputs.
    std::expected<WhiteBgPrepareResult, std::string> prepare(const fs::path& input, bool auto_cutout,
                                                             std::optional<fs::path> model = std::nullopt) {
        return white_bg_prepare_job(manager, remove_bg, WhiteBgPrepareRequest{input.string(), auto_cutout, {}},
                                    model, dir / "previews");
    }
};

TEST_F(WhiteBgPrepare, CachedRoundTripAndFreshPreviewAfterClearing) {
    // The opaque box spans 10 to 30 and 8 to 40, so the crop must be 20x32 while the source size
    // stays 64x48.
    const fs::path input = png("sticker.png", framed(64, 48, 255, 0, 10, 8, 30, 40));
    auto first = prepare(input, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->source_width, 64u);
    EXPECT_EQ(first->crop_width, 20u);
    EXPECT_EQ(first->crop_height, 32u);
    EXPECT_EQ(first->source_format, imaging::SourceFormat::Png);
    EXPECT_EQ(first->bytes_in, fs::file_size(input));
    EXPECT_TRUE(fs::exists(first->cutout_preview_path));

    auto second = prepare(input, false);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->cached);
    EXPECT_EQ(second->cutout_preview_path, first->cutout_preview_path);

    // Clearing removes the preview files but keeps the cut-outs. The next call is therefore still
    // a cache hit, yet it has to write a preview again, under a new path, because the old one
    // points to a deleted file.
    manager.clear_previews();
    EXPECT_FALSE(fs::exists(first->cutout_preview_path));
    auto third = prepare(input, false);
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->cached);
    EXPECT_NE(third->cutout_preview_path, first->cutout_preview_path);
    EXPECT_TRUE(fs::exists(third->cutout_preview_path));

    // The bytes stay the same and the modification time alone moves, by five seconds; that is
    // enough to make the cached entry stale.
    fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(5));
    auto touched = prepare(input, false);
    ASSERT_TRUE(touched) << touched.error();
    EXPECT_FALSE(touched->cached);
}

TEST_F(WhiteBgPrepare, OpaqueJpegWithoutCutoutIsTheWholePicture) {
    const fs::path input = dir / "rocket.jpg";
    fs::copy_file(morvane::testing::fixture_path("rocket.jpg"), input);
    // Every pixel of a JPEG is opaque, above the alpha threshold, so the crop box is the full
    // picture and nothing is cut away.
    auto result = prepare(input, false);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->crop_width, result->source_width);
    EXPECT_EQ(result->crop_height, result->source_height);
    EXPECT_EQ(result->source_format, imaging::SourceFormat::Jpeg);
}

TEST_F(WhiteBgPrepare, ModelCutoutAndTheCacheKeyOfItsFlag) {
    // White on black, opaque: the stand-in model keeps the white square only.
    const fs::path input = png("opaque.png", framed(200, 100, 255, 255, 50, 20, 150, 80));
    auto cut = prepare(input, true, kModel);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_FALSE(cut->cached);
    // The white square is 150 - 50 = 100 by 80 - 20 = 60. The tolerance of 4 pixels allows for a
    // mask whose edge doesn't fall exactly on the square's.
    EXPECT_NEAR(double(cut->crop_width), 100.0, 4.0);
    EXPECT_NEAR(double(cut->crop_height), 60.0, 4.0);
    auto whole = prepare(input, false);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(whole->cached);  // the other flag is another entry
    EXPECT_EQ(whole->crop_width, 200u);
    // The entry made with the model is still there after the run without it, so the two flags keep
    // separate entries for one file and don't push each other out.
    EXPECT_TRUE(prepare(input, true, kModel)->cached);
}

TEST_F(WhiteBgPrepare, Failures) {
    // The box covers the whole frame with alpha 10, so the picture has faint content everywhere
    // and still no subject.
    const fs::path input = png("clear.png", framed(20, 20, 10, 0, 0, 0, 20, 20));
    EXPECT_EQ(prepare(input, false).error(), "No foreground subject detected after cutout");
    EXPECT_EQ(prepare(input, true).error(), "AI cutout model 'remove-bg-birefnet-lite-fp16' is not downloaded yet");
    const auto missing = prepare(dir / "missing.png", false);
    EXPECT_EQ(missing.error(), "cannot read " + (dir / "missing.png").string() + ": No such file or directory");
    // None of the three failures may leave an entry, or a later call could be served a cut-out
    // that was never made.
    EXPECT_TRUE(manager.cached_inputs().empty());
}

}  // namespace
}  // namespace morvane::white_bg
