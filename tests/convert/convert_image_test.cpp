// convert_image_file: results per target format, the three coded warnings and their order, the
// background colour, what metadata survives, and the failures in the order they are checked.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/convert_image.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/container_walk.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::convert {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using testing::Bytes;
using testing::TempDir;

// Drives single conversions through real files in a temporary folder and compares the returned
// report with what was written to disk. The usual path is a fixture or generated picture, a
// request from request_for, a call to convert_image_file, then a read of the output and a pixel
// comparison through decode. A picture that cannot be decoded is recorded as a test failure here
// and comes back empty, so the caller keeps running. Each test has its own folder, but several
// reuse one output name in a loop. They must then set overwrite or remove the file, because an
// existing output otherwise moves the result to another name.
RgbaImage decode(const Bytes& bytes) {
    auto loaded = imaging::load_image_rgba(bytes, true);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? loaded->image : RgbaImage{};
}

// Leaves quality, background and overwrite at their defaults. The tests below rely on this:
// quality 90 for JPEG and WebP, white as the background, and an existing output kept rather than
// replaced.
ConvertRequest request_for(const fs::path& input, const fs::path& output, OutputFormat format) {
    ConvertRequest r;
    r.input = input.string();
    r.output = output.string();
    r.format = format;
    return r;
}

// The detail is text whatever the code: "16" for a bit depth, "3" for a page count, "#00AA00" for
// a colour.
ConversionWarning warning(ConversionWarningCode code, std::string detail) { return {code, std::move(detail)}; }

TEST(ConvertImageFile, RealPhotosToEveryFormat) {
    struct Case {
        const char* fixture;
        OutputFormat format;
        SourceFormat source;
    };
    const Case cases[] = {
        {"rocket.jpg", OutputFormat::Png, SourceFormat::Jpeg},   {"rocket.jpg", OutputFormat::Webp, SourceFormat::Jpeg},
        {"coffee.png", OutputFormat::Jpeg, SourceFormat::Png},   {"coffee.png", OutputFormat::Png, SourceFormat::Png},
        {"chelsea.png", OutputFormat::Webp, SourceFormat::Png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const Bytes source = testing::read_file(testing::fixture_path(c.fixture));
        testing::write_file(dir / c.fixture, source);
        // The "out" folder does not exist yet, so the conversion has to create it. The output name
        // has no extension, which leaves the request's format as the source of the encoding.
        auto result = convert_image_file(request_for(dir / c.fixture, dir / "out" / "converted", c.format));
        ASSERT_TRUE(result.has_value()) << result.error();
        const Bytes written = testing::read_file(dir / "out" / "converted");
        const RgbaImage original = decode(source);
        EXPECT_EQ(result->input, (dir / c.fixture).string());
        EXPECT_EQ(result->output, (dir / "out" / "converted").string());
        EXPECT_EQ(result->source_format, c.source);
        EXPECT_EQ(result->format, c.format);
        // The reported sizes are checked against the bytes on disk, both for the source and for
        // the file that was written.
        EXPECT_EQ(result->bytes_in, source.size());
        EXPECT_EQ(result->bytes_out, written.size());
        EXPECT_EQ(result->width, original.width);
        EXPECT_EQ(result->height, original.height);
        EXPECT_EQ(result->pages, 1u);
        EXPECT_EQ(result->bit_depth, 8);
        EXPECT_TRUE(result->warnings.empty());
        EXPECT_EQ(testing::read_file(dir / c.fixture), source) << "source changed";
        // PNG has to give back the source pixels under the default comparison and reports no
        // quality at all. The lossy formats get explicit, wider limits instead.
        if (c.format == OutputFormat::Png) {
            EXPECT_FALSE(result->quality.has_value());
            EXPECT_TRUE(result->lossless);
            EXPECT_TRUE(testing::images_match(original, decode(written)));
        } else {
            // No quality was asked for in the request, so this pins the default.
            EXPECT_EQ(result->quality, 90);
            EXPECT_FALSE(result->lossless);
            EXPECT_TRUE(testing::images_match(original, decode(written), {24, 0.02, 128}));
        }
    }
}

TEST(ConvertImageFile, TransparencyIsFlattenedOntoTheBackgroundForJpeg) {
    TempDir dir;
    // A translucent picture whose left quarter is fully transparent.
    RgbaImage cutout = testing::test_pattern(40, 32, true);
    // Clears the alpha byte, the fourth of each RGBA pixel, for columns 0 to 9 of 40. The pixel at
    // row 1, column 0 is number 40, so its alpha sits at byte 40 * 4 + 3 = 163. The colour bytes
    // stay as they were, so a flattening that ignored alpha would show the pattern instead of the
    // background.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 10; ++x) cutout.pixels[(size_t{y} * 40 + x) * 4 + 3] = 0;
    const fs::path logo = dir / "cutout.png";
    testing::write_file(logo, testing::make_png(cutout));
    struct Case {
        // No value and a blank string are separate inputs, and both must end as white.
        std::optional<std::string> background;
        imaging::RgbColor colour;
        std::string detail;
    };
    // A short colour doubles each digit, so "#0a0" becomes 00 AA 00, or 0, 170, 0. The second case
    // shows that surrounding blanks and a newline are trimmed, the leading # is optional and
    // letter case does not matter. The warning's detail is always the normalised form, with # and
    // six upper-case digits, not the text that was passed in.
    const Case cases[] = {
        {"#0a0", {0, 170, 0}, "#00AA00"},
        {" 12abEF\n", {0x12, 0xAB, 0xEF}, "#12ABEF"},
        {std::nullopt, {255, 255, 255}, "#FFFFFF"},
        {"  ", {255, 255, 255}, "#FFFFFF"},
        {"\xC2\xA0\t", {255, 255, 255}, "#FFFFFF"},  // no-break space counts as blank
        {"", {255, 255, 255}, "#FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background.value_or("(none)"));
        ConvertRequest request = request_for(logo, dir / "logo.jpg", OutputFormat::Jpeg);
        request.background = c.background;
        // Each case writes the same logo.jpg. Without this the second case would be saved under a
        // free name, and the read below would still see the first case's colour.
        request.overwrite = true;
        auto result = convert_image_file(request);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->warnings, (std::vector{warning(ConversionWarningCode::AlphaFlattened, c.detail)}));
        const RgbaImage back = decode(testing::read_file(dir / "logo.jpg"));
        // Row 16, column 4 is pixel 644, so its red byte is at 2576. The band ends at column 10,
        // and staying well short of it keeps colours that JPEG smears across the edge out of the
        // sample. The tolerance of 6 covers the remaining coding loss.
        const size_t inside = (size_t{16} * 40 + 4) * 4;  // well inside the transparent band
        EXPECT_NEAR(back.pixels[inside], c.colour.r, 6);
        EXPECT_NEAR(back.pixels[inside + 1], c.colour.g, 6);
        EXPECT_NEAR(back.pixels[inside + 2], c.colour.b, 6);
    }
    // Transparency survives into PNG and WebP, with no warning.
    for (const OutputFormat format : {OutputFormat::Png, OutputFormat::Webp}) {
        auto result = convert_image_file(request_for(logo, dir / "logo.keep", format));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->warnings.empty());
        // Byte 3 is the alpha of the top-left pixel, which lies in the band cleared above.
        EXPECT_EQ(decode(testing::read_file(result->output)).pixels[3], 0);
        // Frees the name for the next format, since these requests do not set overwrite.
        fs::remove(result->output);
    }
    // An opaque picture is flattened without a warning.
    testing::write_file(dir / "opaque.png", testing::make_png(testing::test_pattern(20, 10)));
    auto opaque = convert_image_file(request_for(dir / "opaque.png", dir / "opaque.jpg", OutputFormat::Jpeg));
    ASSERT_TRUE(opaque.has_value()) << opaque.error();
    // The warning depends on transparency in the picture, not on JPEG being the target.
    EXPECT_TRUE(opaque->warnings.empty());
}

TEST(ConvertImageFile, WarningsForPagesAndDepthInOrder) {
    TempDir dir;
    testing::PngFixture sixteen;
    // Makes the source 16-bit, which is what should raise the depth warning even though PNG itself
    // could hold that depth.
    sixteen.bit_depth = 16;
    testing::write_file(dir / "deep.png", testing::make_png(testing::test_pattern(30, 20, true), sixteen));
    using Kind = testing::TiffPage::Kind;
    const RgbaImage first = testing::test_pattern(30, 20, true);
    // The three pages have different sizes, so the 30x20 check below can tell that the first page
    // was the one converted.
    testing::write_file(dir / "pages.tif",
                        testing::make_tiff({testing::tiff_page_from(testing::test_pattern(30, 20), Kind::Rgb),
                                            testing::tiff_page_from(testing::test_pattern(10, 10), Kind::Rgb),
                                            testing::tiff_page_from(testing::test_pattern(12, 14), Kind::Rgb)}));
    // Meets all three conditions at once when sent to JPEG: two pages, 16 bits and an alpha
    // channel. This is the case that fixes the order of the warnings.
    testing::write_file(dir / "all.tif", testing::make_tiff({testing::tiff_page_from(first, Kind::Rgba, 16),
                                                             testing::tiff_page_from(first, Kind::Rgba, 16)}));
    struct Case {
        const char* input;
        OutputFormat format;
        std::vector<ConversionWarning> warnings;
        uint32_t pages;
        uint8_t bit_depth;
    };
    // deep.png has transparency too, but PNG keeps it, so the depth warning stands alone. In
    // pages.tif the samples are 8-bit, which leaves just the page count to report. For all.tif the
    // order is pages, depth, then flattening.
    const Case cases[] = {
        {"deep.png", OutputFormat::Png, {warning(ConversionWarningCode::BitDepth, "16")}, 1, 16},
        {"pages.tif", OutputFormat::Webp, {warning(ConversionWarningCode::MultiPage, "3")}, 3, 8},
        {"all.tif",
         OutputFormat::Jpeg,
         {warning(ConversionWarningCode::MultiPage, "2"), warning(ConversionWarningCode::BitDepth, "16"),
          warning(ConversionWarningCode::AlphaFlattened, "#FFFFFF")},
         2,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = convert_image_file(request_for(dir / c.input, dir / (std::string(c.input) + ".out"), c.format));
        ASSERT_TRUE(result.has_value()) << result.error();
        // Comparing whole vectors checks the order and rules out extra warnings, not just the
        // presence of the expected ones.
        EXPECT_EQ(result->warnings, c.warnings);
        EXPECT_EQ(result->pages, c.pages);
        // Reports the depth of the source. For deep.png this is 16 although the output is written
        // with 8.
        EXPECT_EQ(result->bit_depth, c.bit_depth);
        EXPECT_EQ(result->width, 30u) << "the first page";
        EXPECT_EQ(result->height, 20u);
        const Bytes written = testing::read_file(result->output);
        if (c.format == OutputFormat::Png) {
            // The first chunk of a PNG is IHDR, which starts with a 4-byte width and a 4-byte
            // height. Byte 8 is therefore the bit depth.
            EXPECT_EQ(testing::png_chunks(written)[0].data[8], 8) << "written with 8 bits";
        }
    }
}

TEST(ConvertImageFile, NoExifIsCarriedButTheWideGamutProfileIs) {
    TempDir dir;
    // Orientation 1 means already upright, so this block asks for no rotation and the test is
    // purely about whether the metadata is dropped.
    const Bytes exif = testing::exif_block_with_orientation(1);
    testing::PngFixture with_exif;
    with_exif.exif = exif;
    testing::write_file(dir / "exif.png", testing::make_png(testing::test_pattern(16, 16), with_exif));
    // Stored as 16x12 with orientation 6, which tells a viewer to turn it a quarter turn
    // clockwise.
    testing::write_file(dir / "turned.jpg", testing::make_jpeg_with_orientation(testing::test_pattern(16, 12), 6));
    for (const auto& [input, format] : {std::pair{"exif.png", OutputFormat::Png}, std::pair{"turned.jpg", OutputFormat::Jpeg},
                                        std::pair{"exif.png", OutputFormat::Webp}}) {
        SCOPED_TRACE(input);
        auto result = convert_image_file(request_for(dir / input, dir / "no-exif", format));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(imaging::extract_exif_upright(testing::read_file(result->output)).has_value());
        // The three rounds share one output name, so each has to clear it for the next.
        fs::remove(result->output);
    }
    // The turned JPEG comes out upright.
    auto turned = convert_image_file(request_for(dir / "turned.jpg", dir / "upright.png", OutputFormat::Png));
    ASSERT_TRUE(turned.has_value());
    // A stored 16x12 picture must come out as 12x16. Since the EXIF block is dropped, the rotation
    // has to be applied to the pixels, or the result would be shown on its side.
    EXPECT_EQ(turned->width, 12u);
    EXPECT_EQ(turned->height, 16u);

    const Bytes rocket = testing::read_file(testing::fixture_path("rocket.jpg"));
    const auto profile = imaging::extract_icc_profile(rocket, SourceFormat::Jpeg);
    // Must stop the test here. If the source had no profile, the last comparison would match two
    // empty values and prove nothing.
    ASSERT_TRUE(profile.has_value());
    auto result = convert_image_file(request_for(testing::fixture_path("rocket.jpg"), dir / "rocket.png", OutputFormat::Png));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The profile moves from a JPEG container to a PNG one and has to arrive equal to the
    // original.
    EXPECT_EQ(imaging::extract_icc_profile(testing::read_file(dir / "rocket.png"), SourceFormat::Png), profile);
}

TEST(ConvertImageFile, QualityIsClampedForJpegAndWebp) {
    TempDir dir;
    testing::write_file(dir / "in.png", testing::make_png(testing::test_pattern(20, 20)));
    // The accepted range is 10 to 100: 0 is raised to 10, 55 passes unchanged, and 255, the
    // largest value the field can hold, is lowered to 100.
    for (const auto& [asked, used] : {std::pair{0, 10}, std::pair{55, 55}, std::pair{255, 100}}) {
        for (const OutputFormat format : {OutputFormat::Jpeg, OutputFormat::Webp}) {
            ConvertRequest request = request_for(dir / "in.png", dir / "out", format);
            request.quality = uint8_t(asked);
            // Six conversions in a row write to the same path.
            request.overwrite = true;
            auto result = convert_image_file(request);
            ASSERT_TRUE(result.has_value()) << result.error();
            // The result reports the quality after clamping, not the one requested.
            EXPECT_EQ(result->quality, used);
        }
    }
}

TEST(ConvertImageFile, FailuresInTheirOrderAndNothingWritten) {
    TempDir dir;
    testing::write_file(dir / "in.png", testing::make_png(testing::test_pattern(20, 20)));
    // One pixel over the WebP limit of 16383 in width. A height of 1 keeps the picture tiny.
    testing::write_file(dir / "wide.png", testing::make_png(testing::test_pattern(16384, 1)));
    const Bytes truncated = testing::read_file(testing::fixture_path("truncated.jpg"));
    testing::write_file(dir / "truncated.jpg", truncated);
    struct Case {
        const char* name;
        fs::path input, output;
        std::optional<std::string> background;
        OutputFormat format;
        std::string error;
    };
    // Several cases carry two faults, so the message shows which check comes first. The first has
    // a bad colour as well and must still be refused for naming its source, even with the path
    // spelled through "." so that the two strings differ. The second pairs a bad colour with a
    // missing file, and the colour wins. The third shows that the colour is validated even for
    // PNG, which does not need one. The decoder case takes its expected text from the loader, so
    // that message must pass through unchanged.
    const Case cases[] = {
        {"output names the source", dir / "in.png", dir / "." / "in.png", "zz", OutputFormat::Png,
         "refusing to overwrite the source image"},
        {"bad colour before reading", dir / "missing.png", dir / "out" / "x", "zz", OutputFormat::Jpeg,
         "invalid background color: zz"},
        {"bad colour for any format", dir / "in.png", dir / "out" / "x", "#12345", OutputFormat::Png,
         "invalid background color: #12345"},
        {"missing file", dir / "missing.png", dir / "out" / "x", std::nullopt, OutputFormat::Png,
         "cannot read " + (dir / "missing.png").string() + ": No such file or directory"},
        {"decoder", dir / "truncated.jpg", dir / "out" / "x", std::nullopt, OutputFormat::Png,
         imaging::load_image_rgba(truncated, true).error()},
        {"size limit", dir / "wide.png", dir / "out" / "x", std::nullopt, OutputFormat::Webp,
         "WebP dimensions 16384x1 exceed the 16383px limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRequest request = request_for(c.input, c.output, c.format);
        request.background = c.background;
        EXPECT_EQ(convert_image_file(request).error(), c.error);
        // For the cases aimed at out/x, not even the folder may appear, so creating it has to wait
        // until the checks, the decode and the size limit are behind.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST(ConvertImageFile, ExistingOutputGetsTheNextFreeName) {
    TempDir dir;
    testing::write_file(dir / "in.png", testing::make_png(testing::test_pattern(20, 20)));
    // Three bytes that are no picture, so any change to the file would show.
    testing::write_file(dir / "in.webp", Bytes{1, 2, 3});
    auto result = convert_image_file(request_for(dir / "in.png", dir / "in.webp", OutputFormat::Webp));
    ASSERT_TRUE(result.has_value()) << result.error();
    // The number goes before the extension and starts at 2. Callers have to take the path from the
    // result, since it can differ from the one they asked for.
    EXPECT_EQ(result->output, (dir / "in-2.webp").string());
    EXPECT_EQ(testing::read_file(dir / "in.webp"), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace morvane::convert
