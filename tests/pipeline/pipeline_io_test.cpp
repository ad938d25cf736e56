// Loading, encoding and naming of one pipeline input: the name template (filled in one pass), the
// save modes, name cleaning, format choice, quality and budget, the flattening warning and what
// metadata reaches the output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "imaging/image_loader.hpp"
#include "pipeline/pipeline_io.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Tests the work around the pipeline's steps through direct calls, without a child process. Naming
// cases go through name_of, which renders a path for made-up inputs at this one fixed time, so
// that {date} has a known answer. Encoding cases wrap a generated image with state_of and inspect
// the encoded result in memory. Loading cases write small files into a temporary directory and
// check the size, metadata and warnings read back. Within the encoding test one output record is
// changed from stage to stage, so the order of its blocks matters.
const system_clock::time_point kMarch5 = sys_days{year{2026} / 3 / 5} + hours{13};

// Turns a refusal into text with an "error: " prefix, so a case can compare one string whether
// naming succeeds or fails. The default size is what the {dims}, {width} and {height} rows expect.
std::string name_of(const std::string& input, uint64_t index, const PipelineOutputConfig& output,
                    OutputFormat format = OutputFormat::Jpeg, uint32_t w = 1920, uint32_t h = 1080) {
    auto path = render_output_name(input, index, w, h, format, output, kMarch5);
    return path ? path->string() : "error: " + path.error();
}

// The default padding of 2 equals the record's own default, so rows that leave it out show the
// ordinary numbering.
PipelineOutputConfig with_template(std::string name_template, uint8_t pad = 2) {
    PipelineOutputConfig output;
    output.name_template = std::move(name_template);
    output.index_pad = pad;
    return output;
}

TEST(PipelineNaming, TemplateTokensPaddingAndCleaning) {
    // Index 0 prints as 1 because index_start defaults to 1. Padding is a minimum width: 122 with
    // pad 1 gives the full 123, pad 0 gives 1, and pad 9 stops at six digits. Unknown tokens stay
    // as text. "../x" turns into ".._x" and loses its leading dots, giving "_x"; "..." cleans to
    // nothing and falls back to the default name. The stem of "/p/.jpg" is ".jpg", since a leading
    // dot starts no extension, hence "jpg_out".
    const struct {
        const char* input;
        uint64_t index;
        PipelineOutputConfig output;
        const char* expected;
    } cases[] = {
        {"/photos/cat.heic", 0, {}, "/photos/cat_out.jpg"},
        {"/p/cat.jpg", 0, with_template("{name}_{index}"), "/p/cat_01.jpg"},
        {"/p/dog.jpg", 1, with_template("{name}_{index}"), "/p/dog_02.jpg"},
        {"/p/cat.jpg", 0, with_template("{name}_{index}", 0), "/p/cat_1.jpg"},
        {"/p/cat.jpg", 0, with_template("{name}_{index}", 9), "/p/cat_000001.jpg"},
        {"/p/cat.jpg", 122, with_template("{index}", 1), "/p/123.jpg"},
        {"/p/cat.jpg", 0, with_template("{dims}"), "/p/1920x1080.jpg"},
        {"/p/cat.jpg", 0, with_template("{width}-{height}"), "/p/1920-1080.jpg"},
        {"/p/cat.jpg", 0, with_template("{date}"), "/p/2026-03-05.jpg"},
        {"/p/cat.jpg", 0, with_template("{Name}{x}"), "/p/{Name}{x}.jpg"},
        {"/p/cat.jpg", 0, with_template("   "), "/p/cat_out.jpg"},
        {"/p/cat.jpg", 0, with_template("../x"), "/p/_x.jpg"},
        {"/p/cat.jpg", 0, with_template("..."), "/p/cat_out.jpg"},
        {"/p/cat.jpg", 0, with_template("a:b\\c"), "/p/a_b_c.jpg"},
        // A token inside the input's own name is text, not a token.
        {"/p/{date}.jpg", 0, {}, "/p/{date}_out.jpg"},
        {"/p/{name}.jpg", 0, with_template("{name}{index}"), "/p/{name}01.jpg"},
        {"cat.jpg", 0, {}, "./cat_out.jpg"},
        {"/p/.jpg", 0, {}, "/p/jpg_out.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.output.name_template);
        EXPECT_EQ(name_of(c.input, c.index, c.output), c.expected);
    }
    // The extension follows the output format; the input's own .heic is dropped in both cases.
    EXPECT_EQ(name_of("/photos/cat.heic", 0, {}, OutputFormat::Png), "/photos/cat_out.png");
    EXPECT_EQ(name_of("/photos/cat.heic", 0, {}, OutputFormat::Webp), "/photos/cat_out.webp");
}

TEST(PipelineNaming, SaveModesAndTheSourceItself) {
    PipelineOutputConfig sub;
    sub.save_mode = PipelineSaveMode::Subfolder;
    EXPECT_EQ(name_of("/p/cat.jpg", 0, sub), "/p/morvane-output/cat_out.jpg");
    // These names clean to nothing, so the default folder is used and ".." can't move the output
    // to the parent directory.
    for (const char* folder : {"..", "  ", "."}) {
        sub.subfolder_name = folder;
        EXPECT_EQ(name_of("/p/cat.jpg", 0, sub), "/p/morvane-output/cat_out.jpg") << folder;
    }
    // The separator is replaced, which gives one folder a_b and not a nested pair.
    sub.subfolder_name = "a/b";
    EXPECT_EQ(name_of("/p/cat.jpg", 0, sub), "/p/a_b/cat_out.jpg");

    PipelineOutputConfig custom;
    custom.save_mode = PipelineSaveMode::CustomDir;
    EXPECT_EQ(name_of("/p/cat.jpg", 0, custom), "error: please choose an output folder");
    // A blank folder counts as not chosen, just like an unset one, and the surrounding spaces of "
    // /out " are trimmed below.
    custom.custom_dir = "  ";
    EXPECT_EQ(name_of("/p/cat.jpg", 0, custom), "error: please choose an output folder");
    custom.custom_dir = " /out ";
    EXPECT_EQ(name_of("/p/cat.jpg", 0, custom), "/out/cat_out.jpg");

    testing::TempDir dir;
    // This source really exists, unlike the made-up paths above. The template "{name}" as PNG
    // would name a.png itself, so "-out" is added to keep the source from being overwritten. As
    // JPEG the name is a.jpg, which is a different file and needs no suffix.
    const fs::path a = dir / "a.png";
    testing::write_file(a, testing::make_png(testing::test_pattern(2, 2)));
    EXPECT_EQ(name_of(a.string(), 0, with_template("{name}"), OutputFormat::Png), (dir / "a-out.png").string());
    EXPECT_EQ(name_of(a.string(), 0, with_template("{name}"), OutputFormat::Jpeg), (dir / "a.jpg").string());
}

TEST(PipelineNaming, SanitizeAndDate) {
    // Spaces and dots are trimmed from both ends and the separator inside becomes an underscore.
    EXPECT_EQ(sanitize_name_part("  ..a/b.. ", "f"), "a_b");
    // The length 3 is needed because a string built from the bare literal would end at the zero
    // byte.
    EXPECT_EQ(sanitize_name_part(std::string("x\0y", 3), "f"), "x_y");
    EXPECT_EQ(sanitize_name_part(" . ", "f"), "f");
    EXPECT_EQ(sanitize_name_part("a<b>", "f"), "a<b>");
    EXPECT_EQ(utc_date_text(kMarch5), "2026-03-05");
    // 48 hours before the epoch would be 1969-12-30; times before 1970 are held at the first day.
    EXPECT_EQ(utc_date_text(system_clock::time_point{} - hours{48}), "1970-01-01");
}

// Fills in just the image and the source format, the latter being what decides the output when the
// format is Original.
PipelineImageState state_of(const imaging::RgbaImage& image, SourceFormat source = SourceFormat::Png) {
    PipelineImageState state;
    state.image = image;
    state.source_format = source;
    return state;
}

TEST(PipelineEncoding, FormatChoiceQualityBudgetAndFlattening) {
    const imaging::RgbaImage opaque = testing::test_pattern(40, 30);
    imaging::RgbaImage translucent = opaque;
    // Byte 3 is the alpha of the first RGBA pixel. One translucent pixel is enough for the image
    // to count as having alpha.
    translucent.pixels[3] = 128;

    const struct {
        PipelineFormat format;
        SourceFormat source;
        bool alpha;
        OutputFormat expected;
    } choices[] = {
        {PipelineFormat::Original, SourceFormat::Heic, false, OutputFormat::Jpeg},
        {PipelineFormat::Original, SourceFormat::Heic, true, OutputFormat::Png},
        {PipelineFormat::Original, SourceFormat::Tiff, false, OutputFormat::Jpeg},
        {PipelineFormat::Original, SourceFormat::Webp, true, OutputFormat::Webp},
        {PipelineFormat::Original, SourceFormat::Jpeg, true, OutputFormat::Jpeg},
        {PipelineFormat::PngLossy, SourceFormat::Jpeg, false, OutputFormat::Png},
    };
    // With Original, HEIC and TIFF sources become JPEG when opaque, and HEIC with alpha becomes
    // PNG. WebP and JPEG sources keep their format, even a JPEG source whose image has gained
    // alpha.
    for (const auto& c : choices)
        EXPECT_EQ(choose_output_format(c.format, state_of(c.alpha ? translucent : opaque, c.source)), c.expected);

    PipelineOutputConfig out;
    out.format = PipelineFormat::Jpeg;
    // Quality is clamped to 10 to 100 and not refused: 5 becomes 10 here, and 200 becomes 100
    // below.
    out.quality = 5;
    auto low = encode_pipeline_output(state_of(opaque), out, {255, 255, 255});
    ASSERT_TRUE(low) << low.error();
    EXPECT_EQ(low->quality, 10);
    EXPECT_TRUE(low->warnings.empty());
    out.quality = 200;
    // A budget of 0 means no budget. Taken literally it could not be met, and the quality would
    // drop to 10.
    out.target_size_kb = 0;
    EXPECT_EQ(encode_pipeline_output(state_of(opaque), out, {})->quality, 100);

    auto flat = encode_pipeline_output(state_of(translucent), out, {0xff, 0x88, 0x00});
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->warnings.size(), 1u);
    // The detail names the background used, as upper-case hex: 0xff, 0x88, 0x00 gives "#FF8800".
    EXPECT_EQ(flat->warnings[0], (PipelineWarning{PipelineWarningCode::AlphaFlattened, "#FF8800"}));

    out.format = PipelineFormat::Png;
    out.target_size_kb = 1;
    auto png = encode_pipeline_output(state_of(translucent), out, {});
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->lossless);
    EXPECT_FALSE(png->quality);
    EXPECT_TRUE(png->warnings.empty()) << "the budget is not used for lossless PNG";

    // An unreachable budget writes the smallest output with its warning.
    const imaging::RgbaImage noisy = testing::test_pattern(300, 300);
    // Lossy PNG takes part in the budget search, unlike the lossless PNG above, and reports a
    // quality too.
    for (PipelineFormat format : {PipelineFormat::Jpeg, PipelineFormat::Webp, PipelineFormat::PngLossy}) {
        out.format = format;
        out.target_size_kb = 1;
        auto small = encode_pipeline_output(state_of(noisy), out, {});
        ASSERT_TRUE(small) << small.error();
        ASSERT_FALSE(small->warnings.empty());
        EXPECT_EQ(small->warnings.back().code, PipelineWarningCode::TargetUnreachable);
        EXPECT_TRUE(small->warnings.back().detail->starts_with("target size is not reachable: "));
        EXPECT_EQ(small->quality, 10);
    }
    // The largest budget does not wrap around in 32 bits.
    out.format = PipelineFormat::Jpeg;
    // 4,194,304 * 1024 is exactly 2^32, which 32 bits would store as 0. The quality of 200 set
    // earlier still applies, so 100 shows that the budget forced no reduction.
    out.target_size_kb = 4'194'304;  // 4 GiB
    auto roomy = encode_pipeline_output(state_of(noisy), out, {});
    ASSERT_TRUE(roomy);
    EXPECT_EQ(roomy->quality, 100);
    EXPECT_TRUE(roomy->warnings.empty());
}

// The last argument of load_pipeline_input asks for metadata to be kept.
TEST(PipelineLoading, ReadsWarnsAndKeepsMetadataOnlyWhenAsked) {
    testing::TempDir dir;
    EXPECT_EQ(load_pipeline_input(dir / "missing.jpg", false, false).error(),
              "cannot read " + (dir / "missing.jpg").string() + ": No such file or directory");

    const fs::path jpeg = dir / "o.jpg";
    // The pixels are stored 20 wide and 10 high. EXIF orientation 6 calls for a quarter turn, so
    // the source width is reported as 10, after turning.
    testing::write_file(jpeg, testing::make_jpeg_with_orientation(testing::test_pattern(20, 10), 6));
    auto kept = load_pipeline_input(jpeg, false, true);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->source_width, 10u) << "turned upright";
    EXPECT_TRUE(kept->exif);
    EXPECT_EQ(kept->bytes_in, fs::file_size(jpeg));
    // The same file loaded without the request must give no EXIF, although it holds some.
    EXPECT_FALSE(load_pipeline_input(jpeg, false, false)->exif);

    const fs::path pages = dir / "two.tif";
    const auto page = testing::tiff_page_from(testing::test_pattern(8, 8), testing::TiffPage::Kind::Rgb, 16);
    testing::write_file(pages, testing::make_tiff({page, page}));
    auto multi = load_pipeline_input(pages, false, false);
    ASSERT_TRUE(multi) << multi.error();
    // Comparing whole vectors fixes the order as well: the page count first, then the bit depth of
    // the 16-bit pages.
    EXPECT_EQ(multi->warnings, (std::vector<PipelineWarning>{{PipelineWarningCode::MultiPage, "2"},
                                                              {PipelineWarningCode::BitDepth, "16"}}));
}

}  // namespace
}  // namespace morvane::pipeline
