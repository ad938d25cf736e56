// compress_image_core on real photos and made files: the result fields per format, the
// keep-the-source rule and its metadata warning, orientation, quality clamping, target sizes,
// animated WebP kept animated, dropped pages and frames, the overwrite guard, output naming and
// the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include <webp/demux.h>

#include "compress/compress_image.hpp"
#include "compress/lossy_png.hpp"
#include "compress/target_size.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/container_walk.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::compress {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using imaging::SourceFormat;
using testing::Bytes;
using testing::TempDir;

// Warnings are compared as whole vectors, so the order counts: the kept-bytes warning first, then
// the one about metadata.
const std::vector<std::string> kKeptWarnings{std::string(compress_warnings::kKeptOriginalBytes),
                                             std::string(compress_warnings::kMetadataKept)};
const std::vector<std::string> kKeptPlain{std::string(compress_warnings::kKeptOriginalBytes)};

// Pixels as stored: a kept wide-gamut profile is not applied, so lossy differences are not
// stretched by a conversion to sRGB.
RgbaImage decode(const Bytes& bytes) {
    auto loaded = imaging::load_image_rgba(bytes, true);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    // A failed load has already been recorded, so the test goes on with an empty image rather than
    // reading a value that is not there.
    return loaded ? loaded->image : RgbaImage{};
}

imaging::ImageHeader probe(const Bytes& bytes) {
    auto header = imaging::probe_image_bytes(bytes);
    EXPECT_TRUE(header.has_value()) << header.error();
    return header.value_or(imaging::ImageHeader{});
}

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Subfolders and links are listed by name, not entered.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Anything that is neither PNG nor WebP maps to JPEG, CompressFormat::Gif included, so the answer
// is only meaningful for the three formats JPEG, PNG and WebP.
SourceFormat source_format_of(CompressFormat f) {
    return f == CompressFormat::Png ? SourceFormat::Png : f == CompressFormat::Webp ? SourceFormat::Webp : SourceFormat::Jpeg;
}

// A photo written into the scratch folder, so the test can check it is never changed.
struct Source {
    fs::path path;
    // What put() wrote, held in memory: comparing the file with it later shows whether the run
    // touched the source.
    Bytes bytes;
};
Source put(const TempDir& dir, const std::string& name, const Bytes& bytes) {
    testing::write_file(dir / name, bytes);
    return {dir / name, bytes};
}

// Fills in only the four basics; target size, metadata and overwrite keep the request's own
// defaults until a test sets them. Callers that leave out the quality get 82, the number the
// result checks below expect.
CompressRequest request_for(const Source& src, const fs::path& out, CompressFormat format, uint8_t quality = 82) {
    CompressRequest r;
    r.input = src.path.string();
    r.output = out.string();
    r.format = format;
    r.quality = quality;
    return r;
}

TEST(CompressImageCore, RealPhotosInEveryFormat) {
    struct Case {
        const char* fixture;
        CompressFormat format;
    };
    // Three of the pairs stay in the source's format (rocket.jpg to JPEG, logo.png and chelsea.png
    // to PNG). Only these can end in the lossless branch below; the others must be re-encoded.
    const Case cases[] = {
        {"rocket.jpg", CompressFormat::Jpeg},   {"rocket.jpg", CompressFormat::Png},
        {"rocket.jpg", CompressFormat::Webp},   {"logo.png", CompressFormat::Jpeg},
        {"logo.png", CompressFormat::Png},      {"logo.png", CompressFormat::Webp},
        {"astronaut.png", CompressFormat::Jpeg}, {"chelsea.png", CompressFormat::Png},
        {"coffee.png", CompressFormat::Webp},
    };
    for (const Case& c : cases) {
        const std::string ext(imaging::compress_format_name(c.format));
        SCOPED_TRACE(std::string(c.fixture) + " to " + ext);
        // A fresh folder for each case: an output left by an earlier case would make this one take
        // another name.
        TempDir dir;
        const Source src = put(dir, c.fixture, testing::read_file(testing::fixture_path(c.fixture)));
        // The folder out does not exist yet, so a successful run also has to create it.
        const fs::path out = dir / ("out/small." + ext);
        auto result = compress_image_core(request_for(src, out, c.format));
        ASSERT_TRUE(result.has_value()) << result.error();
        const Bytes written = testing::read_file(out);
        const auto source_header = probe(src.bytes);

        EXPECT_EQ(result->input, src.path.string());
        EXPECT_EQ(result->output, out.string());
        EXPECT_EQ(result->format, c.format);
        EXPECT_EQ(result->bytes_in, src.bytes.size());
        EXPECT_EQ(result->bytes_out, written.size());
        EXPECT_EQ(result->width, source_header.width);
        EXPECT_EQ(result->height, source_header.height);
        EXPECT_EQ(testing::read_file(src.path), src.bytes) << "source changed";

        // Whether a same-format source is kept depends on how small the encoder gets it, so the
        // test accepts either outcome and holds each to its own rules. `lossless` here means that
        // the source bytes were copied.
        if (result->lossless) {
            // Only a source already in this format may be kept, and then byte for byte. Of these
            // photos logo.png alone carries no metadata (rocket.jpg has an ICC profile, chelsea.png
            // a profile and XMP, astronaut.png a profile).
            EXPECT_EQ(source_header.format, source_format_of(c.format));
            EXPECT_EQ(written, src.bytes);
            EXPECT_FALSE(result->quality.has_value());
            EXPECT_FALSE(result->palette_size.has_value());
            EXPECT_EQ(result->warnings, std::string(c.fixture) == "logo.png" ? kKeptPlain : kKeptWarnings);
            continue;
        }
        EXPECT_EQ(result->quality, 82);
        EXPECT_TRUE(result->warnings.empty());
        const auto header = probe(written);
        EXPECT_EQ(header.format, source_format_of(c.format));
        EXPECT_EQ(header.width, source_header.width);
        EXPECT_EQ(header.height, source_header.height);
        if (c.format == CompressFormat::Png) {
            const auto chunks = testing::png_chunks(written);
            ASSERT_FALSE(chunks.empty());
            // The first chunk is IHDR: four bytes of width, four of height, the bit depth at index
            // 8 and the colour type at index 9, where 3 means a palette.
            EXPECT_EQ(chunks[0].data[9], 3) << "always indexed";
            const auto plte = std::find_if(chunks.begin(), chunks.end(), [](const auto& ch) { return ch.type == "PLTE"; });
            ASSERT_NE(plte, chunks.end());
            // A palette entry is three bytes, so a PLTE chunk of 768 bytes stands for 256 colours.
            EXPECT_EQ(result->palette_size, plte->data.size() / 3);
        } else {
            EXPECT_FALSE(result->palette_size.has_value());
        }
        // Lossy, but the same picture; JPEG is compared with the source flattened onto white.
        RgbaImage expected = decode(src.bytes);
        if (c.format == CompressFormat::Jpeg) {
            const auto flat = imaging::flatten_onto_white(expected);
            // The flattened image has three bytes a pixel and the expected one four, so i and j
            // advance at different rates: the third pixel starts at 8 in one and at 6 in the
            // other. Alpha is set to 255 because JPEG stores none and decodes as opaque.
            for (size_t i = 0, j = 0; i < expected.pixels.size(); i += 4, j += 3) {
                std::copy_n(&flat.pixels[j], 3, &expected.pixels[i]);
                expected.pixels[i + 3] = 255;
            }
        }
        EXPECT_TRUE(testing::images_match(expected, decode(written), {40, 0.03, 160}));
    }
}

TEST(CompressImageCore, KeepsTheWideGamutProfile) {
    // rocket.jpg carries an Adobe RGB profile: every output format embeds it unchanged.
    const Bytes rocket = testing::read_file(testing::fixture_path("rocket.jpg"));
    const auto profile = imaging::extract_icc_profile(rocket, SourceFormat::Jpeg);
    // Two missing profiles would compare equal at the end of the loop, so the source's has to be
    // there.
    ASSERT_TRUE(profile.has_value());
    for (const CompressFormat format : {CompressFormat::Jpeg, CompressFormat::Png, CompressFormat::Webp}) {
        SCOPED_TRACE(imaging::compress_format_name(format));
        TempDir dir;
        const Source src = put(dir, "rocket.jpg", rocket);
        // Quality 60 makes the JPEG output smaller than the source, so it is re-encoded. The
        // output name has no extension: the format comes from the request alone.
        auto result = compress_image_core(request_for(src, dir / "out", format, 60));
        ASSERT_TRUE(result.has_value()) << result.error();
        // A kept copy would carry the profile without any embedding, and the comparison below
        // would prove nothing.
        ASSERT_FALSE(result->lossless);
        EXPECT_EQ(imaging::extract_icc_profile(testing::read_file(dir / "out"), source_format_of(format)), profile);
    }
}

TEST(CompressImageCore, KeepsATightSourceInItsOwnFormatOnly) {
    const RgbaImage coffee = decode(testing::read_file(testing::fixture_path("coffee.png")));
    // Sources stored at low quality: asking for 90 or 100 afterwards gives a larger file than the
    // source, which is the condition for keeping it.
    testing::JpegFixture at_30;
    at_30.quality = 30;
    const Bytes tight_jpeg = testing::make_jpeg(coffee, at_30);
    const Bytes tight_webp = imaging::encode_webp(coffee, 20).value();
    // Stripes as 1-bit grey: as small as our 1-bit palette PNG, which adds sRGB and PLTE chunks.
    RgbaImage stripes{64, 64, std::vector<uint8_t>(RgbaImage::byte_size(64, 64), 255)};
    // i / 4 is the pixel number, % 64 its column and / 8 its stripe; even stripes turn black.
    // Pixel 70 is column 6 of the second row, stripe 0, so black; column 8 starts a white stripe.
    // Only three bytes are filled, leaving alpha at 255.
    for (size_t i = 0; i < stripes.pixels.size(); i += 4)
        if ((i / 4) % 64 / 8 % 2 == 0) std::fill_n(&stripes.pixels[i], 3, uint8_t{0});
    testing::PngFixture grey_1bit;
    // Colour type 0 is greyscale; at one bit a pixel a row of 64 takes eight bytes plus its filter
    // byte.
    grey_1bit.color_type = 0;
    grey_1bit.bit_depth = 1;
    const Bytes two_colour_png = testing::make_png(stripes, grey_1bit);
    struct Case {
        const char* name;
        // Refers to the byte strings above, which are built once and must outlive the table.
        const Bytes& source;
        CompressFormat format;
        uint8_t quality;
        bool kept;
    };
    // The same tight JPEG is kept for JPEG and rewritten for WebP: a larger output is no reason to
    // keep the source when the format changes.
    const Case cases[] = {
        {"jpeg to jpeg", tight_jpeg, CompressFormat::Jpeg, 90, true},
        {"png to png", two_colour_png, CompressFormat::Png, 82, true},
        {"jpeg to webp: written even if larger", tight_jpeg, CompressFormat::Webp, 90, false},
        {"webp to webp", tight_webp, CompressFormat::Webp, 100, true},
        {"png to jpeg", two_colour_png, CompressFormat::Jpeg, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking for metadata must not alter the choice when the source has none to keep.
        for (const bool keep_metadata : {false, true}) {
            TempDir dir;
            // The neutral extension shows that the source's format is read from its bytes.
            const Source src = put(dir, "source.img", c.source);
            CompressRequest request = request_for(src, dir / "out.img", c.format, c.quality);
            request.keep_metadata = keep_metadata;
            auto result = compress_image_core(request);
            ASSERT_TRUE(result.has_value()) << result.error();
            const Bytes written = testing::read_file(dir / "out.img");
            EXPECT_EQ(result->lossless, c.kept);
            if (c.kept) {
                EXPECT_EQ(written, c.source);
                EXPECT_FALSE(result->quality.has_value());
                EXPECT_FALSE(result->palette_size.has_value());
                // These sources carry no metadata, so the copy has none to warn about.
                EXPECT_EQ(result->warnings, kKeptPlain);
            } else {
                EXPECT_NE(written, c.source);
                EXPECT_EQ(result->quality, c.quality);
                EXPECT_TRUE(result->warnings.empty());
            }
        }
    }
}

TEST(CompressImageCore, MetadataWarningOnlyWhenTheKeptBytesCarrySome) {
    // Tight sources that are kept at quality 100, each with one piece of metadata or none. (A PNG
    // with metadata is never as small as its palette re-encode without it; the container walks are
    // checked piece by piece in the imaging tests.)
    const RgbaImage coffee = decode(testing::read_file(testing::fixture_path("coffee.png")));
    const Bytes exif = testing::exif_block_with_orientation(1);
    // An EXIF marker segment begins with the letters Exif and two zero bytes before the TIFF data,
    // so the block cannot go in bare.
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    const auto adobe_rgb =
        imaging::extract_icc_profile(testing::read_file(testing::fixture_path("rocket.jpg")), SourceFormat::Jpeg);
    ASSERT_TRUE(adobe_rgb.has_value());
    // An ICC segment begins with a zero-terminated ICC_PROFILE, then the chunk number and the
    // chunk count. One of one means that the entire profile has to fit in this segment, whose
    // 16-bit length leaves 65519 bytes for it.
    Bytes app2{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    app2.insert(app2.end(), adobe_rgb->begin(), adobe_rgb->end());
    testing::JpegFixture at_30;
    at_30.quality = 30;
    struct Case {
        const char* name;
        Bytes source;
        CompressFormat format;
        bool warned;
    };
    // 0xE1 is the APP1 marker, which carries EXIF, and 0xE2 is APP2, which carries the ICC
    // profile. The WebP encoder is given the EXIF block itself, without the Exif prefix.
    const Case cases[] = {
        {"jpeg without metadata", testing::make_jpeg(coffee, at_30), CompressFormat::Jpeg, false},
        {"jpeg with EXIF", testing::make_jpeg(coffee, {.quality = 30, .markers = {{0xE1, app1}}}),
         CompressFormat::Jpeg, true},
        {"jpeg with an ICC profile", testing::make_jpeg(coffee, {.quality = 30, .markers = {{0xE2, app2}}}),
         CompressFormat::Jpeg, true},
        {"webp without metadata", imaging::encode_webp(coffee, 20).value(), CompressFormat::Webp, false},
        {"webp with EXIF", imaging::encode_webp(coffee, 20, {}, exif).value(), CompressFormat::Webp, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Source src = put(dir, "source.img", c.source);
        auto result = compress_image_core(request_for(src, dir / "out.img", c.format, 100));
        ASSERT_TRUE(result.has_value()) << result.error();
        // The metadata warning belongs to kept bytes; a re-encoded output would make the
        // comparison below about something else.
        ASSERT_TRUE(result->lossless) << "the case needs a kept source";
        EXPECT_EQ(result->warnings, c.warned ? kKeptWarnings : kKeptPlain);
    }
}

TEST(CompressImageCore, TurnedJpegIsNeverKeptAndComesOutUpright) {
    // Tight enough that an upright copy would be kept; orientation 6 stores the picture on its side.
    const RgbaImage stored = testing::test_pattern(120, 80);
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    const Bytes exif = testing::exif_block_with_orientation(6);
    app1.insert(app1.end(), exif.begin(), exif.end());
    const Bytes turned = testing::make_jpeg(stored, {.quality = 20, .markers = {{0xE1, app1}}});
    testing::JpegFixture at_20;
    at_20.quality = 20;
    const Bytes upright = testing::make_jpeg(stored, at_20);
    for (const bool keep_metadata : {false, true}) {
        SCOPED_TRACE(keep_metadata ? "keepMetadata" : "no metadata");
        TempDir dir;
        const Source src = put(dir, "turned.jpg", turned);
        // A source stored at quality 20 and a request for 95 give a larger output, the situation
        // in which an upright source would be kept.
        CompressRequest request = request_for(src, dir / "out.jpg", CompressFormat::Jpeg, 95);
        request.keep_metadata = keep_metadata;
        auto result = compress_image_core(request);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(result->lossless);
        EXPECT_EQ(result->quality, 95);
        EXPECT_GT(result->bytes_out, turned.size()) << "larger, and written all the same";
        // Orientation 6 turns the picture a quarter, so the stored 120x80 becomes 80x120.
        EXPECT_EQ(result->width, 80u);
        EXPECT_EQ(result->height, 120u);
        const Bytes written = testing::read_file(dir / "out.jpg");
        const auto header = probe(written);
        // stored_width is the width before any orientation is applied. Together with orientation 1
        // below it shows that the pixels themselves were turned.
        EXPECT_EQ(header.stored_width, 80u) << "pixels stored upright";
        EXPECT_EQ(header.orientation, 1);
        // With keepMetadata the EXIF block comes along, its orientation reset.
        EXPECT_EQ(imaging::extract_exif_upright(written).has_value(), keep_metadata);
    }
    // The same file without the orientation tag is kept.
    TempDir dir;
    // The control: same pixels, quality and request, only the tag is gone. If this one were
    // re-encoded too, the loop above would not show that orientation is what prevents keeping.
    const Source src = put(dir, "upright.jpg", upright);
    auto result = compress_image_core(request_for(src, dir / "out.jpg", CompressFormat::Jpeg, 95));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->lossless);
}

TEST(CompressImageCore, MetadataOnlyWithKeepMetadata) {
    const Bytes exif = testing::exif_block_with_orientation(1);
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    // Stored at 98 and compressed at 50, the JPEG output is smaller, so the source is not kept. A
    // kept copy would bring its EXIF along even without keep_metadata.
    const Bytes source = testing::make_jpeg(testing::test_pattern(64, 48), {.quality = 98, .markers = {{0xE1, app1}}});
    for (const CompressFormat format : {CompressFormat::Jpeg, CompressFormat::Png, CompressFormat::Webp}) {
        for (const bool keep_metadata : {false, true}) {
            SCOPED_TRACE(std::string(imaging::compress_format_name(format)) + (keep_metadata ? " keep" : " drop"));
            TempDir dir;
            const Source src = put(dir, "in.jpg", source);
            CompressRequest request = request_for(src, dir / "out", format, 50);
            request.keep_metadata = keep_metadata;
            auto result = compress_image_core(request);
            ASSERT_TRUE(result.has_value()) << result.error();
            ASSERT_FALSE(result->lossless);
            const auto carried = imaging::extract_exif_upright(testing::read_file(dir / "out"));
            if (keep_metadata) {
                // The block already has orientation 1, so resetting leaves it byte for byte as it
                // was. All three containers must give back the bare block, without JPEG's Exif
                // prefix.
                EXPECT_EQ(carried, exif);
            } else {
                EXPECT_FALSE(carried.has_value());
            }
        }
    }
}

TEST(CompressImageCore, QualityIsClamped) {
    // Asked and used quality. The values lie on both sides of each limit: 9 and 10 both give 10,
    // 100 and 101 both give 100, and 255 is the largest an 8-bit quality can be.
    const std::pair<int, int> cases[] = {{0, 10}, {9, 10}, {10, 10}, {100, 100}, {101, 100}, {255, 100}};
    // A PNG source can never be kept as JPEG or WebP, so the result has to report a quality.
    const Bytes source = testing::make_png(testing::test_pattern(40, 30));
    for (const auto& [asked, used] : cases) {
        for (const CompressFormat format : {CompressFormat::Jpeg, CompressFormat::Webp}) {
            SCOPED_TRACE(std::to_string(asked) + " " + std::string(imaging::compress_format_name(format)));
            TempDir dir;
            const Source src = put(dir, "in.png", source);
            auto result = compress_image_core(request_for(src, dir / "out", format, uint8_t(asked)));
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->quality, used);
        }
    }
    // Lossy PNG: 255 behaves as 100 (up to 256 colours, full dithering), 0 as 10.
    TempDir dir;
    const Source src = put(dir, "in.png", testing::read_file(testing::fixture_path("chelsea.png")));
    for (const auto& [asked, used] : {std::pair{0, 10}, std::pair{255, 100}}) {
        // Both rounds share the folder, so the asked quality goes into the name to keep the
        // outputs apart.
        auto result = compress_image_core(request_for(src, dir / ("out" + std::to_string(asked) + ".png"),
                                                      CompressFormat::Png, uint8_t(asked)));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->quality, used);
        // Reporting the clamped number is not enough: the bytes must match those the quantizer
        // gives at that quality. This rests on the quantizer giving the same result for the same
        // pixels on each run.
        const auto same = quantize_png(decode(src.bytes), uint8_t(used));
        EXPECT_EQ(testing::read_file(result->output), same->bytes);
    }
}

TEST(CompressImageCore, TargetSizes) {
    const Bytes astronaut = testing::read_file(testing::fixture_path("astronaut.png"));
    const Bytes chelsea = testing::read_file(testing::fixture_path("chelsea.png"));
    struct Case {
        const char* name;
        const Bytes& source;
        CompressFormat format;
        uint64_t budget;
    };
    // Budgets small enough to be out of reach at full quality and large enough for quality 10; the
    // checks below need an answer strictly between the limits.
    const Case cases[] = {
        {"jpeg, 20 KB", astronaut, CompressFormat::Jpeg, 20'000},
        {"webp, 12 KB", astronaut, CompressFormat::Webp, 12'000},
        {"png, 60 KB", chelsea, CompressFormat::Png, 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Source src = put(dir, "in.png", c.source);
        CompressRequest request = request_for(src, dir / "out", c.format, 82);
        request.target_bytes = c.budget;
        auto result = compress_image_core(request);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_LE(result->bytes_out, c.budget);
        ASSERT_TRUE(result->quality.has_value());
        EXPECT_GT(*result->quality, 10);
        // At 100 the step above would be clamped back to 100 and give the same file, so the test
        // of the next step would have no meaning.
        EXPECT_LT(*result->quality, 100);
        EXPECT_TRUE(result->warnings.empty());
        EXPECT_EQ(result->palette_size.has_value(), c.format == CompressFormat::Png);
        // One more quality step would not have fitted (sizes grow with the quality here).
        CompressRequest above = request_for(src, dir / "above", c.format, uint8_t(*result->quality + 1));
        // A run without a target, one quality higher: if the search settled on 70, the file at 71
        // has to exceed the budget. This shows that the best fitting quality was found, not merely
        // one that fits.
        auto larger = compress_image_core(above);
        ASSERT_TRUE(larger.has_value()) << larger.error();
        EXPECT_GT(larger->bytes_out, c.budget);
    }
}

TEST(CompressImageCore, UnreachableTargetWritesTheSmallestOutput) {
    TempDir dir;
    const Source src = put(dir, "in.jpg", testing::read_file(testing::fixture_path("rocket.jpg")));
    CompressRequest request = request_for(src, dir / "out.jpg", CompressFormat::Jpeg);
    // Zero is a real budget that no file can meet, not a way to say that there is none. The search
    // then falls back to the lowest quality, 10, and still writes.
    request.target_bytes = 0;
    auto result = compress_image_core(request);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->quality, 10);
    EXPECT_FALSE(result->lossless);
    // The warning must name the size of the file that was written, so it is built from the result.
    EXPECT_EQ(result->warnings, std::vector<std::string>{"target size is not reachable: smallest output is " +
                                                         std::to_string(result->bytes_out) + " bytes at quality 10"});
}

// Four crops of a real photo, distinct enough that no frame can stand for another, with uneven
// durations; the source is lossless, so a lossy re-encode is clearly smaller.
testing::AnimatedWebpFixture photo_animation() {
    const RgbaImage coffee = decode(testing::read_file(testing::fixture_path("coffee.png")));
    testing::AnimatedWebpFixture animation;
    // Differs from WebP's 0 for endless, so a loop count lost on the way shows up.
    animation.loop_count = 3;
    const int durations[] = {80, 120, 200, 40};
    for (int k = 0; k < 4; ++k) {
        RgbaImage crop{96, 64, std::vector<uint8_t>(RgbaImage::byte_size(96, 64))};
        // Each frame starts 110 pixels further right and 60 further down. Frame 3 begins at (330,
        // 180) and ends at (426, 244), so the photo has to be at least 426 by 244.
        for (uint32_t y = 0; y < 64; ++y)
            std::copy_n(&coffee.pixels[((y + 60u * k) * coffee.width + 110u * k) * 4], 96 * 4,
                        &crop.pixels[y * 96 * 4]);
        animation.frames.push_back({std::move(crop), durations[k]});
    }
    return animation;
}

// Frame count, timing and loop count as in `expected`, each frame close to its source frame.
void expect_same_animation(const testing::AnimatedWebpFixture& expected, const Bytes& written) {
    const testing::AnimatedWebpFixture got = testing::read_animated_webp(written);
    EXPECT_EQ(got.loop_count, expected.loop_count);
    // This only leaves the helper, not the calling test, but it keeps the loop from indexing
    // frames that are not there.
    ASSERT_EQ(got.frames.size(), expected.frames.size());
    for (size_t i = 0; i < got.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got.frames[i].duration_ms, expected.frames[i].duration_ms);
        EXPECT_TRUE(testing::images_match(expected.frames[i].image, got.frames[i].image, {40, 0.03, 160}));
    }
    EXPECT_EQ(probe(written).pages, expected.frames.size());
}

TEST(CompressImageCore, AnimatedWebpToWebpStaysAnimated) {
    const testing::AnimatedWebpFixture animation = photo_animation();
    for (const uint16_t orientation : {uint16_t{1}, uint16_t{6}}) {
        // Copied anew for each orientation; the frames stay as stored and only the EXIF block
        // differs.
        testing::AnimatedWebpFixture source = animation;
        source.exif = testing::exif_block_with_orientation(orientation);
        const Bytes file = testing::make_animated_webp(source);
        // What the output must show: every frame turned upright like a still.
        testing::AnimatedWebpFixture upright = animation;
        for (auto& frame : upright.frames) frame.image = imaging::apply_exif_orientation(frame.image, orientation);
        for (const bool keep_metadata : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (keep_metadata ? ", keepMetadata" : ""));
            TempDir dir;
            const Source src = put(dir, "anim.webp", file);
            CompressRequest request = request_for(src, dir / "out.webp", CompressFormat::Webp, 82);
            request.keep_metadata = keep_metadata;
            auto result = compress_image_core(request);
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_FALSE(result->lossless);
            EXPECT_EQ(result->quality, 82);
            EXPECT_TRUE(result->warnings.empty());
            EXPECT_EQ(result->width, orientation == 6 ? 64u : 96u);
            EXPECT_EQ(result->height, orientation == 6 ? 96u : 64u);
            EXPECT_LT(result->bytes_out, result->bytes_in);
            const Bytes written = testing::read_file(dir / "out.webp");
            EXPECT_EQ(result->bytes_out, written.size());
            expect_same_animation(upright, written);
            // The EXIF block only when asked for, its orientation reset: the frames are upright.
            const auto carried = imaging::extract_exif_upright(written);
            if (keep_metadata) {
                EXPECT_EQ(carried, testing::exif_block_with_orientation(1));
            } else {
                EXPECT_FALSE(carried.has_value());
            }
            EXPECT_EQ(testing::read_file(src.path), file) << "source changed";
        }
    }
}

TEST(CompressImageCore, AnimatedWebpTargetSizeSearchesTheQuality) {
    const testing::AnimatedWebpFixture animation = photo_animation();
    TempDir dir;
    const Source src = put(dir, "anim.webp", testing::make_animated_webp(animation));
    // The size of a real quality 50 run serves as the budget below, so the target is known to be
    // reachable without a number tied to one encoder.
    auto at_50 = compress_image_core(request_for(src, dir / "q50.webp", CompressFormat::Webp, 50));
    ASSERT_TRUE(at_50.has_value()) << at_50.error();

    // A budget that quality 50 meets: the search finds at least that quality, still animated.
    CompressRequest request = request_for(src, dir / "fit.webp", CompressFormat::Webp, 82);
    request.target_bytes = at_50->bytes_out;
    auto fit = compress_image_core(request);
    ASSERT_TRUE(fit.has_value()) << fit.error();
    EXPECT_LE(fit->bytes_out, at_50->bytes_out);
    ASSERT_TRUE(fit->quality.has_value());
    EXPECT_GE(*fit->quality, 50);
    EXPECT_LT(*fit->quality, 100);
    EXPECT_TRUE(fit->warnings.empty());
    expect_same_animation(animation, testing::read_file(dir / "fit.webp"));

    // Out of reach: the quality-10 animation, with the stills' warning.
    request.output = (dir / "tiny.webp").string();
    request.target_bytes = 0;
    auto tiny = compress_image_core(request);
    ASSERT_TRUE(tiny.has_value()) << tiny.error();
    EXPECT_EQ(tiny->quality, 10);
    EXPECT_EQ(tiny->warnings, std::vector<std::string>{"target size is not reachable: smallest output is " +
                                                       std::to_string(tiny->bytes_out) + " bytes at quality 10"});
    EXPECT_EQ(testing::read_animated_webp(testing::read_file(dir / "tiny.webp")).frames.size(), 4u);
}

TEST(CompressImageCore, TightAnimatedWebpIsKeptWhole) {
    testing::AnimatedWebpFixture animation = photo_animation();
    // Lossy source frames and a request for quality 100: the re-encode is no smaller, so the file
    // is kept with all its frames.
    animation.lossless = false;
    for (const bool with_exif : {false, true}) {
        SCOPED_TRACE(with_exif ? "with EXIF" : "no metadata");
        // The block is added in the second round and never taken off, so the round without
        // metadata has to come first.
        if (with_exif) animation.exif = testing::exif_block_with_orientation(1);
        TempDir dir;
        const Source src = put(dir, "anim.webp", testing::make_animated_webp(animation));
        auto result = compress_image_core(request_for(src, dir / "out.webp", CompressFormat::Webp, 100));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->lossless);
        EXPECT_FALSE(result->quality.has_value());
        EXPECT_EQ(result->warnings, with_exif ? kKeptWarnings : kKeptPlain);
        EXPECT_EQ(testing::read_file(dir / "out.webp"), src.bytes);
    }
}

// How an animation stores its frames: each frame's rectangle and how it is drawn.
struct StoredFrame {
    int x, y, width, height, duration_ms;
    WebPMuxAnimDispose dispose;
    WebPMuxAnimBlend blend;
    // Compares all seven fields, so a frame that moved, changed size or is drawn another way
    // counts as different.
    bool operator==(const StoredFrame&) const = default;
};
// Reads the frames as the file stores them, without drawing them onto the canvas; a decoded
// animation would hide how each was stored. Bytes the demuxer refuses give an empty list.
std::vector<StoredFrame> stored_frames(const Bytes& webp) {
    // Only a view: the demuxer works on these bytes directly, so `webp` has to outlive it.
    const WebPData data{webp.data(), webp.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    std::vector<StoredFrame> frames;
    WebPIterator it;
    // Frame numbers start at 1, as 0 asks the demuxer for the last frame. A successful call
    // already delivers a frame, hence the do-while, and its iterator has to be released.
    if (demuxer && WebPDemuxGetFrame(demuxer.get(), 1, &it)) {
        do {
            frames.push_back({it.x_offset, it.y_offset, it.width, it.height, it.duration, it.dispose_method, it.blend_method});
        } while (WebPDemuxNextFrame(&it));
        WebPDemuxReleaseIterator(&it);
    }
    return frames;
}
void PrintTo(const StoredFrame& f, std::ostream* os) {
    *os << f.width << "x" << f.height << " at (" << f.x << ", " << f.y << ") for " << f.duration_ms << " ms"
        << (f.dispose == WEBP_MUX_DISPOSE_BACKGROUND ? ", disposed" : "") << (f.blend == WEBP_MUX_BLEND ? ", blended" : "");
}

// A crop of the photo; `alpha` (x, y) gives each pixel's alpha.
RgbaImage photo_crop(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t (*alpha)(uint32_t, uint32_t)) {
    // Decoded on the first call and reused, as several crops are cut from the same photo.
    static const RgbaImage coffee = decode(testing::read_file(testing::fixture_path("coffee.png")));
    RgbaImage crop{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The four bytes copied include the photo's alpha, which the next line replaces, so
            // the order matters. Callers keep x0 + w and y0 + h within the photo.
            std::copy_n(&coffee.pixels[((y0 + y) * coffee.width + x0 + x) * 4], 4, &crop.pixels[(y * w + x) * 4]);
            crop.pixels[(y * w + x) * 4 + 3] = alpha(x, y);
        }
    return crop;
}

// Frames stored as rectangles of the canvas, as animation writers store what changed: a full
// first frame, then smaller ones drawn in every way WebP knows (blended or not, disposed or not),
// some partly transparent.
std::vector<testing::AnimationSubFrame> rectangle_frames() {
    const auto opaque = [](uint32_t, uint32_t) -> uint8_t { return 255; };
    // Columns 0 to 9 are fully transparent, 10 to 19 half transparent and the rest opaque, so it
    // matters whether the frame is blended with what lies below it.
    const auto holes = [](uint32_t x, uint32_t) -> uint8_t { return x < 10 ? 0 : x < 20 ? 128 : 255; };
    const auto faint = [](uint32_t x, uint32_t y) -> uint8_t { return uint8_t(60 + (x + y) * 6); };
    // After the picture come its x and y offset, the duration and two drawing flags, which go
    // through all four combinations in the last four frames. The offsets are even, since WebP
    // stores them halved, and each rectangle stays within the 96x64 canvas: the last ends at 40 +
    // 24 = 64.
    return {
        {photo_crop(0, 0, 96, 64, opaque), 0, 0, 80, false, true},
        {photo_crop(200, 100, 30, 20, opaque), 10, 8, 120, false, true},
        {photo_crop(300, 200, 40, 24, holes), 50, 30, 60, true, true},
        {photo_crop(100, 300, 20, 16, faint), 70, 4, 90, false, false},
        {photo_crop(400, 50, 24, 24, opaque), 0, 40, 40, true, false},
    };
}

// A source that stores its frames as rectangles keeps them: each is re-encoded at its own size
// and drawn as before, so no frame costs the whole canvas. A turned source is composed and turned
// as a whole, like a still.
TEST(CompressImageCore, AnimatedWebpStoredAsRectanglesKeepsItsRectangles) {
    const auto frames = rectangle_frames();
    for (const uint16_t orientation : {uint16_t{1}, uint16_t{6}}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const Bytes file = testing::make_animated_webp_of_rectangles(96, 64, frames, 2,
                                                                     testing::exif_block_with_orientation(orientation));
        TempDir dir;
        const Source src = put(dir, "anim.webp", file);
        auto result = compress_image_core(request_for(src, dir / "out.webp", CompressFormat::Webp, 82));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->quality, 82);
        EXPECT_LT(result->bytes_out, result->bytes_in);
        const Bytes written = testing::read_file(dir / "out.webp");
        // Turning a frame also changes its rectangle, so only the unturned file can be compared
        // entry by entry.
        if (orientation == 1) {
            EXPECT_EQ(stored_frames(written), stored_frames(file));
        }

        // The source is decoded the same way as the output, so the comparison is between frames as
        // shown and not between stored rectangles.
        const testing::AnimatedWebpFixture shown = testing::read_animated_webp(file);
        const testing::AnimatedWebpFixture got = testing::read_animated_webp(written);
        EXPECT_EQ(got.loop_count, 2u);
        ASSERT_EQ(got.frames.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(got.frames[i].duration_ms, frames[i].duration_ms);
            EXPECT_TRUE(testing::images_match(imaging::apply_exif_orientation(shown.frames[i].image, orientation),
                                              got.frames[i].image, {40, 0.03, 160}));
        }
        EXPECT_EQ(testing::read_file(src.path), file) << "source changed";
    }
}

// As the GIF tool: past 2000 frames nothing is decoded and nothing written, whatever is asked.
TEST(CompressImageCore, AnimatedWebpOverTheFrameLimitIsRefused) {
    const auto frames_of = [](int count) {
        std::vector<testing::AnimationSubFrame> frames;
        // The first two bytes of a pixel hold the low and high byte of i, so no two frames have
        // the same colour. The positions walk an 8 by 8 grid in even steps: frame 9 lands at (2,
        // 2), and the largest offset, 14, still fits the 16x16 canvas.
        for (int i = 0; i < count; ++i)
            frames.push_back({RgbaImage{1, 1, {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7), 255}}, uint32_t(i % 8 * 2),
                              uint32_t(i / 8 % 8 * 2), 20, false, true});
        return frames;
    };
    TempDir dir;
    const Source over = put(dir, "over.webp", testing::make_animated_webp_of_rectangles(16, 16, frames_of(2001)));
    // The limit must hold for a plain quality as well as for a size search.
    for (const bool to_target : {false, true}) {
        CompressRequest request = request_for(over, dir / "out.webp", CompressFormat::Webp);
        if (to_target) request.target_bytes = 1000;
        auto result = compress_image_core(request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "animated WebP exceeds the 2000-frame safety limit");
        EXPECT_FALSE(fs::exists(dir / "out.webp"));
    }
    // Exactly 2000 is still allowed, and all of them must come out as separate frames.
    const Source at_limit = put(dir, "limit.webp", testing::make_animated_webp_of_rectangles(16, 16, frames_of(2000)));
    auto result = compress_image_core(request_for(at_limit, dir / "limit-out.webp", CompressFormat::Webp));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(stored_frames(testing::read_file(dir / "limit-out.webp")).size(), 2000u);
}

TEST(CompressImageCore, DroppedPagesAndFramesAreReported) {
    const testing::AnimatedWebpFixture animation = photo_animation();
    const Bytes animated = testing::make_animated_webp(animation);
    std::vector<testing::TiffPage> pages;
    for (const auto& frame : animation.frames)
        pages.push_back(testing::tiff_page_from(frame.image, testing::TiffPage::Kind::Rgb));
    // The pages are made from the animation's first frames, so frame 0 is the expected picture for
    // the TIFF and WebP cases alike.
    const Bytes three_pages = testing::make_tiff({pages[0], pages[1], pages[2]});
    const Bytes one_page = testing::make_tiff({pages[0]});
    const std::string three = "source has 3 pages or frames; only the first was compressed, the rest were dropped";
    const std::string four = "source has 4 pages or frames; only the first was compressed, the rest were dropped";
    struct Case {
        const char* name;
        const Bytes& source;
        CompressFormat format;
        std::vector<std::string> warnings;
    };
    // Animated WebP to WebP is absent because it stays animated and drops nothing. The list ends
    // with a single-page TIFF, which must give no warning.
    const Case cases[] = {
        {"3-page TIFF to jpeg", three_pages, CompressFormat::Jpeg, {three}},
        {"3-page TIFF to png", three_pages, CompressFormat::Png, {three}},
        {"3-page TIFF to webp", three_pages, CompressFormat::Webp, {three}},
        {"animated WebP to jpeg", animated, CompressFormat::Jpeg, {four}},
        {"animated WebP to png", animated, CompressFormat::Png, {four}},
        {"1-page TIFF to jpeg", one_page, CompressFormat::Jpeg, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Source src = put(dir, "source.img", c.source);
        auto result = compress_image_core(request_for(src, dir / "out.img", c.format));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->warnings, c.warnings);
        // The one picture written is the first page or frame.
        const Bytes written = testing::read_file(dir / "out.img");
        EXPECT_EQ(probe(written).pages, 1u);
        EXPECT_TRUE(testing::images_match(animation.frames[0].image, decode(written), {40, 0.03, 160}));
    }
    // The page warning arises at decoding, before the target search's.
    TempDir dir;
    const Source src = put(dir, "pages.tif", three_pages);
    CompressRequest request = request_for(src, dir / "out.jpg", CompressFormat::Jpeg);
    request.target_bytes = 0;
    auto result = compress_image_core(request);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->warnings, (std::vector<std::string>{three, target_unreachable_warning(result->bytes_out)}));
}

TEST(CompressImageCore, NeverWritesOverTheSource) {
    TempDir dir;
    // The path through sub/.. needs this folder to resolve on disk. The link made next points back
    // at the scratch folder itself, so link/photo.jpg is the source under another name.
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "link");
    const Source src = put(dir, "photo.jpg", testing::make_jpeg(testing::test_pattern(32, 32)));
    // Four spellings of one file. Comparing path strings would miss three of them, and tidying up
    // the dots would still miss the one through the link.
    const fs::path spellings[] = {src.path, dir / "sub" / ".." / "photo.jpg", dir / "link" / "photo.jpg",
                                  dir / "." / "photo.jpg"};
    for (const fs::path& out : spellings) {
        // overwrite permits replacing an earlier output, not the source.
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(out.string());
            CompressRequest request = request_for(src, out, CompressFormat::Jpeg);
            request.overwrite = overwrite;
            EXPECT_EQ(compress_image_core(request).error(), "refusing to overwrite the source image");
        }
    }
    // An exact listing also catches a numbered copy or a leftover temporary file.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"link", "photo.jpg", "sub"}));
    EXPECT_EQ(testing::read_file(src.path), src.bytes);
}

TEST(CompressImageCore, ExistingOutputGetsTheNextFreeNameUnlessOverwriting) {
    TempDir dir;
    const Source src = put(dir, "in.png", testing::make_png(testing::test_pattern(40, 30)));
    testing::write_file(dir / "out.jpg", Bytes{'o', 'l', 'd'});
    auto second = compress_image_core(request_for(src, dir / "out.jpg", CompressFormat::Jpeg));
    ASSERT_TRUE(second.has_value()) << second.error();
    // The number goes before the extension and the result reports the name really used, so callers
    // must take it from there instead of from their request.
    EXPECT_EQ(second->output, (dir / "out-2.jpg").string());
    EXPECT_EQ(testing::read_file(dir / "out.jpg"), (Bytes{'o', 'l', 'd'}));

    CompressRequest replace = request_for(src, dir / "out.jpg", CompressFormat::Jpeg);
    replace.overwrite = true;
    auto replaced = compress_image_core(replace);
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(replaced->output, (dir / "out.jpg").string());
    // Same source and settings, so the replaced file must equal the numbered one, with nothing of
    // the old content left.
    EXPECT_EQ(testing::read_file(dir / "out.jpg"), testing::read_file(dir / "out-2.jpg"));
}

TEST(CompressImageCore, FailuresWriteNothing) {
    TempDir dir;
    const Bytes truncated = testing::read_file(testing::fixture_path("truncated.jpg"));
    testing::write_file(dir / "truncated.jpg", truncated);
    // One row is enough, since only the width has to pass the limit: 70000 is over the 65500 for
    // JPEG, and the 16384 below is one over the 16383 for WebP.
    testing::write_file(dir / "wide.png", testing::make_png(testing::test_pattern(70000, 1)));
    testing::write_file(dir / "webp-wide.png", testing::make_png(testing::test_pattern(16384, 1)));
    fs::create_directory(dir / "folder.jpg");
    struct Case {
        const char* input;
        CompressFormat format;
        std::string error;
    };
    // The loader's own message for the truncated photo is taken as the expected text, so it must
    // be passed on unchanged. The last row gives a PNG to a GIF request, which is refused by its
    // header.
    const Case cases[] = {
        {"missing.jpg", CompressFormat::Jpeg,
         "cannot read " + (dir / "missing.jpg").string() + ": No such file or directory"},
        {"folder.jpg", CompressFormat::Jpeg, "cannot read " + (dir / "folder.jpg").string() + ": Is a directory"},
        {"truncated.jpg", CompressFormat::Png, imaging::load_image_rgba(truncated, true).error()},
        {"wide.png", CompressFormat::Jpeg, "JPEG dimensions 70000x1 exceed the 65500px limit"},
        {"webp-wide.png", CompressFormat::Webp, "WebP dimensions 16384x1 exceed the 16383px limit"},
        {"wide.png", CompressFormat::Gif, "invalid GIF header (expected GIF87a or GIF89a)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CompressRequest request;
        request.input = (dir / c.input).string();
        // The folder out is not created beforehand, so its absence afterwards shows that a failed
        // run makes no folder either.
        request.output = (dir / "out" / "result").string();
        request.format = c.format;
        EXPECT_EQ(compress_image_core(request).error(), c.error);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

}  // namespace
}  // namespace morvane::compress
