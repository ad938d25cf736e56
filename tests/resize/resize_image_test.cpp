// The pixel work of the resize tool: turns, resampling by plan, the canvas, and one file in to one
// file out with its warnings, qualities, refusals and output names; the pipeline step in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "resize/resize_image.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::resize {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using morvane::testing::make_png;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// Checks the resize pixels in memory and then through real files. Small RGBA pictures with known
// pixels are passed to the resample, compose and orientation steps, or to resize_apply_step, which
// goes from mode to finished picture. The file tests write a fixture into a temporary folder, run
// one request and inspect both the returned report and the decoded output. The helpers first build
// those pictures, rectangles and requests, so a test states only what differs from the defaults.
RgbaImage filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

const uint8_t* pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
    // The row is widened to size_t before multiplying, so large pictures do not wrap in 32 bits.
    // Nothing checks x and y, and the pointer is good only as long as the image lives.
    return image.pixels.data() + (size_t{y} * image.width + x) * 4;
}

ResizeManual manual_rect(double left, double top, double width, double height) {
    ResizeManual m;
    m.left = left;
    m.top = top;
    m.width = width;
    m.height = height;
    return m;
}

RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << file << ": " << (loaded ? "" : loaded.error());
    // A failed decode is recorded as a test failure and yields an empty image, since a helper that
    // returns a value cannot use ASSERT.
    return loaded ? loaded->image : RgbaImage{};
}

std::vector<ResizeMode> every_mode(uint32_t w, uint32_t h) {
    std::vector<ResizeMode> modes = {ResizeScale{37}, ResizeScale{250}, ResizeEdgeLength{ResizeEdge::Long, 33},
                                     ResizeEdgeLength{ResizeEdge::Short, 91}};
    for (ResizeFit fit : {ResizeFit::Cover, ResizeFit::Contain, ResizeFit::Inside, ResizeFit::Stretch})
        modes.push_back(ResizeFixed{45, 70, fit, ResizeAnchor::BottomRight, false});
    // Fractional edges force the crop to start between pixels, and with only the width given the
    // height has to be derived.
    ResizeManual inside = manual_rect(3.5, 2.25, w / 2.0, h / 3.0);
    inside.output_width = 29;
    modes.push_back(inside);
    // The turn comes before planning, so a 64 x 48 source is 48 x 64 by then. The rectangle spans
    // x -10..54 and y -4..52 and hangs over on the left, right and top, which brings in padding.
    ResizeManual over = manual_rect(-10, -4, w * 1.0, h + 8.0);
    over.rotate = 90;
    over.flip_h = true;
    modes.push_back(over);
    return modes;
}

constexpr ResizeFilter kFilters[] = {ResizeFilter::Lanczos3, ResizeFilter::CatmullRom, ResizeFilter::Mitchell,
                                     ResizeFilter::Nearest};

TEST(ResizePixels, AConstantImageStaysConstantInEveryModeAndFilter) {
    const imaging::RgbColor colour{37, 150, 220};
    const RgbaImage source = filled(64, 48, colour.r, colour.g, colour.b);
    for (const ResizeMode& mode : every_mode(64, 48)) {
        for (ResizeFilter filter : kFilters) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode.index() << " filter " << int(filter));
            // The background equals the picture's colour, so padded modes have to come out
            // constant as well. Any seam between picture and padding would show up.
            auto out = resize_apply_step(source, mode, false, filter, colour, nullptr);
            ASSERT_TRUE(out) << out.error();
            // The wanted picture takes its size from the result, so this checks colours only and
            // leaves sizes to the planning tests.
            EXPECT_TRUE(morvane::testing::images_match(filled(out->image.width, out->image.height, colour.r, colour.g, colour.b),
                                                       out->image));
        }
    }
}

// Colour is weighted by alpha: the transparent black around a red shape lends it no darkness.
TEST(ResizePixels, ATransparentEdgeGetsNoDarkFringe) {
    RgbaImage source = filled(60, 60, 0, 0, 0, 0);
    for (uint32_t y = 15; y < 45; ++y)
        for (uint32_t x = 15; x < 45; ++x) {
            uint8_t* p = source.pixels.data() + (size_t{y} * 60 + x) * 4;
            p[0] = 250, p[1] = 40, p[2] = 10, p[3] = 255;
        }
    for (ResizeFilter filter : kFilters) {
        // These scales put the shape's edge between pixels: 15 x 0.23 = 3.45 and 15 x 1.7 = 25.5.
        // Smooth filters then produce partly transparent pixels there.
        for (const ResizeMode& mode : {ResizeMode(ResizeScale{23}), ResizeMode(ResizeScale{170})}) {
            auto out = resize_apply_step(source, mode, false, filter, imaging::kWhite, nullptr);
            ASSERT_TRUE(out) << out.error();
            size_t edge_pixels = 0;
            for (size_t i = 0; i < out->image.pixels.size(); i += 4) {
                const uint8_t* p = out->image.pixels.data() + i;
                // Only partly transparent pixels mix the shape with its surroundings, so only they
                // could show the fringe.
                if (p[3] == 0 || p[3] == 255) continue;
                ++edge_pixels;
                // Averaging without alpha weights would give a half covered pixel a red of about
                // 125 instead of 250.
                EXPECT_NEAR(p[0], 250, 3) << "filter " << int(filter) << " alpha " << int(p[3]);
                EXPECT_NEAR(p[1], 40, 3);
                EXPECT_NEAR(p[2], 10, 3);
            }
            // Nearest copies whole source pixels and so makes no partial alpha. For the other
            // filters this proves that the loop above had something to check.
            if (filter != ResizeFilter::Nearest) {
                EXPECT_GT(edge_pixels, 0u);
            }
        }
    }
}

TEST(ResizePixels, ResampleShortcutsGiveWhatTheFilterWould) {
    const RgbaImage source = morvane::testing::test_pattern(40, 30, true);
    // The scaled size equals the source and there is no crop. Mitchell would soften the picture
    // even at this scale, so exact equality shows that the pixels were copied.
    ResizePlan same;
    same.canvas_width = same.scaled_width = 40;
    same.canvas_height = same.scaled_height = 30;
    auto copy = resample_for_plan(source, same, ResizeFilter::Mitchell);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, source);

    ResizePlan cut = same;
    // A crop on whole pixels whose size equals the scaled size is a plain cut: output pixel (0, 0)
    // is source pixel (5, 7).
    cut.crop = CropRect{5, 7, 20, 10};
    cut.canvas_width = cut.scaled_width = 20;
    cut.canvas_height = cut.scaled_height = 10;
    auto fast = resample_for_plan(source, cut, ResizeFilter::Lanczos3);
    ASSERT_TRUE(fast);
    ASSERT_EQ(fast->width, 20u);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(0, std::memcmp(pixel(*fast, x, y), pixel(source, x + 5, y + 7), 4)) << x << "," << y;
    // Mitchell is not interpolating: the same plan is filtered, so it differs.
    auto filtered = resample_for_plan(source, cut, ResizeFilter::Mitchell);
    ASSERT_TRUE(filtered);
    EXPECT_NE(filtered->pixels, fast->pixels);
}

TEST(ResizePixels, ComposeBlendsOverTheBackgroundOrKeepsTransparentPadding) {
    RgbaImage picture = filled(2, 1, 200, 100, 0, 128);
    pixel(picture, 1, 0);
    // Index 7 is the alpha of the second pixel: 1 x 4 + 3.
    picture.pixels[7] = 255;  // the second pixel opaque
    ResizePlan plan;
    plan.scaled_width = 2;
    plan.scaled_height = 1;
    // The 2 x 1 picture sits at (1, 1) on a 4 x 2 canvas, so it covers (1, 1) and (2, 1) and the
    // other six pixels are padding.
    plan.canvas_width = 4;
    plan.canvas_height = 2;
    plan.offset_x = 1;
    plan.offset_y = 1;
    plan.transparent_pad = true;
    const imaging::RgbColor bg{10, 20, 30};
    const RgbaImage clear = compose_on_canvas(picture, plan, true, bg);
    EXPECT_EQ(std::vector<uint8_t>(pixel(clear, 0, 0), pixel(clear, 0, 0) + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    // On a transparent canvas the half transparent pixel is carried over as it is, without mixing
    // in the background.
    EXPECT_EQ(std::vector<uint8_t>(pixel(clear, 1, 1), pixel(clear, 1, 1) + 4), (std::vector<uint8_t>{200, 100, 0, 128}));
    for (bool allowed : {false, true}) {
        ResizePlan opaque = plan;
        opaque.transparent_pad = !allowed;  // JPEG: transparency not allowed whatever the plan says
        // The third argument is false in both rounds while the plan's own flag is true and then
        // false, and both must give the filled canvas. For red at (1, 1) the sum is 200 x 128 + 10
        // x 127 + 127 = 26997, and divided by 255 that is 105.
        const RgbaImage filled_canvas = compose_on_canvas(picture, opaque, allowed && opaque.transparent_pad, bg);
        EXPECT_EQ(std::vector<uint8_t>(pixel(filled_canvas, 3, 0), pixel(filled_canvas, 3, 0) + 4),
                  (std::vector<uint8_t>{10, 20, 30, 255}));
        // (c x a + bg x (255 - a) + 127) / 255
        EXPECT_EQ(std::vector<uint8_t>(pixel(filled_canvas, 1, 1), pixel(filled_canvas, 1, 1) + 4),
                  (std::vector<uint8_t>{105, 60, 15, 255}));
        // An opaque pixel must come through unchanged: (200 x 255 + 127) / 255 is 200 again in
        // whole numbers.
        EXPECT_EQ(std::vector<uint8_t>(pixel(filled_canvas, 2, 1), pixel(filled_canvas, 2, 1) + 4),
                  (std::vector<uint8_t>{200, 100, 0, 255}));
    }
}

TEST(ResizePixels, ManualOrientationReducesTheAngleAndRefusesOthers) {
    const RgbaImage source = morvane::testing::test_pattern(5, 3);
    auto ninety = apply_manual_orientation(source, 90, false, false);
    // 450 is one full turn plus 90, so it must give the very same picture.
    auto again = apply_manual_orientation(source, 450, false, false);
    ASSERT_TRUE(ninety && again);
    EXPECT_EQ(ninety->width, 3u);
    EXPECT_EQ(*ninety, *again);
    // Clockwise: the old bottom-left corner comes to the top-left.
    EXPECT_EQ(0, std::memcmp(pixel(*ninety, 0, 0), pixel(source, 0, 2), 4));
    // Only quarter turns can be done by moving pixels. The message has to name the angle that was
    // asked for.
    EXPECT_EQ(apply_manual_orientation(source, 45, false, false).error(), "unsupported rotation angle: 45");
}

// --- One file in, one file out ---------------------------------------------------------------------

ResizeRequest request_for(const fs::path& in, const fs::path& out, ResizeMode mode, OutputFormat format) {
    // Fields not set here keep the defaults of ResizeRequest, and the tests change quality,
    // background, overwrite and the like afterwards.
    ResizeRequest r;
    r.input = in.string();
    r.output = out.string();
    r.mode = std::move(mode);
    r.format = format;
    return r;
}

TEST(ResizeFile, TransparentPaddingStaysForPngAndIsFilledForJpeg) {
    TempDir dir;
    RgbaImage source = filled(40, 20, 0, 200, 0, 255);
    write_file(dir / "in.png", make_png(source));
    // The 40 x 20 picture already fits the width, so it keeps its size and gets 10 rows of padding
    // above and below. Row 2 below is padding and row 20 is picture.
    const ResizeMode contain = ResizeFixed{40, 40, ResizeFit::Contain, ResizeAnchor::Center, true};
    auto png = resize_image_file(request_for(dir / "in.png", dir / "out.png", contain, OutputFormat::Png), nullptr);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->warnings, std::vector<ResizeWarning>{});
    // PNG takes no quality setting, so the report leaves it empty and marks the result lossless.
    EXPECT_FALSE(png->quality);
    EXPECT_TRUE(png->lossless);
    const RgbaImage clear = decoded(dir / "out.png");
    EXPECT_EQ(pixel(clear, 20, 2)[3], 0);
    EXPECT_EQ(pixel(clear, 20, 20)[3], 255);

    ResizeRequest jpeg = request_for(dir / "in.png", dir / "out.jpg", contain, OutputFormat::Jpeg);
    // The padding should turn into this colour, red 0x10 and blue 0x30. The tolerance of 3 allows
    // for JPEG loss.
    jpeg.background = "#102030";
    auto flat = resize_image_file(jpeg, nullptr);
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(flat->warnings, std::vector<ResizeWarning>{}) << "the padding alone is no flattening";
    const RgbaImage filled_jpeg = decoded(dir / "out.jpg");
    EXPECT_NEAR(pixel(filled_jpeg, 20, 2)[0], 0x10, 3);
    EXPECT_NEAR(pixel(filled_jpeg, 20, 2)[2], 0x30, 3);
}

TEST(ResizeFile, TranslucentPicturesToJpegAreFlattenedWithAWarning) {
    TempDir dir;
    write_file(dir / "in.png", make_png(filled(30, 30, 0, 0, 0, 100)));
    auto out = resize_image_file(request_for(dir / "in.png", dir / "out.jpg", ResizeScale{50}, OutputFormat::Jpeg), nullptr);
    ASSERT_TRUE(out) << out.error();
    // The detail names the colour put behind the picture, here the default white because the
    // request sets none.
    EXPECT_EQ(out->warnings, (std::vector<ResizeWarning>{{ResizeWarningCode::AlphaFlattened, "#FFFFFF"}}));
    auto png = resize_image_file(request_for(dir / "in.png", dir / "out.png", ResizeScale{50}, OutputFormat::Png), nullptr);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->warnings.empty());
    // A constant alpha of 100 has to survive the scaling. The decoded temporary lives until the
    // end of this statement, so reading through the pointer is valid.
    EXPECT_EQ(pixel(decoded(dir / "out.png"), 5, 5)[3], 100);
}

TEST(ResizeFile, QualityIsClampedAndLoadWarningsComeBeforeThePlans) {
    TempDir dir;
    morvane::testing::PngFixture deep;
    // A 16-bit source is what triggers the loader's warning, with the depth as its detail.
    deep.bit_depth = 16;
    write_file(dir / "deep.png", make_png(filled(20, 10, 9, 9, 9), deep));
    ResizeRequest low = request_for(dir / "deep.png", dir / "low.jpg", ResizeScale{200}, OutputFormat::Jpeg);
    low.quality = 5;
    // The request asks for 200 % but forbids enlarging, so the picture stays 20 wide and the plan
    // adds its own warning.
    low.without_enlargement = true;
    auto out = resize_image_file(low, nullptr);
    ASSERT_TRUE(out) << out.error();
    // The report shows the quality actually used: 5 is raised to 10, and further down 120 is
    // lowered to 100.
    EXPECT_EQ(out->quality, 10);
    EXPECT_EQ(out->width, 20u);
    // The vectors are compared in order, so the loader's warning has to come before the planner's.
    EXPECT_EQ(out->warnings, (std::vector<ResizeWarning>{{ResizeWarningCode::BitDepth, "16"},
                                                         {ResizeWarningCode::NotEnlarged, std::nullopt}}));
    ResizeRequest high = request_for(dir / "deep.png", dir / "high.webp", ResizeScale{50}, OutputFormat::Webp);
    high.quality = 120;
    auto webp = resize_image_file(high, nullptr);
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_EQ(webp->quality, 100);
    // Even at quality 100 this WebP is reported as lossy.
    EXPECT_FALSE(webp->lossless);

    using morvane::testing::TiffPage;
    // The same page is written three times. Only the count matters, as it becomes the detail of
    // the warning.
    const TiffPage page = morvane::testing::tiff_page_from(filled(10, 10, 1, 2, 3), TiffPage::Kind::Rgb);
    write_file(dir / "pages.tif", morvane::testing::make_tiff({page, page, page}));
    auto pages = resize_image_file(request_for(dir / "pages.tif", dir / "page.png", ResizeScale{50}, OutputFormat::Png),
                                   nullptr);
    ASSERT_TRUE(pages) << pages.error();
    EXPECT_EQ(pages->warnings, (std::vector<ResizeWarning>{{ResizeWarningCode::MultiPage, "3"}}));
}

TEST(ResizeFile, ManualTurnsBeforePlanningAndReportsTheUnturnedSource) {
    TempDir dir;
    write_file(dir / "in.png", make_png(morvane::testing::test_pattern(30, 10)));
    // The rectangle is given in the coordinates of the turned picture: 30 x 10 becomes 10 x 30,
    // which it covers completely.
    ResizeManual turn = manual_rect(0, 0, 10, 30);
    turn.rotate = 450;
    auto out = resize_image_file(request_for(dir / "in.png", dir / "out.png", turn, OutputFormat::Png), nullptr);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->source_width, 30u);
    EXPECT_EQ(out->source_height, 10u);
    EXPECT_EQ(out->width, 10u);
    EXPECT_EQ(out->height, 30u);
    // The rectangle covers the turned picture at its own size and PNG is lossless, so a bare
    // quarter turn of the source must match pixel for pixel.
    EXPECT_EQ(decoded(dir / "out.png"), *apply_manual_orientation(decoded(dir / "in.png"), 90, false, false));
    turn.rotate = 45;
    EXPECT_EQ(resize_image_file(request_for(dir / "in.png", dir / "bad.png", turn, OutputFormat::Png), nullptr).error(),
              "unsupported rotation angle: 45");
    // A refused request must leave no output file behind.
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

// A PNG whose header promises 10000 x 10000 but whose data is garbage: planning 1000 % refuses it
// from the header, so nothing is decoded (the decode would fail with another text).
TEST(ResizeFile, AnOversizedOutputIsRefusedBeforeAnythingIsDecoded) {
    TempDir dir;
    std::vector<uint8_t> png = make_png(filled(1, 1, 1, 2, 3));
    // IHDR width and height at bytes 16..23, its CRC (over type and data) at 29..32.
    for (int i : {16, 20}) {
        // 0x2710 is 10000, stored big-endian as PNG requires.
        png[i] = 0, png[i + 1] = 0, png[i + 2] = 0x27, png[i + 3] = 0x10;
    }
    // The checksum has to match the changed header, or a reader could reject the file for that
    // instead of for its size. It covers the four type bytes and the 13 data bytes, 17 in all.
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= png[i];
        // Subtracting the low bit from 0 gives all ones or all zeros, so the polynomial is applied
        // only when that bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    write_file(dir / "huge.png", png);
    // 1000 % of 10000 is 100000 on each side, which is the size the message must name.
    auto out = resize_image_file(request_for(dir / "huge.png", dir / "out.png", ResizeScale{1000}, OutputFormat::Png),
                                 nullptr);
    EXPECT_EQ(out.error(), "output dimensions 100000x100000 exceed the 100MP limit");
    // The source is a single pixel, so the refusal can only come from the requested output of
    // 20000 x 20000, or 400 megapixels.
    ResizeManual huge = manual_rect(0, 0, 1, 1);
    huge.output_width = 20000;
    huge.output_height = 20000;
    EXPECT_EQ(resize_apply_step(filled(1, 1, 0, 0, 0), huge, false, ResizeFilter::Lanczos3, imaging::kWhite, nullptr).error(),
              "output dimensions 20000x20000 exceed the 100MP limit");
}

TEST(ResizeFile, TheSourceIsNeverOverwrittenAndTakenNamesGetTheNextFreeOne) {
    TempDir dir;
    fs::create_directories(dir / "d");
    write_file(dir / "d" / "in.png", make_png(filled(8, 8, 1, 2, 3)));
    const std::vector<uint8_t> original = read_file(dir / "d" / "in.png");
    fs::create_symlink(dir / "d" / "in.png", dir / "link.png");
    // Three ways to reach the same file: its plain path, a path through "..", and a symbolic link.
    // Comparing the path texts would catch only the first.
    for (const fs::path& out : {dir / "d" / "in.png", dir / "d" / ".." / "d" / "in.png", dir / "link.png"}) {
        ResizeRequest r = request_for(dir / "d" / "in.png", out, ResizeScale{50}, OutputFormat::Png);
        // Even an explicit wish to overwrite must not reach the source.
        r.overwrite = true;
        EXPECT_EQ(resize_image_file(r, nullptr).error(), "refusing to overwrite the source image") << out;
    }
    EXPECT_EQ(read_file(dir / "d" / "in.png"), original);

    // Three bytes that are no image are enough to make the name taken, and they are easy to
    // recognise if they survive.
    write_file(dir / "d" / "out.png", {1, 2, 3});
    auto next = resize_image_file(request_for(dir / "d" / "in.png", dir / "d" / "out.png", ResizeScale{50}, OutputFormat::Png),
                                  nullptr);
    ASSERT_TRUE(next) << next.error();
    // The report carries the name really written, not the one asked for.
    EXPECT_EQ(next->output, (dir / "d" / "out-2.png").string());
    EXPECT_EQ(read_file(dir / "d" / "out.png"), (std::vector<uint8_t>{1, 2, 3}));
    ResizeRequest over = request_for(dir / "d" / "in.png", dir / "d" / "out.png", ResizeScale{50}, OutputFormat::Png);
    over.overwrite = true;
    auto replaced = resize_image_file(over, nullptr);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->output, (dir / "d" / "out.png").string());
    // Half of 8 is 4, so the old three bytes were really replaced by the new picture.
    EXPECT_EQ(decoded(dir / "d" / "out.png").width, 4u);
}

TEST(ResizeFile, AReducedJpegDecodeKeepsTheFilesSizeAndTheCrop) {
    TempDir dir;
    RgbaImage source = filled(800, 600, 20, 20, 20);
    // A bright block in the right half: a cover crop of the right side must keep it where it was.
    for (uint32_t y = 200; y < 400; ++y)
        for (uint32_t x = 600; x < 700; ++x) std::memset(source.pixels.data() + (size_t{y} * 800 + x) * 4, 240, 3);
    write_file(dir / "in.jpg", morvane::testing::make_jpeg(source));
    auto out = resize_image_file(
        request_for(dir / "in.jpg", dir / "out.png", ResizeFixed{100, 150, ResizeFit::Cover, ResizeAnchor::Right, false},
                    OutputFormat::Png),
        nullptr);
    ASSERT_TRUE(out) << out.error();
    // The report must give the size of the file even if the decoder produced a smaller picture on
    // the way.
    EXPECT_EQ(out->source_width, 800u);
    EXPECT_EQ(out->source_height, 600u);
    // The crop is x 400..800 scaled by 1/4: the block lands at x 50..75, y 50..100.
    const RgbaImage written = decoded(dir / "out.png");
    ASSERT_EQ(written.width, 100u);
    // Column 62 maps back to x = 400 + 62 x 4 = 648, inside the block at 600..700. Columns 30 and
    // 90 map to 520 and 760, on either side of it. The limits of 200 and 60 leave room for JPEG
    // and filter errors.
    EXPECT_GT(pixel(written, 62, 75)[0], 200);
    EXPECT_LT(pixel(written, 30, 75)[0], 60);
    EXPECT_LT(pixel(written, 90, 75)[0], 60);
}

}  // namespace
}  // namespace morvane::resize
