// The export and copy after the render: format and quality rules, the ".png" a transparent canvas
// forces, the encoders' colour handling, the profile, free names, the overwrite guards (which run
// before anything is read) and the copy's numbered file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "mockup/export_jobs.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::mockup {
namespace {

namespace fs = std::filesystem;
using imaging::OutputFormat;
using imaging::RgbaImage;
using morvane::testing::Bytes;
using morvane::testing::TempDir;

/// A 64 x 48 canvas: its left half an opaque gradient, its right half fully transparent with
/// colour left in it (as blends leave it), one half-transparent pixel.
MockupRenderResult rendered_canvas() {
    MockupRenderResult result;
    result.canvas = {64, 48, std::vector<uint8_t>(64 * 48 * 4)};
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = result.canvas.pixels.data() + (y * 64 + x) * 4;
            // The factors keep both ramps inside a byte: x * 4 reaches 252 at x = 63 and y * 5
            // reaches 235 at y = 47, so no value wraps and an expected colour can be worked out
            // from its position.
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = 90;
            p[3] = x < 32 ? 255 : 0;
        }
    }
    // This is x = 40, y = 10, inside the clear half; + 3 picks the alpha byte. The colour stays
    // 160, 50, 90 from the loop. It has to be set after the loop, which writes 0 there.
    result.canvas.pixels[(10 * 64 + 40) * 4 + 3] = 128;
    result.bytes_in = 12345;
    result.source_format = imaging::SourceFormat::Webp;
    return result;
}

// The input path serves as mere text: write_mockup_export is handed a finished render, and the
// tests look for this path in its result. Tests that need another background, quality or overwrite
// setting change the returned request.
MockupExportRequest export_request(const fs::path& output, OutputFormat format) {
    MockupExportRequest request;
    request.input = "/nowhere/shot.webp";
    request.output = output.string();
    request.format = format;
    ProceduralDeviceSelection card;
    card.shell = BrowserShell::CardPlain;
    request.config.device = card;
    return request;
}

// Rows are stored without padding, four bytes to a pixel. The cast widens y before the
// multiplication, and nothing checks the range, so x and y must lie inside the image.
std::vector<uint8_t> pixel_of(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A failed load is reported with EXPECT, since GoogleTest's ASSERT macros return without a value
// and cannot stand in a function that returns one. The caller then gets an empty image.
RgbaImage decoded(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(morvane::testing::read_file(file), false);
    EXPECT_TRUE(loaded.has_value()) << file;
    return loaded ? loaded->image : RgbaImage{};
}

// GoogleTest builds a new fixture object for each test, so the files and the free names a test
// relies on come from its own TempDir.
class MockupExportWrite : public ::testing::Test {
protected:
    TempDir dir;
    imaging::Stopwatch clock;
};

TEST_F(MockupExportWrite, EachFormatWithItsResultFields) {
    using V = std::vector<uint8_t>;
    for (auto [format, name, text] : std::vector<std::tuple<OutputFormat, const char*, const char*>>{
             {OutputFormat::Jpeg, "out.jpg", "jpeg"}, {OutputFormat::Png, "out.png", "png"},
             {OutputFormat::Webp, "out.webp", "webp"}}) {
        const MockupExportRequest request = export_request(dir / name, format);
        auto result = write_mockup_export(request, rendered_canvas(), clock);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->input, "/nowhere/shot.webp");
        EXPECT_EQ(result->output, (dir / name).string());
        EXPECT_EQ(result->source_format, imaging::SourceFormat::Webp);
        EXPECT_EQ(result->output_format, format);
        EXPECT_EQ(result->width, 64u);
        EXPECT_EQ(result->height, 48u);
        EXPECT_EQ(result->bytes_in, 12345u);
        EXPECT_EQ(result->bytes_out, fs::file_size(dir / name));
        const RgbaImage back = decoded(dir / name);
        if (format == OutputFormat::Jpeg) {
            // Transparent areas come out white.
            const V white = pixel_of(back, 50, 40);
            // The canvas holds 200, 200, 90 at (50, 40) under alpha 0, so an encoder that just
            // dropped alpha would leave blue near 90. The margin of 5 below 255 leaves room for
            // JPEG's loss.
            for (int c = 0; c < 3; ++c) EXPECT_GE(white[c], 250) << text;
        } else if (format == OutputFormat::Png) {
            EXPECT_EQ(pixel_of(back, 50, 40), (V{0, 0, 0, 0})) << "no colour kept under full transparency";
            // Half-transparent pixels keep their straight colour, 40 * 4 = 160 and 10 * 5 = 50;
            // scaled by alpha 128 the red would be about 80.
            EXPECT_EQ(pixel_of(back, 40, 10), (V{160, 50, 90, 128}));
            EXPECT_EQ(pixel_of(back, 5, 7), (V{20, 35, 90, 255}));
        } else {
            EXPECT_EQ(pixel_of(back, 50, 40)[3], 0) << text;
            EXPECT_EQ(pixel_of(back, 5, 7)[3], 255) << text;
        }
    }
}

TEST_F(MockupExportWrite, ATransparentBackgroundWritesAPngUnderAPngName) {
    for (OutputFormat asked : {OutputFormat::Jpeg, OutputFormat::Webp}) {
        MockupExportRequest request = export_request(dir / "mockup.jpg", asked);
        request.config.background.mode = MockupBackgroundMode::Transparent;
        auto result = write_mockup_export(request, rendered_canvas(), clock);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->output_format, OutputFormat::Png);
        EXPECT_FALSE(fs::exists(dir / "mockup.jpg"));
        // Both rounds ask for mockup.jpg and end at mockup.png without overwriting. JPEG runs
        // first and takes the name, so WebP finds it in use and gets mockup-2.png. The free name
        // is thus looked for after the extension has changed, and the order of the formats in the
        // loop matters.
        const fs::path written = asked == OutputFormat::Jpeg ? dir / "mockup.png" : dir / "mockup-2.png";
        EXPECT_EQ(result->output, written.string());
        const Bytes bytes = morvane::testing::read_file(written);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(bytes[1], 'P');
        EXPECT_EQ(bytes[2], 'N');
        EXPECT_EQ(pixel_of(decoded(written), 50, 40), (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    // Asked for PNG, or under a ".PNG" name, the path stays as given.
    MockupExportRequest png = export_request(dir / "as-given.jpg", OutputFormat::Png);
    png.config.background.mode = MockupBackgroundMode::Transparent;
    EXPECT_EQ(mockup_output_path(png), dir / "as-given.jpg");
    MockupExportRequest upper = export_request(dir / "shot.PNG", OutputFormat::Jpeg);
    upper.config.background.mode = MockupBackgroundMode::Transparent;
    EXPECT_EQ(mockup_output_path(upper), dir / "shot.PNG");
    MockupExportRequest bare = export_request(dir / "mockup", OutputFormat::Webp);
    bare.config.background.mode = MockupBackgroundMode::Transparent;
    EXPECT_EQ(mockup_output_path(bare), dir / "mockup.png");
}

TEST_F(MockupExportWrite, QualityIsLimitedToTenToAHundred) {
    for (OutputFormat format : {OutputFormat::Jpeg, OutputFormat::Webp}) {
        for (auto [asked, used] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 10}, {5, 10}, {200, 100}, {255, 100}}) {
            MockupExportRequest request = export_request(dir / "q.img", format);
            request.quality = asked;
            // Needed because the eight rounds share q.img: with free names the second would go to
            // another file, and the read below would still see the first round's bytes.
            request.overwrite = true;
            ASSERT_TRUE(write_mockup_export(request, rendered_canvas(), clock).has_value());
            MockupRenderResult reference = rendered_canvas();
            // The expected bytes come from the encoder itself at the limited quality, so for an
            // asked 5 the file must equal an encoding at 10. The profile is nullopt because
            // rendered_canvas sets none; one present on a single side would make the bytes differ.
            auto expected = encode_mockup(reference.canvas, format, used, std::nullopt);
            ASSERT_TRUE(expected.has_value());
            EXPECT_EQ(morvane::testing::read_file(dir / "q.img"), *expected) << int(asked);
        }
    }
}

TEST_F(MockupExportWrite, ASecondExportGetsTheNextFreeNameUnlessOverwriting) {
    const MockupExportRequest request = export_request(dir / "mockup.png", OutputFormat::Png);
    auto first = write_mockup_export(request, rendered_canvas(), clock);
    auto second = write_mockup_export(request, rendered_canvas(), clock);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->output, (dir / "mockup.png").string());
    EXPECT_EQ(second->output, (dir / "mockup-2.png").string());
    MockupExportRequest replacing = request;
    replacing.overwrite = true;
    auto third = write_mockup_export(replacing, rendered_canvas(), clock);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->output, (dir / "mockup.png").string());
    // mockup-3.png is the name a third export would take without overwriting, so its absence shows
    // that the existing file was replaced.
    EXPECT_FALSE(fs::exists(dir / "mockup-3.png"));
}

TEST_F(MockupExportWrite, TheRendersProfileGoesInAndNoExif) {
    // Sixteen readable bytes, not a real ICC profile: the test needs an encoder that embeds what
    // it gets without checking it.
    const Bytes profile = {'m', 'o', 'r', 'v', 'a', 'n', 'e', '-', 'i', 'c', 'c', '-', 't', 'e', 's', 't'};
    MockupRenderResult with_profile = rendered_canvas();
    with_profile.colour_profile = std::vector<uint8_t>(profile.begin(), profile.end());
    auto result = write_mockup_export(export_request(dir / "p.jpg", OutputFormat::Jpeg), std::move(with_profile), clock);
    ASSERT_TRUE(result.has_value()) << result.error();
    const Bytes bytes = morvane::testing::read_file(dir / "p.jpg");
    const auto contains = [&](std::string_view needle) {
        return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
    };
    EXPECT_TRUE(contains("ICC_PROFILE"));
    EXPECT_TRUE(contains("morvane-icc-test"));
    // The length is given because the text holds two NUL bytes; built from the bare literal, the
    // view would end after "Exif".
    EXPECT_FALSE(contains(std::string_view("Exif\0\0", 6)));
}

TEST(MockupExportGuards, AnOutputNamingAScreenshotIsRefusedBeforeAnythingIsRead) {
    TempDir dir;
    MockupManager manager;
    const std::string main = (dir / "main.png").string();
    MockupExportRequest request = export_request(main, OutputFormat::Png);
    request.input = main;
    // Permission to overwrite does not lift the guard. No screenshot exists in the folder, so a
    // job that tried to read first would fail with another error.
    for (bool overwrite : {false, true}) {
        request.overwrite = overwrite;
        EXPECT_EQ(mockup_export_job(manager, request, {}).error(), "Refusing to overwrite the original screenshot in place");
    }
    // Also with slots that do not name the request's input; "./" and a doubled slash name it still.
    MockupRenderSlot slot;
    slot.device = request.config.device;
    request.slots = std::vector<MockupRenderSlot>(3, slot);
    request.slots->at(0).input = (dir / "a.png").string();
    request.slots->at(1).input = (dir / "b.png").string();
    request.slots->at(2).input = (dir / "c.png").string();
    request.output = (dir.path() / "." / "main.png").string();
    EXPECT_EQ(mockup_export_job(manager, request, {}).error(), "Refusing to overwrite the original screenshot in place");
    // c.png belongs to the last slot, so a guard that looked at the first slot alone would miss
    // it. Slot inputs also have their own error text.
    request.output = dir.path().string() + "//c.png";
    EXPECT_EQ(mockup_export_job(manager, request, {}).error(), "Refusing to overwrite an input screenshot in place");
    // The ".png" a transparent canvas forces would land on the screenshot.
    request.output = (dir / "main.jpg").string();
    request.format = OutputFormat::Jpeg;
    request.config.background.mode = MockupBackgroundMode::Transparent;
    EXPECT_EQ(mockup_export_job(manager, request, {}).error(), "Refusing to overwrite the original screenshot in place");
    // b.webp turns into b.png, the second slot's input, so the slots too are compared with the
    // final path and not the requested one.
    request.output = (dir / "b.webp").string();
    EXPECT_EQ(mockup_export_job(manager, request, {}).error(), "Refusing to overwrite an input screenshot in place");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MockupCopyWrite, NumberedPngsInAFolderMadeWithItsParents) {
    TempDir dir;
    const fs::path folder = dir / "cache" / "mockup-clipboard";
    auto first = write_mockup_copy(folder, rendered_canvas());
    auto second = write_mockup_copy(folder, rendered_canvas());
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
    EXPECT_EQ(first->parent_path(), folder);
    const auto number = [](const fs::path& file) {
        const std::string name = file.filename().string();
        EXPECT_TRUE(name.starts_with("mockup-clip-") && name.ends_with(".png")) << name;
        // The prefix has 12 characters and ".png" has 4, hence size - 16: for mockup-clip-7.png,
        // 17 characters long, one character is taken from position 12 and gives 7.
        return std::stoull(name.substr(12, name.size() - 16));
    };
    EXPECT_EQ(number(*second), number(*first) + 1);
    EXPECT_EQ(pixel_of(decoded(*first), 50, 40), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(pixel_of(decoded(*first), 5, 7), (std::vector<uint8_t>{20, 35, 90, 255}));

    // A plain file stands where a folder is needed, so creating the parents has to fail; the
    // system's reason is passed on in the error text.
    morvane::testing::write_file(dir / "file", {'x'});
    auto refused = write_mockup_copy(dir / "file" / "sub", rendered_canvas());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "cannot create clipboard temp dir: Not a directory");
}

}  // namespace
}  // namespace morvane::mockup
