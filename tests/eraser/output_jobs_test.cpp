// Export and copy of the edited picture: quality clamping, never over the loaded file, replacing
// another file only when asked, JPEG over white and alpha kept otherwise, the format's size limit,
// and the clipboard file's name, folder and texts.
#include "eraser/output_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "eraser/edit_jobs.hpp"
#include "eraser_fixture.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::eraser {
namespace {

namespace fs = std::filesystem;

// A failed result gives its error text and a success gives "(succeeded)", so one EXPECT_EQ covers
// both outcomes and error() is never read from a result that holds a value.
std::string error_of(const auto& result) { return result ? std::string("(succeeded)") : result.error(); }

class EraserOutput : public EraserSessionTest {
protected:
    imaging::RgbaImage picture = testing::test_pattern(80, 60, true);
    // Session that request() exports from. Loading another picture expires the one before it, so a
    // test that loads again must assign the new id here first.
    std::string id;
    void SetUp() override { id = load(picture); }

    // Reads id at the moment of the call, so a request built before a reload would still name the
    // old session. By default an existing file is not to be replaced.
    EraserExportRequest request(imaging::OutputFormat format, const fs::path& output, uint8_t quality = 92,
                                bool overwrite = false) {
        return EraserExportRequest{id, format, quality, output.string(), overwrite};
    }
};

// The file must match, byte for byte, a direct encode of the flattened picture at the clamped
// quality: asking 0 must equal quality 10, 255 must equal 100, and 92 passes unchanged. A test on
// size or looks would miss an off-by-one in the clamp.
TEST_F(EraserOutput, QualityIsClampedToTenAndAHundred) {
    const imaging::RgbImage flat = imaging::flatten_onto_white(picture);
    for (auto [asked, used] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 10}, {255, 100}, {92, 92}}) {
        // Each quality gets its own name, so no export meets the file of an earlier round and is
        // moved to a numbered name.
        const fs::path out = dir / ("q" + std::to_string(asked) + ".jpg");
        auto done = eraser_export_job(manager, request(imaging::OutputFormat::Jpeg, out, asked));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(testing::read_file(out), *imaging::encode_jpeg(flat, used)) << int(asked);
        EXPECT_EQ(done->bytes_out, fs::file_size(out));
        EXPECT_EQ(done->format, imaging::OutputFormat::Jpeg);
        EXPECT_EQ(done->width, 80u);
        EXPECT_EQ(done->height, 60u);
    }
}

TEST_F(EraserOutput, NeverOverTheLoadedFileButOverAnotherWhenAsked) {
    const fs::path source = dir / "photo.png";
    const testing::Bytes loaded_bytes = testing::read_file(source);
    // Overwrite is true here, yet the loaded file still wins: the export goes to the first free
    // numbered name beside it, photo-2.png.
    auto beside = eraser_export_job(manager, request(imaging::OutputFormat::Png, source, 92, true));
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(beside->output, (dir / "photo-2.png").string());
    EXPECT_EQ(testing::read_file(source), loaded_bytes);
    // The same file named another way is still the source.
    auto dotted = eraser_export_job(manager, request(imaging::OutputFormat::Png, dir / "." / "photo.png", 92, true));
    // photo-2.png now exists from the first export, so the number moves on to 3.
    ASSERT_TRUE(dotted);
    // The reply may still carry the "." of the requested path, so it is normalised before the
    // comparison.
    EXPECT_EQ(fs::path(dotted->output).lexically_normal(), dir / "photo-3.png");

    // Three bytes are shorter than any PNG, so a size above 3 afterwards proves the content was
    // replaced.
    testing::write_file(dir / "other.png", {1, 2, 3});
    auto replaced = eraser_export_job(manager, request(imaging::OutputFormat::Png, dir / "other.png", 92, true));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->output, (dir / "other.png").string());
    EXPECT_GT(fs::file_size(dir / "other.png"), 3u);
    // Same target with overwrite left false: the file just written stays and the new one becomes
    // other-2.png.
    auto kept = eraser_export_job(manager, request(imaging::OutputFormat::Png, dir / "other.png"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->output, (dir / "other-2.png").string());
}

TEST_F(EraserOutput, JpegShowsTransparencyOnWhiteAndTheOthersKeepAlpha) {
    ASSERT_TRUE(eraser_export_job(manager, request(imaging::OutputFormat::Png, dir / "a.png")));
    auto png = imaging::load_image_rgba(testing::read_file(dir / "a.png"), false);
    ASSERT_TRUE(png);
    // PNG is lossless, so colour and alpha can be compared exactly. For the WebP below only the
    // alpha flag is checked, not the pixels.
    EXPECT_EQ(png->image, picture);
    ASSERT_TRUE(eraser_export_job(manager, request(imaging::OutputFormat::Webp, dir / "a.webp", 100)));
    auto webp = imaging::load_image_rgba(testing::read_file(dir / "a.webp"), false);
    ASSERT_TRUE(webp);
    EXPECT_TRUE(webp->header.has_alpha);

    // A fully transparent picture: the JPEG is white.
    id = load(flat_image(16, 16, 0, 0, 0, 0), "clear.png");
    ASSERT_TRUE(eraser_export_job(manager, request(imaging::OutputFormat::Jpeg, dir / "clear.jpg")));
    auto jpeg = imaging::load_image_rgba(testing::read_file(dir / "clear.jpg"), false);
    ASSERT_TRUE(jpeg);
    // The hidden colour is black, so an encoder that merely dropped alpha would give values near
    // 0. JPEG is lossy, hence 253 rather than exactly 255.
    EXPECT_GE(jpeg->image.pixels[0], 253);
    EXPECT_GE(jpeg->image.pixels[2], 253);
}

TEST_F(EraserOutput, ASizeTheFormatCannotHoldIsRefusedBeforeEncoding) {
    // WebP allows at most 16383 pixels a side, so this width is one too many. The expected text
    // comes from the dimension check itself and follows any rewording there.
    id = load(flat_image(16384, 1), "wide.png");
    const fs::path out = dir / "wide.webp";
    auto done = eraser_export_job(manager, request(imaging::OutputFormat::Webp, out));
    EXPECT_EQ(error_of(done), error_of(imaging::check_output_dimensions(imaging::OutputFormat::Webp, 16384, 1)));
    EXPECT_FALSE(fs::exists(out));
    // SetUp opened eraser-1 and the wide picture replaced it, so this id was valid once but has
    // expired.
    EXPECT_EQ(error_of(eraser_export_job(manager, EraserExportRequest{"eraser-1", imaging::OutputFormat::Png, 92, "x.png", false})),
              "AI Eraser session expired");
}

TEST_F(EraserOutput, ExportAndCopyShowTheEditedPicture) {
    id = load(flat_image(64, 64), "flat.png");
    ASSERT_TRUE(eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, {dot(32, 32, 6)}}));
    // Taken after the erase and before the outputs, so both files are compared with the edited
    // pixels and not with the flat picture that was loaded.
    const imaging::RgbaImage edited = working();
    ASSERT_TRUE(eraser_export_job(manager, request(imaging::OutputFormat::Png, dir / "edited.png")));
    EXPECT_EQ(imaging::load_image_rgba(testing::read_file(dir / "edited.png"), false)->image, edited);
    auto copied = eraser_copy_job(manager, dir / "clip", id);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(imaging::load_image_rgba(testing::read_file(*copied), false)->image, edited);
}

TEST_F(EraserOutput, EveryCopyWritesAFileOfItsOwnInTheFolder) {
    std::set<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        auto copied = eraser_copy_job(manager, dir / "clip" / "deeper", id);
        ASSERT_TRUE(copied) << copied.error();
        // Neither clip nor deeper is made by the test, so the job has to create the whole chain of
        // folders.
        EXPECT_EQ(copied->parent_path(), dir / "clip" / "deeper");
        EXPECT_TRUE(copied->filename().string().starts_with("clipboard-" + id + "-")) << *copied;
        EXPECT_EQ(copied->extension(), ".png");
        files.insert(*copied);
    }
    // A set drops duplicates, so three entries mean that no copy reused the path of an earlier
    // one.
    EXPECT_EQ(files.size(), 3u);
    // A regular file stands where a parent folder is needed, which makes creating the folder fail.
    // Only the start of the message is compared, as the rest is the reason appended to it.
    testing::write_file(dir / "plain", {1});
    const std::string failed = error_of(eraser_copy_job(manager, dir / "plain" / "clip", id));
    EXPECT_TRUE(failed.starts_with("cannot create preview dir " + (dir / "plain" / "clip").string() + ": ")) << failed;
    EXPECT_EQ(error_of(eraser_copy_job(manager, dir / "clip", "eraser-7")), "AI Eraser session expired");
}

}  // namespace
}  // namespace morvane::eraser
