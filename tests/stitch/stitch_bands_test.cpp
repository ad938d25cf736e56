// The canvas drawn in row bands against the canvas drawn whole: the rows, the JPEG file, the
// reduced decode of shrunk JPEG slots, and the parallel slot preparation's failures and warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "rotate/rotate_flip.hpp"
#include "stitch/slot_drawing.hpp"
#include "stitch/stitch_compose.hpp"
#include "stitch/stitch_jobs.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::stitch {
namespace {

namespace fs = std::filesystem;
using imaging::ConversionWarningCode;
using imaging::OutputFormat;
using imaging::RgbaImage;
using testing::TempDir;

// Rotation, flips, corner radius, pan and zoom keep their defaults; tests that need them set them
// on the returned slot.
StitchSlot slot_at(const fs::path& input, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   StitchFit fit = StitchFit::Cover) {
    StitchSlot slot;
    slot.input = input.string();
    slot.x = x;
    slot.y = y;
    slot.width = width;
    slot.height = height;
    slot.fit = fit;
    return slot;
}

/// A translucent picture with a soft edge, so that the straight-alpha blend is exercised.
RgbaImage translucent(uint32_t width, uint32_t height) {
    RgbaImage image = testing::test_pattern(width, height, true);
    // Alpha runs from 40 to 239, so no pixel is fully opaque or fully clear and each one has to be
    // blended with what lies below it.
    for (uint64_t i = 0; i < uint64_t{width} * height; ++i) image.pixels[i * 4 + 3] = uint8_t(40 + (i * 7) % 200);
    return image;
}

/// The whole canvas through draw_canvas_rows, in bands of `band` rows.
RgbaImage canvas_in_bands(const StitchPictures& prepared, uint32_t band) {
    // The canvas starts filled with 7 instead of zeros, so a byte that draw_canvas_rows leaves
    // unwritten shows up even where the right value would be 0.
    RgbaImage canvas{prepared.canvas_width, prepared.canvas_height,
                     std::vector<uint8_t>(RgbaImage::byte_size(prepared.canvas_width, prepared.canvas_height), 7)};
    // The pointer passed is the start of the band, not of the canvas. The last band is cut to the
    // rows that remain: 640 rows in bands of 37 make 17 full bands and one of 11.
    for (uint32_t y = 0; y < canvas.height; y += band)
        draw_canvas_rows(prepared, y, std::min(band, canvas.height - y),
                         canvas.pixels.data() + uint64_t{y} * canvas.width * 4);
    return canvas;
}

// Paths to files inside the temporary folder of the test, so they are valid only as long as that
// TempDir lives.
struct Sources {
    fs::path rocket;      // 640 x 427 photo
    fs::path see_through; // 90 x 70 translucent PNG
    fs::path pattern;     // 300 x 200 opaque JPEG
};

Sources make_sources(const TempDir& dir) {
    Sources s{dir / "rocket.jpg", dir / "see_through.png", dir / "pattern.jpg"};
    fs::copy_file(testing::fixture_path("rocket.jpg"), s.rocket);
    testing::write_file(s.see_through, testing::make_png(translucent(90, 70)));
    testing::write_file(s.pattern, testing::make_jpeg(testing::test_pattern(300, 200)));
    return s;
}

// Slots whose pictures need no shrinking: every one is its image at its own size (turned, rounded,
// placed in a contain slot, drawn translucent over the background or another picture).
std::vector<StitchSlot> unshrunk_slots(const Sources& s) {
    // The order matters: later slots are drawn over earlier ones, and the translucent ones blend
    // with whatever is already there.
    std::vector<StitchSlot> slots;
    slots.push_back(slot_at(s.rocket, 0, 0, 640, 427));
    // The 300 x 200 picture turned by 90 degrees is 200 x 300, exactly the slot. The slot size
    // therefore applies to the turned picture.
    StitchSlot turned = slot_at(s.pattern, 640, 0, 200, 300);
    turned.rotate = 90;
    turned.radius = 24;
    slots.push_back(turned);
    slots.push_back(slot_at(s.see_through, 700, 320, 90, 100, StitchFit::Contain));  // offset (0, 15)
    StitchSlot mirrored = slot_at(s.pattern, 13, 430, 300, 200);
    mirrored.flip_h = true;
    slots.push_back(mirrored);
    slots.push_back(slot_at(s.see_through, 250, 400, 90, 70));  // over the rocket and the mirrored slot
    return slots;
}

// compose_stitch draws the canvas in one go and serves as the reference. A band must not depend on
// its neighbours, so slots that begin or end inside a band and slots that overlap have to give the
// same bytes for any band height.
TEST(StitchBands, RowsInAnyBandsAreTheWholeCanvas) {
    TempDir dir;
    const Sources s = make_sources(dir);
    const std::vector<StitchSlot> slots = unshrunk_slots(s);
    struct Case {
        const char* name;
        bool transparent;
        OutputFormat format;
        std::optional<std::string> background;
    };
    const Case cases[] = {
        {"jpeg on a colour", false, OutputFormat::Jpeg, "#204060"},
        {"png transparent", true, OutputFormat::Png, std::nullopt},
        {"webp on white", false, OutputFormat::Webp, std::nullopt},
    };
    for (const Case& c : cases) {
        auto whole = compose_stitch(850, 640, c.background, c.transparent, c.format, slots);
        ASSERT_TRUE(whole) << c.name << ": " << whole.error();
        auto prepared = prepare_stitch(850, 640, c.background, c.transparent, c.format, slots);
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error();
        EXPECT_EQ(prepared->pictures.size(), slots.size()) << c.name;
        // One row at a time, an even divisor of 640, a height that leaves a short last band, and
        // the whole canvas as a single band.
        for (const uint32_t band : {1u, 16u, 37u, 640u}) {
            const RgbaImage banded = canvas_in_bands(*prepared, band);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print two buffers of over
            // two million bytes when they differ.
            EXPECT_TRUE(banded.pixels == whole->canvas.pixels) << c.name << ", bands of " << band;
        }
    }
}

TEST(StitchBands, JpegOfUnshrunkSlotsIsTheWholeCanvasFileByteForByte) {
    TempDir dir;
    const Sources s = make_sources(dir);
    // 850 x 640 is coded in one piece; the 1600 x 1000 canvas (over a megapixel) in bands on
    // several threads where the machine has processors for it.
    struct Case {
        uint32_t width, height;
        bool transparent;
    };
    for (const Case& c : {Case{850, 640, false}, Case{1600, 1000, true}}) {
        StitchRequest request;
        request.output = (dir / ("out-" + std::to_string(c.width) + ".jpg")).string();
        request.canvas_width = c.width;
        request.canvas_height = c.height;
        request.background = "#c0ffee";
        request.transparent_background = c.transparent;
        request.format = OutputFormat::Jpeg;
        request.quality = 88;
        request.slots = unshrunk_slots(s);
        // A precondition of the test: the slots must not hold more pixels than the canvas, or the
        // job would not keep the pictures for drawing in bands. They cover 408,580 pixels, against
        // 544,000 on the smaller canvas.
        ASSERT_TRUE(pictures_fit_canvas(c.width, c.height, request.slots));

        auto whole = compose_stitch(c.width, c.height, request.background, c.transparent, OutputFormat::Jpeg,
                                    request.slots);
        ASSERT_TRUE(whole) << whole.error();
        // The expected file is built by hand from the whole canvas: flattened onto its background,
        // then encoded with the quality of the request. Equal bytes therefore also require the
        // banded encoder to write the same stream as the plain one.
        const imaging::RgbImage flat = imaging::flatten_rgba_to_rgb(whole->canvas.width, whole->canvas.height,
                                                                    whole->canvas.pixels, whole->background);
        auto expected = imaging::encode_jpeg(flat, 88);
        ASSERT_TRUE(expected) << expected.error();

        auto result = stitch_images_job(request);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(testing::read_file(result->output) == *expected) << c.width << " x " << c.height;
        EXPECT_EQ(result->bytes_out, expected->size());
        // Asking for a transparent background in a JPEG is not an error: the canvas is flattened
        // and one warning says so.
        EXPECT_EQ(result->warnings.size(), c.transparent ? 1u : 0u);
        if (c.transparent) {
            EXPECT_EQ(result->warnings[0].code, ConversionWarningCode::AlphaFlattened);
        }
    }
}

/// Today's picture of a slot: the full decode, turned, then fitted as compose_stitch plans it.
RgbaImage full_decode_picture(const StitchSlot& slot, uint32_t& left, uint32_t& top) {
    // The reference for the reduced decode: the picture is always decoded at full size here, so
    // any difference comes from the decoding scale and not from the plan. The turn comes before
    // the fit, because the slot is measured against the turned picture.
    auto loaded = imaging::load_image_rgba(testing::read_file(slot.input), false);
    EXPECT_TRUE(loaded) << loaded.error();
    auto turned = rotate::apply_rotate_flip(std::move(loaded->image), slot.rotate, slot.flip_h, slot.flip_v);
    EXPECT_TRUE(turned) << turned.error();
    const RgbaImage& image = *turned;
    uint32_t width = slot.width, height = slot.height;
    std::optional<imaging::CropBox> crop;
    // `left` and `top` receive the place on the canvas. A contained picture is moved by its
    // offset: 90 x 70 in a 90 x 100 slot at y 320 starts at 335. A cover picture fills the slot
    // and stays at its corner.
    left = slot.x;
    top = slot.y;
    if (slot.fit == StitchFit::Contain) {
        const ContainPlacement p = contain_placement(image.width, image.height, slot.width, slot.height);
        width = p.width;
        height = p.height;
        left += p.offset_x;
        top += p.offset_y;
    } else {
        const imaging::CropBox box =
            cover_crop(image.width, image.height, slot.width, slot.height, slot.pan_x, slot.pan_y, slot.zoom);
        // A crop that takes in the whole image is passed as no crop.
        if (!is_whole_image(box, image.width, image.height)) crop = box;
    }
    auto picture = resample_rgba(image, SlotResampler{}, width, height, crop);
    EXPECT_TRUE(picture) << picture.error();
    return *picture;
}

TEST(StitchBands, ShrunkJpegSlotsStayWithinTheResamplersAccuracy) {
    TempDir dir;
    const Sources s = make_sources(dir);
    const fs::path big = dir / "big.jpg";
    {
        // A 1920 x 1281 photo, so that the strongest reductions (1/4) come into play.
        auto rocket = imaging::load_image_rgba(testing::read_file(s.rocket), false);
        ASSERT_TRUE(rocket);
        // Three times the 640 x 427 photo in each direction.
        auto enlarged = resample_rgba(rocket->image, SlotResampler{}, 1920, 1281, std::nullopt);
        ASSERT_TRUE(enlarged);
        testing::write_file(big, testing::make_jpeg(*enlarged, {.quality = 95}));
    }
    struct Case {
        const char* name;
        StitchSlot slot;
        // Set where the decoder is expected to work at a reduced scale. All other cases must match
        // the full decode exactly, even at a tenth of the size.
        bool reduced = false;
    };
    StitchSlot panned = slot_at(big, 0, 0, 150, 150);
    panned.pan_x = 0.6;
    panned.zoom = 1.3;
    StitchSlot turned = slot_at(big, 10, 20, 120, 200, StitchFit::Contain);
    turned.rotate = 270;
    turned.radius = 12;
    const Case cases[] = {
        {"contain, a half", slot_at(s.rocket, 3, 5, 150, 100, StitchFit::Contain)},
        {"cover with a crop", slot_at(big, 0, 0, 200, 200)},
        {"cover panned and zoomed", panned},
        {"contain turned a quarter", turned},
        {"cover of a wide strip", slot_at(big, 0, 40, 400, 60)},
        {"contain, a tenth", slot_at(big, 200, 0, 192, 128, StitchFit::Contain)},
        {"cover, a sixteenth", slot_at(big, 300, 100, 80, 80), true},
    };
    for (const Case& c : cases) {
        uint32_t left = 0, top = 0;
        const RgbaImage expected = full_decode_picture(c.slot, left, top);
        // Each slot is prepared alone on a canvas large enough to hold it, so the one picture that
        // comes back can be compared before anything is blended.
        auto prepared = prepare_stitch(420, 240, std::nullopt, true, OutputFormat::Png, std::vector{c.slot});
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error();
        ASSERT_EQ(prepared->pictures.size(), 1u);
        const PlacedPicture& placed = prepared->pictures[0];
        RgbaImage picture = placed.picture;
        // The corners are rounded on both alike, after the fit.
        RgbaImage reference = expected;
        round_corners(reference, c.slot.radius);
        // The sizes must agree before the loop, which indexes both buffers by the length of the
        // first.
        ASSERT_EQ(picture.width, reference.width) << c.name;
        ASSERT_EQ(picture.height, reference.height) << c.name;
        EXPECT_EQ(placed.left, left) << c.name;
        EXPECT_EQ(placed.top, top) << c.name;
        double squared = 0;
        int worst = 0;
        for (size_t i = 0; i < picture.pixels.size(); ++i) {
            const int d = std::abs(int(picture.pixels[i]) - int(reference.pixels[i]));
            worst = std::max(worst, d);
            squared += double(d) * d;
        }
        const double mse = squared / double(picture.pixels.size());
        // Equal pictures have an error of 0, which cannot be divided by, so they get a very high
        // value instead. The 50 dB asked for below means a mean squared error under 0.65, less
        // than one level per byte on average.
        const double psnr = mse == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_TRUE(worst <= 1 || psnr > 50) << c.name << ": worst " << worst << ", " << psnr << " dB";
        // Some difference is required here: it shows that the reduced decode really ran. Without
        // this check the test would also pass if every slot were decoded in full.
        if (c.reduced) EXPECT_GT(worst, 0) << c.name << ": decoded at a reduced scale, so not the very same pixels";
        else EXPECT_EQ(worst, 0) << c.name << ": too little shrink for a reduced decode";
    }
}

TEST(StitchBands, PreparedSlotsFailAndWarnAsTheCanvasDoes) {
    TempDir dir;
    const Sources s = make_sources(dir);
    // Begins with the JPEG start marker but holds no picture. The file can be read and fails only
    // when decoded, unlike the absent one, which fails on reading.
    testing::write_file(dir / "junk.jpg", testing::Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01});
    const fs::path pages = dir / "pages.tif";
    testing::write_file(pages, testing::make_tiff({testing::tiff_page_from(testing::test_pattern(20, 20),
                                                                           testing::TiffPage::Kind::Rgb, 16),
                                                   testing::tiff_page_from(testing::test_pattern(20, 20),
                                                                           testing::TiffPage::Kind::Rgb)}));
    const StitchSlot good = slot_at(s.rocket, 0, 0, 64, 43);
    const StitchSlot absent = slot_at(dir / "absent.jpg", 0, 0, 10, 10);
    const StitchSlot junk = slot_at(dir / "junk.jpg", 0, 0, 10, 10);
    const StitchSlot paged = slot_at(pages, 10, 10, 20, 20);
    struct Case {
        const char* name;
        std::vector<StitchSlot> slots;
    };
    // The slots are prepared in parallel, so a later one may fail first. The error reported must
    // still be the one compose_stitch gives, whichever kind of failure comes earlier in the list.
    // In the last case the same TIFF is used twice and its warnings must not be doubled.
    const Case cases[] = {
        {"unreadable before undecodable", {good, good, absent, junk, good, good, good}},
        {"undecodable before unreadable", {good, junk, good, good, absent}},
        {"the last slot", {good, good, good, good, good, junk}},
        {"warnings once each, in order", {paged, good, paged, good}},
    };
    for (const Case& c : cases) {
        auto whole = compose_stitch(100, 80, std::nullopt, false, OutputFormat::Jpeg, c.slots);
        auto prepared = prepare_stitch(100, 80, std::nullopt, false, OutputFormat::Jpeg, c.slots);
        // Both must succeed or both must fail before either the errors or the canvases are
        // compared.
        ASSERT_EQ(bool(whole), bool(prepared)) << c.name;
        if (!whole) {
            EXPECT_EQ(prepared.error(), whole.error()) << c.name;
            continue;
        }
        EXPECT_EQ(prepared->warnings, whole->warnings) << c.name;
        EXPECT_EQ(prepared->warnings.size(), 2u) << c.name;
        // Exact equality can be asked for because the photo is shrunk only to a tenth, a ratio at
        // which the test above also expects identical pixels.
        EXPECT_TRUE(canvas_in_bands(*prepared, 16).pixels == whole->canvas.pixels) << c.name;
    }
}

TEST(StitchBands, OverlappingSlotsLargerThanTheCanvasStillSaveTheSameFile) {
    // Pictures holding more pixels than the canvas are drawn onto the canvas instead of being kept.
    TempDir dir;
    const Sources s = make_sources(dir);
    StitchRequest request;
    request.output = (dir / "over.jpg").string();
    request.canvas_width = 400;
    request.canvas_height = 300;
    request.format = OutputFormat::Jpeg;
    // The first two slots each cover the whole canvas and the third lies on top. Together they
    // hold 300,000 pixels against the 120,000 of the canvas, which is why pictures_fit_canvas must
    // say no below.
    request.slots = {slot_at(s.rocket, 0, 0, 400, 300), slot_at(s.see_through, 0, 0, 400, 300),
                     slot_at(s.pattern, 50, 50, 300, 200)};
    ASSERT_FALSE(pictures_fit_canvas(400, 300, request.slots));
    auto whole = compose_stitch(400, 300, std::nullopt, false, OutputFormat::Jpeg, request.slots);
    ASSERT_TRUE(whole);
    // The request sets no quality, so the expected file uses the default one. The bytes must match
    // although the job takes the other drawing path here.
    auto expected = imaging::encode_jpeg(
        imaging::flatten_rgba_to_rgb(400, 300, whole->canvas.pixels, whole->background), kDefaultStitchQuality);
    ASSERT_TRUE(expected);
    auto result = stitch_images_job(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(testing::read_file(result->output) == *expected);
}

}  // namespace
}  // namespace morvane::stitch
