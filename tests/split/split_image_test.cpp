// split_image_file on made fixtures and the real photos: tile geometry and pixels, names and
// folders, formats, warnings, and the refusals that must leave nothing behind.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "imaging/image_loader.hpp"
#include "split/split_image.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::split {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using testing::Bytes;
using testing::fixture_path;
using testing::read_file;
using testing::TempDir;
using testing::test_pattern;
using testing::write_file;

// A failed load is recorded as a test failure but does not stop the test: the empty picture
// returned then fails the caller's comparison as well. The error is streamed only when the
// expectation fails, so it is not read on success.
RgbaImage decode(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? loaded->image : RgbaImage{};
}

// Copies the rectangle row by row, four bytes a pixel. The rectangle must lie inside the picture,
// since nothing here clamps it. The offset is computed in 64 bits so that y * width cannot wrap
// for a large picture.
RgbaImage crop(const RgbaImage& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    RgbaImage out{w, h, {}};
    for (uint32_t y = y0; y < y0 + h; ++y)
        out.pixels.insert(out.pixels.end(), img.pixels.begin() + (uint64_t{y} * img.width + x0) * 4,
                          img.pixels.begin() + (uint64_t{y} * img.width + x0 + w) * 4);
    return out;
}

// A directory iterator gives entries in no specified order, so the names are sorted before they
// are compared with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A one-bit grey PNG of any size written row by row, so a huge picture costs only its file.
void write_blank_png(const fs::path& file, uint32_t width, uint32_t height) {
    // The ASSERT below leaves only this helper, not the test that called it, and it needs the
    // helper to return void.
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(out);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng refuses sides above one million by default, which would stop the row of 100,000,000
    // pixels used further down. The limit is raised to the largest side the PNG format allows, and
    // this must happen before the header is set.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One bit a pixel, rounded up to whole bytes: a width of 70000 needs 8750 bytes. The same
    // zeroed row is written for every line, so memory use does not grow with the height.
    std::vector<png_byte> row((width + 7) / 8, 0);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Builds a request with the quality and background left at their defaults. Tests of the fixed tile
// size call it with 0 rows and 0 columns and then replace the mode, so those zeros never reach the
// splitter.
SplitRequest grid(const fs::path& input, uint32_t rows, uint32_t cols, SplitFormat format = SplitFormat::Png,
                  SplitSaveMode save = SplitSaveMode::Original) {
    SplitRequest r;
    r.input = input.string();
    r.mode = SplitGrid{rows, cols};
    r.format = format;
    r.save_mode = save;
    return r;
}

// Checks one split from end to end: the counts, the names, the pixels of each tile and the byte
// totals. The sides 10 and 7 do not divide evenly by 3 and 2, so the tiles differ in size and a
// swapped axis would show.
TEST(SplitImageFile, TilesCoverThePictureExactlyInReadingOrder) {
    TempDir dir;
    const RgbaImage src = test_pattern(10, 7, true);
    write_file(dir / "pic.png", testing::make_png(src));
    auto result = split_image_file(grid(dir / "pic.png", 2, 3));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->rows, 2u);
    EXPECT_EQ(result->cols, 3u);
    EXPECT_EQ(result->tile_count, 6u);
    // The Original save mode puts the tiles in the folder of the input.
    EXPECT_EQ(result->output_dir, dir.path().string());
    EXPECT_EQ(result->format, OutputFormat::Png);
    EXPECT_TRUE(result->lossless);
    // PNG has no quality setting, so the result reports none rather than the default of the
    // request.
    EXPECT_FALSE(result->quality);
    EXPECT_EQ(result->source_width, 10u);
    EXPECT_EQ(result->source_height, 7u);
    EXPECT_TRUE(result->warnings.empty());
    ASSERT_EQ(result->outputs.size(), 6u);
    EXPECT_EQ(result->first_output, result->outputs.front());
    // Columns cut at 0, 3, 7, 10; rows at 0, 4, 7 (3.5 rounds up).
    const uint32_t xs[] = {0, 3, 7, 10}, ys[] = {0, 4, 7};
    uint64_t bytes = 0;
    // Outputs run along a row before moving down. Tile 4 is row 1, column 1, named pic_05.png, and
    // must equal the source from (3, 4) with a size of 4 x 3. PNG is lossless, so the pixels are
    // compared exactly.
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t r = i / 3, c = i % 3;
        EXPECT_EQ(result->outputs[i], (dir / ("pic_0" + std::to_string(i + 1) + ".png")).string());
        EXPECT_EQ(decode(result->outputs[i]), crop(src, xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r])) << i;
        bytes += fs::file_size(result->outputs[i]);
    }
    EXPECT_EQ(result->bytes_out, bytes);
    EXPECT_EQ(result->bytes_in, fs::file_size(dir / "pic.png"));
}

TEST(SplitImageFile, FixedSizeCutsOnlyTheAxesGiven) {
    TempDir dir;
    write_file(dir / "wide.png", testing::make_png(test_pattern(1000, 50)));
    // The grid counts are placeholders; the next line replaces the mode. With no tile height the
    // vertical axis stays whole, which gives a single row.
    SplitRequest r = grid(dir / "wide.png", 0, 0);
    r.mode = SplitFixedSize{300, std::nullopt};
    auto result = split_image_file(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->cols, 4u);
    EXPECT_EQ(result->rows, 1u);
    std::vector<uint32_t> widths;
    for (const auto& out : result->outputs) widths.push_back(decode(out).width);
    EXPECT_EQ(widths, (std::vector<uint32_t>{300, 300, 300, 100}));
}

// Numbers are padded to the digits of the total, but to no fewer than two: 12 tiles start at 01,
// 100 tiles at 001, and a total of 9 still gives 07.
TEST(SplitImageFile, NamesPadToTheDigitsOfTheTileCount) {
    TempDir dir;
    write_file(dir / "photo.png", testing::make_png(test_pattern(40, 30)));
    auto twelve = split_image_file(grid(dir / "photo.png", 3, 4, SplitFormat::Jpeg, SplitSaveMode::Subfolder));
    ASSERT_TRUE(twelve) << twelve.error();
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) expected.push_back("photo_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg");
    EXPECT_EQ(names_in(dir / "photo"), expected);
    // The request names no quality, so the JPEG default of 92 is reported back.
    EXPECT_EQ(twelve->quality, std::optional<uint8_t>(92));

    SplitRequest hundred = grid(dir / "photo.png", 0, 0, SplitFormat::Webp, SplitSaveMode::Subfolder);
    // 40 / 4 is 10 columns and 30 / 3 is 10 rows, so exactly 100 tiles, the smallest total that
    // needs three digits.
    hundred.mode = SplitFixedSize{4, 3};
    auto many = split_image_file(hundred);
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ(many->tile_count, 100u);
    EXPECT_EQ(many->output_dir, (dir / "photo-2").string()) << "the first subfolder existed";
    EXPECT_EQ(fs::path(many->outputs.front()).filename(), "photo_001.webp");
    EXPECT_EQ(fs::path(many->outputs.back()).filename(), "photo_100.webp");
    EXPECT_EQ(tile_file_name("a", 7, 9, OutputFormat::Png), "a_07.png");
}

TEST(SplitImageFile, CustomFolderIsMadeWithItsParentsAndExistingTilesAreNeverReplaced) {
    TempDir dir;
    write_file(dir / "a.png", testing::make_png(test_pattern(8, 8)));
    SplitRequest r = grid(dir / "a.png", 2, 1, SplitFormat::Png, SplitSaveMode::Custom);
    // The spaces in front and the tab behind must be trimmed, otherwise the tiles would land in a
    // folder with a different name.
    r.output_dir = "  " + (dir / "x" / "y").string() + "\t";
    auto first = split_image_file(r);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->output_dir, (dir / "x" / "y").string());
    // The same request again, into the folder that now holds its tiles. The new files take a -2
    // suffix, and the old ones stay. In the sorted list a_01-2.png comes before a_01.png because
    // '-' sorts before '.'.
    auto again = split_image_file(r);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(names_in(dir / "x" / "y"), (std::vector<std::string>{"a_01-2.png", "a_01.png", "a_02-2.png", "a_02.png"}));

    // After trimming, a folder of blanks counts as no folder, so it gets the same refusal as one
    // that was not given.
    r.output_dir = " ";
    EXPECT_EQ(split_image_file(r).error(), "select an output folder first");
    r.output_dir.reset();
    EXPECT_EQ(split_image_file(r).error(), "select an output folder first");
}

// Three ways for the path to be blocked: a plain file, a link that leads to a plain file, and a
// folder whose parent is a plain file. All three must end in the system's text for "not a
// directory".
TEST(SplitImageFile, ACustomFolderThatIsNotAFolderIsRefusedBeforeAnyTile) {
    TempDir dir;
    write_file(dir / "a.png", testing::make_png(test_pattern(8, 8)));
    write_file(dir / "taken", Bytes{7});
    fs::create_symlink(dir / "taken", dir / "link");
    struct Case {
        fs::path folder;
        std::string error;
    };
    const Case cases[] = {
        {dir / "taken", "cannot create output folder " + (dir / "taken").string() + ": Not a directory"},
        {dir / "link", "cannot create output folder " + (dir / "link").string() + ": Not a directory"},
        {dir / "taken" / "sub",
         "cannot create output folder " + (dir / "taken" / "sub").string() + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        SplitRequest r = grid(dir / "a.png", 2, 1, SplitFormat::Png, SplitSaveMode::Custom);
        r.output_dir = c.folder.string();
        auto split = split_image_file(r);
        ASSERT_FALSE(split);
        EXPECT_EQ(split.error(), c.error);
    }
    // The blocking file keeps its one byte, and the listing shows that no tile was written beside
    // the input as a fallback.
    EXPECT_EQ(read_file(dir / "taken"), Bytes{7});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.png", "link", "taken"}));
}

// The Original format depends on what was read: TIFF tiles are saved as PNG and HEIC tiles as
// JPEG. The MultiPage warning carries the number of pages, here 2.
TEST(SplitImageFile, OriginalFormatFollowsTheSource) {
    TempDir dir;
    write_file(dir / "t.tif", testing::make_tiff({testing::tiff_page_from(test_pattern(6, 4), testing::TiffPage::Kind::Rgb),
                                                  testing::tiff_page_from(test_pattern(6, 4), testing::TiffPage::Kind::Rgb)}));
    auto tiff = split_image_file(grid(dir / "t.tif", 1, 2, SplitFormat::Original));
    ASSERT_TRUE(tiff) << tiff.error();
    EXPECT_EQ(tiff->format, OutputFormat::Png);
    EXPECT_TRUE(tiff->lossless);
    EXPECT_FALSE(tiff->quality);
    EXPECT_EQ(tiff->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::MultiPage, "2"}}));
    EXPECT_EQ(fs::path(tiff->first_output).extension(), ".png");

    auto heic = testing::make_heic(test_pattern(64, 64));
    // The encoder is needed only to make the fixture. The TIFF half has already run by now, so it
    // is checked even where this half is skipped.
    if (!heic) GTEST_SKIP() << "this libheif has no HEVC encoder";
    write_file(dir / "h.heic", *heic);
    auto from_heic = split_image_file(grid(dir / "h.heic", 2, 1, SplitFormat::Original));
    ASSERT_TRUE(from_heic) << from_heic.error();
    EXPECT_EQ(from_heic->format, OutputFormat::Jpeg);
    EXPECT_EQ(from_heic->source_format, SourceFormat::Heic);
    EXPECT_EQ(fs::path(from_heic->first_output).extension(), ".jpg");
}

// A grey source keeps grey tiles where the output format has a grey form (half the bytes of RGB or
// less), with the same pixels; a colour source keeps colour tiles, and WebP has no grey form.
TEST(SplitImageFile, TilesKeepAGreySourcesColourType) {
    TempDir dir;
    // Smooth, so that lossy tiles stay close to the source and a wrong channel shows.
    RgbaImage pattern{40, 30, std::vector<uint8_t>(RgbaImage::byte_size(40, 30))};
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // No channel wraps in its byte: over 40 x 30 pixels red ends at 215, green at 204,
            // blue falls to 64 and alpha runs from 100 to 236. Every pixel is therefore partly
            // transparent, so both lost alpha and a missing flatten change the result.
            uint8_t* p = &pattern.pixels[(size_t{y} * 40 + x) * 4];
            p[0] = uint8_t(20 + x * 5), p[1] = uint8_t(30 + y * 6), p[2] = uint8_t(200 - x * 2 - y * 2);
            p[3] = uint8_t(100 + x * 2 + y * 2);
        }
    // The colour types are those of the PNG format: 0 is grey, 4 is grey with alpha and 2 is RGB.
    testing::PngFixture grey_png, grey_alpha_png, rgb_png;
    grey_png.color_type = 0;
    grey_alpha_png.color_type = 4;
    rgb_png.color_type = 2;
    testing::JpegFixture grey_jpeg;
    grey_jpeg.grey = true;
    write_file(dir / "grey.png", testing::make_png(pattern, grey_png));
    write_file(dir / "greyalpha.png", testing::make_png(pattern, grey_alpha_png));
    write_file(dir / "colour.png", testing::make_png(pattern, rgb_png));
    write_file(dir / "grey.jpg", testing::make_jpeg(pattern, grey_jpeg));
    struct Case {
        const char* source;
        SplitFormat format;
        bool grey_tiles;
        bool alpha_tiles;
    };
    // Saving grey with alpha as JPEG drops the alpha but must stay grey. `alpha_tiles` is compared
    // only where the tiles come out as PNG.
    const Case cases[] = {
        {"grey.png", SplitFormat::Original, true, false},      {"greyalpha.png", SplitFormat::Png, true, true},
        {"greyalpha.png", SplitFormat::Jpeg, true, false},     {"grey.jpg", SplitFormat::Original, true, false},
        {"grey.jpg", SplitFormat::Png, true, false},           {"colour.png", SplitFormat::Png, false, false},
        {"colour.png", SplitFormat::Jpeg, false, false},       {"grey.png", SplitFormat::Webp, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " as " + std::to_string(int(c.format)));
        // Several cases share a source or a stem, so each run gets its own subfolder, and the
        // tiles are found through the result instead of by a fixed name.
        SplitRequest r = grid(dir / c.source, 2, 2, c.format, SplitSaveMode::Subfolder);
        auto result = split_image_file(r);
        ASSERT_TRUE(result) << result.error();
        // The reference is the decoded source file, not `pattern`, because making the fixture
        // already changed the pixels: grey conversion drops the colours and JPEG is lossy.
        const RgbaImage source = decode(dir / c.source);
        const RgbaImage flat = [&] {
            RgbaImage out = source;
            if (result->format != OutputFormat::Jpeg) return out;
            for (size_t i = 0; i < out.pixels.size(); i += 4) {  // onto white, as the tiles are
                // Blends each channel over white, with 127 added to round to nearest. A channel of
                // 20 at alpha 100 gives (2000 + 39525 + 127) / 255 = 163. At alpha 255 the channel
                // is unchanged, so opaque sources pass through as they are.
                const uint32_t a = out.pixels[i + 3];
                for (int k = 0; k < 3; ++k)
                    out.pixels[i + k] = uint8_t((out.pixels[i + k] * a + 255 * (255 - a) + 127) / 255);
                out.pixels[i + 3] = 255;
            }
            return out;
        }();
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Bytes tile = read_file(result->outputs[i]);
            // The header of the tile is read because decode() always returns RGBA, in which a grey
            // tile and a colour tile with equal channels look the same.
            auto header = imaging::probe_image_bytes(tile);
            ASSERT_TRUE(header) << header.error();
            EXPECT_EQ(header->greyscale, c.grey_tiles);
            // A 2 x 2 grid on 40 x 30 gives tiles of 20 x 15; tile 3 starts at (20, 15).
            const RgbaImage expected = crop(flat, (i % 2) * 20, (i / 2) * 15, 20, 15);
            // PNG tiles must match exactly. JPEG and WebP tiles are only compared within a
            // tolerance.
            if (result->format == OutputFormat::Png) {
                EXPECT_EQ(header->has_alpha, c.alpha_tiles);
                EXPECT_EQ(decode(result->outputs[i]), expected);
            } else {
                EXPECT_TRUE(testing::images_match(expected, decode(result->outputs[i]), {4, 0.02, 12}));
            }
        }
    }
}

// Nine tiles are flattened, yet the warning appears once for the whole split. The same picture
// saved as PNG keeps its alpha and gives no warning. For a deep source the warning carries the bit
// depth, 16.
TEST(SplitImageFile, WarnsOnceForFlattenedAlphaAndForDeepSources) {
    TempDir dir;
    fs::copy_file(fixture_path("logo_cutout.png"), dir / "logo.png");
    SplitRequest r = grid(dir / "logo.png", 3, 3, SplitFormat::Jpeg);
    auto flat = split_image_file(r);
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(flat->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::AlphaFlattened, std::nullopt}}));
    r.format = SplitFormat::Png;
    EXPECT_TRUE(split_image_file(r)->warnings.empty());

    testing::PngFixture deep;
    deep.color_type = 2;
    deep.bit_depth = 16;
    write_file(dir / "deep.png", testing::make_png(test_pattern(8, 8), deep));
    EXPECT_EQ(split_image_file(grid(dir / "deep.png", 2, 2))->warnings,
              (std::vector<ConversionWarning>{{ConversionWarningCode::BitDepth, "16"}}));
}

// Each request is refused for a different reason, and most of them ask for a subfolder. Comparing
// the listing before and after shows that every check comes before the folder is made.
TEST(SplitImageFile, RefusalsBeforeTheTilesLeaveNothingBehind) {
    TempDir dir;
    write_file(dir / "p.png", testing::make_png(test_pattern(300, 200)));
    write_blank_png(dir / "wide.png", 70000, 2);
    // The text is taken from the dimension check itself, so this test does not repeat its wording.
    // Cutting the 70000 x 2 picture at height 1 gives tiles of 70000 x 1, wider than the 65535
    // pixels a JPEG can have.
    const std::string wide_refusal = imaging::check_output_dimensions(OutputFormat::Jpeg, 70000, 1).error();
    struct Case {
        std::string name;
        SplitRequest request;
        std::string error;
    };
    auto fixed = [&](const fs::path& in, std::optional<uint32_t> w, std::optional<uint32_t> h,
                     SplitFormat format = SplitFormat::Png) {
        SplitRequest r = grid(in, 0, 0, format, SplitSaveMode::Subfolder);
        r.mode = SplitFixedSize{w, h};
        return r;
    };
    SplitRequest bad_colour = grid(dir / "p.png", 2, 2, SplitFormat::Jpeg, SplitSaveMode::Subfolder);
    bad_colour.background = "red";
    // The order of the checks shows in the texts: 0 by 1 gets the "both be 1" refusal, while 0 by
    // 5 reaches the range check. In the 600-tile text the columns come first: 300 / 10 = 30, then
    // 200 / 10 = 20.
    const std::vector<Case> cases = {
        {"1 by 1", grid(dir / "p.png", 1, 1, SplitFormat::Png, SplitSaveMode::Subfolder), "rows and columns cannot both be 1"},
        {"0 by 1", grid(dir / "p.png", 0, 1, SplitFormat::Png, SplitSaveMode::Subfolder), "rows and columns cannot both be 1"},
        {"0 by 5", grid(dir / "p.png", 0, 5, SplitFormat::Png, SplitSaveMode::Subfolder), "split count 0 must be between 1 and 20"},
        {"21 columns", grid(dir / "p.png", 1, 21, SplitFormat::Png, SplitSaveMode::Subfolder), "split count 21 must be between 1 and 20"},
        {"no side", fixed(dir / "p.png", std::nullopt, std::nullopt), "specify at least a tile width or tile height"},
        {"zero side", fixed(dir / "p.png", 0, 10), "tile size must be greater than zero"},
        {"600 tiles", fixed(dir / "p.png", 10, 10), "split would produce 600 tiles (30\u00D720), exceeding the 400-tile limit per image"},
        {"bad colour", bad_colour, "invalid background color: red"},
        {"tile too wide for JPEG", fixed(dir / "wide.png", std::nullopt, 1, SplitFormat::Jpeg), wide_refusal},
        {"missing", grid(dir / "none.png", 2, 2), "cannot read " + (dir / "none.png").string() + ": No such file or directory"},
    };
    // Taken after the fixtures are written, so that only what the splits add could change the
    // listing.
    const std::vector<std::string> before = names_in(dir.path());
    for (const Case& c : cases) {
        auto result = split_image_file(c.request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), before) << "no folder or tile made";

    // Exactly 400 tiles go through.
    auto four_hundred = split_image_file(fixed(dir / "p.png", 15, 10));
    ASSERT_TRUE(four_hundred) << four_hundred.error();
    // 300 / 15 and 200 / 10 are both 20, so the limit itself is allowed. This split makes a
    // subfolder, so it has to run after the listings are compared.
    EXPECT_EQ(four_hundred->tile_count, 400u);
}

TEST(SplitImageFile, RelativeNameWithoutFolderIsRefused) {
    // The missing file is reported first, although this bare name has no parent folder either. The
    // second refusal therefore needs a file that can be read.
    EXPECT_EQ(split_image_file(grid("nofolder.png", 2, 2)).error(),
              "cannot read nofolder.png: No such file or directory");
    TempDir dir;
    write_file(dir / "here.png", testing::make_png(test_pattern(4, 4)));
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the ASSERT, so
    // that a failure here cannot leave later tests running inside the temporary folder.
    fs::current_path(dir.path());
    auto refused = split_image_file(grid("here.png", 2, 2));
    fs::current_path(cwd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot determine parent directory for here.png");
}

// On Linux ru_maxrss is in KiB. It is the highest use of the process so far and never falls, so a
// difference between two readings shows only growth beyond the earlier peak.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SplitImageFile, OnePixelTilesOnAHundredMillionPixelRowAreRefusedWithoutDecoding) {
    TempDir dir;
    write_blank_png(dir / "line.png", 100'000'000, 1);
    SplitRequest r = grid(dir / "line.png", 0, 0);
    r.mode = SplitFixedSize{1, std::nullopt};
    // Read after the fixture is written, so the 12.5 MB row buffer of the writer is not charged to
    // the split. The growth allowed below is 64 MiB, far less than the picture or the list of cuts
    // would take.
    const long before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto result = split_image_file(r);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "split would produce 100000000 tiles (100000000\u00D71), exceeding the 400-tile limit per image");
    // The picture alone would be 400 MB and its cut list 400 MB more.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
    // A generous bound: it is there to catch work that grows with the hundred million pixels or
    // cuts, not to measure speed.
    EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace morvane::split
