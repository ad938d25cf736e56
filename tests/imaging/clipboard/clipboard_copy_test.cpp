// Which road a file takes to the clipboard, and the failure texts; the GTK clipboard itself is
// read back in the shell's display tests.
#include <gtest/gtest.h>

#include <optional>

#include "imaging/clipboard/clipboard_copy.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Checks that a GIF reaches the clipboard target as a path while other pictures arrive as decoded
// pixels, and that failures carry exact messages. The recording target takes the clipboard's
// place: a put call returns the preset error before storing anything, or copies its arguments into
// members the test reads afterwards. Each success case has a fresh target, so an empty member
// shows that the other road was not taken.
struct RecordingClipboard : ClipboardTarget {
    std::optional<RgbaImage> image;
    std::vector<std::filesystem::path> files;
    std::optional<std::string> fail_with;

    std::expected<void, std::string> put_image_rgba(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) override {
        if (fail_with) return std::unexpected(*fail_with);
        image = RgbaImage{w, h, std::vector<uint8_t>(rgba.begin(), rgba.end())};
        return {};
    }
    std::expected<void, std::string> put_files(std::span<const std::filesystem::path> f) override {
        if (fail_with) return std::unexpected(*fail_with);
        files.assign(f.begin(), f.end());
        return {};
    }
};

TEST(CopyFileToClipboard, GifGoesOnAsAFileAndEverythingElseAsAPicture) {
    TempDir dir;
    const RgbaImage img = test_pattern(6, 4);
    // The upper-case extension must still be treated as a GIF.
    write_file(dir / "ANIM.GIF", make_gif(img, 2));
    // A PNG with "gif" inside its name: looking for that text anywhere in the name would choose
    // the wrong road.
    write_file(dir / "anim.gif.png", make_png(img));
    write_file(dir / "turned $(x) 'q'.jpg", make_jpeg_with_orientation(img, 6));

    RecordingClipboard gif;
    ASSERT_TRUE(copy_file_to_clipboard(dir / "ANIM.GIF", gif).has_value());
    EXPECT_EQ(gif.files, std::vector<std::filesystem::path>{dir / "ANIM.GIF"});
    EXPECT_FALSE(gif.image.has_value());

    RecordingClipboard png;
    ASSERT_TRUE(copy_file_to_clipboard(dir / "anim.gif.png", png).has_value());
    ASSERT_TRUE(png.image.has_value());
    EXPECT_TRUE(images_match(img, *png.image));
    EXPECT_TRUE(png.files.empty());

    // The picture is upright, as the loader delivers it.
    RecordingClipboard jpeg;
    ASSERT_TRUE(copy_file_to_clipboard(dir / "turned $(x) 'q'.jpg", jpeg).has_value());
    ASSERT_TRUE(jpeg.image.has_value());
    // Orientation 6 is a quarter turn, so the stored 6 x 4 picture comes out 4 wide and 6 high.
    EXPECT_EQ(jpeg.image->width, 4u);
    EXPECT_EQ(jpeg.image->height, 6u);
}

TEST(CopyFileToClipboard, FailuresKeepTheirTexts) {
    TempDir dir;
    write_file(dir / "notes.png", Bytes{'n', 'o', 't', 'e'});
    write_file(dir / "a.png", make_png(test_pattern(2, 2)));
    write_file(dir / "a.gif", make_gif(test_pattern(2, 2)));
    RecordingClipboard ok;
    // This file is never written, so the read fails and the message must carry the full path.
    const std::string missing = (dir / "missing.png").string();
    EXPECT_EQ(copy_file_to_clipboard(missing, ok).error(), "cannot read image " + missing + ": No such file or directory");
    EXPECT_EQ(copy_file_to_clipboard(dir / "notes.png", ok).error(),
              "cannot decode image: unknown or unsupported image format");
    RecordingClipboard broken;
    // Both source files are valid, so the error can only come from the target; the prefix then
    // tells which road was taken.
    broken.fail_with = "no display";
    EXPECT_EQ(copy_file_to_clipboard(dir / "a.png", broken).error(), "cannot copy image to clipboard: no display");
    EXPECT_EQ(copy_file_to_clipboard(dir / "a.gif", broken).error(), "cannot copy GIF to clipboard: no display");
}

}  // namespace
}  // namespace morvane::imaging
