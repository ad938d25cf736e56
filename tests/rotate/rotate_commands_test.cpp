// rotate_image and rotate_images end to end through the morvane-invoke child, on real photos and
// made fixtures: geometry and pixels written, warnings, the in-place overwrite (mode bits and EXIF
// kept, no temporary file left, also when the write fails), and every refusal with its text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/invoke_child.hpp"
#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/exif/exif_builders.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/ifd_reader.hpp"
#include "imaging/image_loader.hpp"
#include "rotate/rotate_flip.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::rotate {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using nlohmann::json;
using testing::Bytes;
using testing::fixture_path;
using testing::read_file;
using testing::TempDir;
using testing::test_pattern;
using testing::write_file;

// The child gets a fresh root on each call, separate from the folder a test keeps its pictures in,
// so a listing of that folder counts only what the command itself left there. The answer is taken
// while the root is still alive.
json invoke(const std::string& name, const json& payload) {
    TempDir root;
    const testing::InvokeChild run = testing::run_invoke_child(root.path(), name, payload);
    return run.answer();
}

json rotate_one(const json& request) { return invoke("rotate_image", {{"request", request}}); }

// A failed load is recorded without ending the test, and an empty picture is returned, so the
// caller's size or pixel comparison goes on with 0 x 0 and fails as well.
RgbaImage decode(const fs::path& file) {
    auto loaded = imaging::load_image_rgba(read_file(file), false);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? loaded->image : RgbaImage{};
}

// directory_iterator gives no particular order, so the names are sorted to be comparable with a
// fixed list. Subfolders are listed by name but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// IFD0 with Orientation and DateTime, little-endian, as a camera writes them.
Bytes exif_with_date(uint16_t orientation, const std::string& date) {
    // Byte order "II", the number 42, IFD0 at offset 8, and an entry count of 2. The comma
    // operators below run left to right, so the bytes are appended in the order they are written.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    // An IFD entry has a four-byte value slot. A SHORT fills the first two bytes and the second
    // u16(0) pads the rest; without it the next entry would start two bytes early.
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    // The count includes the closing NUL, so a 19-character date counts 20. The text lies after
    // the header (8), the count (2), two 12-byte entries and the link (4), at offset 38. Values of
    // four bytes or less belong in the slot itself, so the date must have at least four
    // characters.
    u16(0x0132), u16(2), u32(uint32_t(date.size() + 1)), u32(8 + 2 + 2 * 12 + 4);
    // A link of zero ends the IFD chain; the date text starts right after it.
    u32(0);
    b.insert(b.end(), date.begin(), date.end());
    b.push_back(0);
    return b;
}

Bytes jpeg_with_exif(const RgbaImage& image, const Bytes& exif) {
    // In a JPEG, EXIF travels in an APP1 segment (0xE1) that opens with "Exif" and two zero bytes.
    // Offsets inside the block count from the byte after this prefix, which is why it is added
    // here and not in the EXIF builders.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    testing::JpegFixture fixture;
    fixture.markers = {{0xE1, app1}};
    return testing::make_jpeg(image, fixture);
}

Bytes two_page_tiff() {
    return testing::make_tiff({testing::tiff_page_from(test_pattern(6, 4), testing::TiffPage::Kind::Rgb),
                               testing::tiff_page_from(test_pattern(6, 4), testing::TiffPage::Kind::Rgb)});
}

// The second frame has transparency and the first has none, so the two frames differ.
Bytes animated_webp() {
    testing::AnimatedWebpFixture fixture;
    fixture.frames = {{test_pattern(6, 4), 100}, {test_pattern(6, 4, true), 100}};
    return testing::make_animated_webp(fixture);
}

// EXIF text is stored as plain bytes whatever the block's byte order, so a byte search finds a
// date without parsing the fields.
bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The cases are filled by position, so a new or moved field means changing each row of the table.
struct GeometryCase {
    std::string name;
    std::string source;    // file in the case folder
    json request;          // without input and output
    std::string output;    // requested name; "out.<ext>"
    // The source size is the upright one, after the EXIF orientation: upright6.jpg is stored 8 x 4
    // with orientation 6, so its row says 4 x 8.
    uint32_t source_w, source_h, width, height;
    std::string source_format;
    // Null stands for a lossless output; the expected "lossless" flag is derived from it.
    json quality;          // number or null
    json warnings;
};

// Each case runs the command in a child process, then holds the reported facts against the files
// on disk and the decoded output. Only sizes are compared here, so a wrong turn of the square logo
// would not show; pixels are compared in the next test.
TEST(RotateImageCommand, WritesTheTurnedPictureWithItsFactsAndWarnings) {
    TempDir dir;
    fs::copy_file(fixture_path("rocket.jpg"), dir / "rocket.jpg");
    fs::copy_file(fixture_path("logo_cutout.png"), dir / "logo_cutout.png");
    write_file(dir / "pages.tif", two_page_tiff());
    // Colour type 2 is RGB without alpha, so the 16 bits per channel are the one thing to warn
    // about.
    testing::PngFixture deep;
    deep.color_type = 2;
    deep.bit_depth = 16;
    write_file(dir / "deep.png", testing::make_png(test_pattern(6, 4), deep));
    write_file(dir / "upright6.jpg", testing::make_jpeg_with_orientation(test_pattern(8, 4), 6));
    write_file(dir / "anim.webp", animated_webp());

    // Some rows pin how a value is normalised: 450 is reduced to 90, quality 5 is reported as 10,
    // and the background " #102a3B " comes back trimmed and in capitals in the warning. A
    // flattening warning is expected when alpha meets JPEG, with white as the colour if none is
    // given.
    const std::vector<GeometryCase> cases = {
        {"photo quarter turn", "rocket.jpg", {{"rotate", 90}, {"format", "jpeg"}}, "out.jpg", 640, 427, 427, 640,
         "jpeg", 92, json::array()},
        {"450 is 90, quality clamped", "rocket.jpg", {{"rotate", 450}, {"format", "webp"}, {"quality", 5}}, "out.webp",
         640, 427, 427, 640, "jpeg", 10, json::array()},
        {"transparency onto white", "logo_cutout.png", {{"rotate", 180}, {"format", "jpeg"}}, "out.jpg", 500, 500, 500,
         500, "png", 92, json::array({{{"code", "alphaFlattened"}, {"detail", "#FFFFFF"}}})},
        {"transparency onto the background", "logo_cutout.png",
         {{"flipH", true}, {"format", "jpeg"}, {"background", " #102a3B "}}, "out.jpg", 500, 500, 500, 500, "png", 92,
         json::array({{{"code", "alphaFlattened"}, {"detail", "#102A3B"}}})},
        {"PNG keeps alpha", "logo_cutout.png", {{"rotate", 270}, {"format", "png"}}, "out.png", 500, 500, 500, 500,
         "png", nullptr, json::array()},
        {"two pages", "pages.tif", {{"rotate", 90}, {"format", "png"}}, "out.png", 6, 4, 4, 6, "tiff", nullptr,
         json::array({{{"code", "multiPage"}, {"detail", "2"}}})},
        {"16-bit", "deep.png", {{"flipV", true}, {"format", "png"}}, "out.png", 6, 4, 6, 4, "png", nullptr,
         json::array({{{"code", "bitDepth"}, {"detail", "16"}}})},
        {"orientation 6 is turned once more", "upright6.jpg", {{"rotate", 90}, {"format", "png"}}, "out.png", 4, 8, 8,
         4, "jpeg", nullptr, json::array()},
        {"animated WebP", "anim.webp", {{"format", "webp"}, {"rotate", 180}}, "out.webp", 6, 4, 6, 4, "webp", 92,
         json::array({{{"code", "multiPage"}, {"detail", "2"}}})},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case keeps the repeated names out.png and out.jpg from colliding. Nothing
        // here creates these folders, so the command has to make the missing parents itself.
        const fs::path out = dir / "out" / c.name / c.output;
        json request = c.request;
        request["input"] = (dir / c.source).string();
        request["output"] = out.string();
        const json answer = rotate_one(request);
        // A refusal has no "value" to inspect, so the test stops here and prints the whole answer
        // with its error text.
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const json& r = answer["value"];
        EXPECT_EQ(r["output"], out.string());
        EXPECT_EQ(r["overwritten"], false);
        EXPECT_EQ(r["sourceFormat"], c.source_format);
        EXPECT_EQ(r["bytesIn"], fs::file_size(dir / c.source));
        EXPECT_EQ(r["bytesOut"], fs::file_size(out));
        EXPECT_EQ(r["sourceWidth"], c.source_w);
        EXPECT_EQ(r["sourceHeight"], c.source_h);
        EXPECT_EQ(r["width"], c.width);
        EXPECT_EQ(r["height"], c.height);
        EXPECT_EQ(r["quality"], c.quality);
        EXPECT_EQ(r["lossless"], c.quality.is_null());
        EXPECT_EQ(r["warnings"], c.warnings);
        const RgbaImage written = decode(out);
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
        // A new file never carries EXIF: the pixels are stored turned.
        EXPECT_FALSE(imaging::extract_exif_upright(read_file(out)));
    }
}

// The flip must come after the turn. 270 with flipV amounts to a mirror along the main diagonal;
// flipping first and then turning would mirror along the other one, so a swapped order fails. The
// uneven 7 x 3 picture also makes a missed swap of the sides visible.
TEST(RotateImageCommand, LosslessOutputHoldsExactlyTheTurnedPixels) {
    TempDir dir;
    const RgbaImage src = test_pattern(7, 3, true);
    write_file(dir / "a.png", testing::make_png(src));
    const json answer = rotate_one({{"input", (dir / "a.png").string()}, {"output", (dir / "b.png").string()},
                                    {"rotate", 270}, {"flipV", true}, {"format", "png"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(decode(dir / "b.png"), *apply_rotate_flip(src, 270, false, true));
}

// The pixels are stored turned, so the kept EXIF must change its orientation to 1 while its other
// fields survive.
TEST(RotateImageCommand, OverwritesInPlaceKeepingModeBitsAndTheExifUpright) {
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    const std::string date = "2021:07:14 09:30:00";
    write_file(photo, jpeg_with_exif(test_pattern(8, 4), exif_with_date(6, date)));
    // 0640 differs from 0644 and 0600, the usual modes of a new file and of a temporary one, so a
    // replaced file that lost its mode shows up.
    ASSERT_EQ(::chmod(photo.c_str(), 0640), 0);
    // Taken before the command runs, because the same path holds the new picture afterwards.
    const uint64_t before = fs::file_size(photo);

    const json answer = rotate_one({{"input", photo.string()}, {"output", photo.string()}, {"rotate", 90},
                                    {"format", "jpeg"}, {"overwrite", true}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const json& r = answer["value"];
    EXPECT_EQ(r["overwritten"], true);
    EXPECT_EQ(r["output"], photo.string());
    EXPECT_EQ(r["bytesIn"], before);
    EXPECT_EQ(r["bytesOut"], fs::file_size(photo));
    // Stored 8 x 4 with orientation 6 is 4 x 8 upright; a quarter turn makes it 8 x 4.
    EXPECT_EQ(r["sourceWidth"], 4);
    EXPECT_EQ(r["width"], 8);

    struct stat st{};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const Bytes now = read_file(photo);
    auto header = imaging::probe_image_bytes(now);
    ASSERT_TRUE(header) << header.error();
    // A leftover 6 would make viewers turn the picture a second time and show the stored 8 x 4 as
    // 4 x 8.
    EXPECT_EQ(header->orientation, 1);
    EXPECT_EQ(header->width, 8u);
    auto exif = imaging::extract_exif_upright(now);
    ASSERT_TRUE(exif);
    // The date came only from the source's block, so finding it shows that block was carried over
    // and not replaced by a bare orientation entry.
    EXPECT_TRUE(contains(*exif, date));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.jpg"});
}

// IFD0 with the orientation and the Exif IFD, which states the stored picture's size (SHORT or
// LONG) and the capture date.
Bytes exif_with_size(bool big, uint16_t orientation, uint16_t type, uint32_t width, uint32_t height) {
    namespace t = imaging::exif::test;
    // Type 3 is SHORT; any other value is written as LONG, for which the cases use 4.
    const auto size = [&](uint16_t tag, uint32_t v) {
        return type == 3 ? t::short_field(big, tag, {v}) : t::long_field(big, tag, {v});
    };
    t::Writer w(big);
    w.text(big ? "MM" : "II").u16(42).u32(8);
    // The Exif IFD follows IFD0's count, two entries and link.
    t::write_ifd(w, {t::short_field(big, 0x0112, {orientation}), t::long_field(big, 0x8769, {8 + 2 + 24 + 4})});
    // The Exif IFD starts at 8 + 2 + 24 + 4 = 38, the offset given by tag 0x8769 in IFD0; another
    // entry in IFD0 would move it by 12. The tags are DateTimeOriginal, PixelXDimension and
    // PixelYDimension, in the ascending order TIFF asks for.
    t::write_ifd(w, {t::ascii_field(0x9003, "2021:07:14 09:30:00"), size(0xA002, width), size(0xA003, height)});
    return w.take();
}

// What exiftool reads as the Exif IFD's PixelXDimension and PixelYDimension, "w h".
std::string exiftool_size(const fs::path& file) {
    // -n prints plain numbers and -s3 prints values without names, one per line. The ExifIFD group
    // keeps a size held in another directory from being read instead. The path is put in single
    // quotes, so it must not contain one.
    const std::string command =
        "exiftool -n -s3 -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight '" + file.string() + "'";
    // pclose as the deleter closes the pipe on return; the exit status is not looked at, so a
    // failed run shows as an empty or short text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (const size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    // "24\n40\n" becomes "24 40 " and, once trimmed, "24 40", the form the caller builds from its
    // expected numbers.
    std::replace(out.begin(), out.end(), '\n', ' ');
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// After an in-place turn the kept EXIF must state the size of the new picture, in the same field
// type as before. The sizes are read back with the project's own reader and, where installed, with
// exiftool as an independent second reader.
TEST(RotateImageCommand, InPlaceTurnStatesTheOutputsPixelDimensionsInTheKeptExif) {
    const bool exiftool = std::system("command -v exiftool >/dev/null 2>&1") == 0;
    struct Case {
        const char* name;
        std::string file;
        imaging::OutputFormat format;
        bool big;
        uint16_t orientation, type;
        uint32_t stored_w, stored_h;  // the picture as stored, and what its EXIF states
        uint16_t rotate;
        uint32_t width, height;  // the output
        uint16_t type_after;
    };
    using F = imaging::OutputFormat;
    // Quarter turns swap the stated sides and the half turn keeps them. The type after the turn
    // equals the type before in each row, so a SHORT may not be widened to LONG, nor a LONG
    // narrowed.
    const std::vector<Case> cases = {
        {"JPEG, SHORTs, a quarter turn", "photo.jpg", F::Jpeg, false, 1, 3, 40, 24, 90, 24, 40, 3},
        {"JPEG, big-endian LONGs, three quarters", "photo.jpg", F::Jpeg, true, 1, 4, 40, 24, 270, 24, 40, 4},
        {"JPEG, a half turn keeps the sides", "photo.jpg", F::Jpeg, false, 1, 3, 40, 24, 180, 40, 24, 3},
        // Stored 40 x 24 turned upright by its orientation (24 x 40), then a quarter turn: 40 x 24.
        {"JPEG, orientation 6 then a quarter turn", "photo.jpg", F::Jpeg, false, 6, 3, 40, 24, 90, 40, 24, 3},
        {"PNG", "shot.png", F::Png, true, 1, 3, 30, 20, 90, 20, 30, 3},
        {"WebP", "pic.webp", F::Webp, false, 1, 4, 30, 20, 270, 20, 30, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the name photo.jpg, so each one gets its own folder.
        TempDir dir;
        const fs::path file = dir / c.file;
        // The block states the size as stored, before orientation and turn; where the sides swap,
        // an untouched block would fail the checks below.
        const Bytes block = exif_with_size(c.big, c.orientation, c.type, c.stored_w, c.stored_h);
        auto encoded =
            imaging::encode_for_format(c.format, test_pattern(c.stored_w, c.stored_h), 90, {255, 255, 255}, {}, block);
        ASSERT_TRUE(encoded) << encoded.error();
        write_file(file, encoded->bytes);
        const json answer = rotate_one({{"input", file.string()}, {"output", file.string()}, {"rotate", c.rotate},
                                        {"format", c.format == imaging::OutputFormat::Jpeg  ? "jpeg"
                                   : c.format == imaging::OutputFormat::Png ? "png"
                                                                            : "webp"},
                                        {"overwrite", true}});
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["value"]["width"], c.width);
        EXPECT_EQ(answer["value"]["height"], c.height);

        auto exif = imaging::extract_exif_upright(read_file(file));
        ASSERT_TRUE(exif);
        const auto fields = imaging::exif::read_exif_fields(*exif);
        ASSERT_TRUE(fields);
        const auto* x = fields->find(imaging::exif::kTagPixelXDimension, imaging::exif::FieldContext::Exif);
        const auto* y = fields->find(imaging::exif::kTagPixelYDimension, imaging::exif::FieldContext::Exif);
        // Both fields must be present before they are dereferenced; dropping them from the EXIF
        // also counts as a failure.
        ASSERT_TRUE(x && y);
        EXPECT_EQ(imaging::exif::field_unsigned(*x), c.width);
        EXPECT_EQ(imaging::exif::field_unsigned(*y), c.height);
        EXPECT_EQ(x->type, c.type_after);
        EXPECT_EQ(y->type, c.type_after);
        EXPECT_TRUE(contains(*exif, "2021:07:14 09:30:00"));
        if (exiftool) {
            EXPECT_EQ(exiftool_size(file), std::to_string(c.width) + " " + std::to_string(c.height));
        }
    }
    // The skip comes after the loop, so the checks with the project's reader have all run, and a
    // failure among them still fails the test.
    if (!exiftool) GTEST_SKIP() << "checked with the project's reader only: exiftool is not installed";
}

// The source must stay byte for byte as it was until the new picture is completely written, and a
// half-written temporary file must be cleaned up.
TEST(RotateImageCommand, AFailedInPlaceWriteLeavesTheSourceAndNoTemporaryFile) {
    // The payload and the captured answer go to root, so the final listing of dir holds nothing
    // but the picture and possible leftovers.
    TempDir dir, root;
    const fs::path photo = dir / "photo.png";
    // The picture has to be big enough for its turned PNG to pass the 4 KiB limit; a much smaller
    // one would be written without an error. The source itself is written by this process, which
    // has no such limit.
    const Bytes original = testing::make_png(test_pattern(300, 200, true));
    write_file(photo, original);
    const json payload = {{"request", {{"input", photo.string()}, {"output", photo.string()}, {"rotate", 90},
                                       {"format", "png"}, {"overwrite", true}}}};
    // The temporary stream is closed at the end of this statement, so the payload is complete on
    // disk before the shell reads it.
    std::ofstream(root / "payload") << payload.dump();
    // Files may not grow past 4 KiB in the child; with the signal ignored the write fails instead.
    const std::string command = "sh -c \"trap '' XFSZ; ulimit -f 8; exec '" MORVANE_INVOKE_BIN
                                "' rotate_image \\\"\\$(cat '" + (root / "payload").string() + "')\\\"\" >'" +
                                (root / "out").string() + "' 2>/dev/null";
    std::system(command.c_str());
    const json answer = json::parse(testing::read_text_file(root / "out"), nullptr, false);
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"], "cannot write " + photo.string() + ": File too large");
    EXPECT_EQ(read_file(photo), original);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.png"});
}

// Where a request is wrong in two ways, the text also fixes which check comes first.
TEST(RotateImageCommand, RefusesWithTheExactTexts) {
    TempDir dir;
    write_file(dir / "a.png", testing::make_png(test_pattern(6, 4)));
    write_file(dir / "pages.tif", two_page_tiff());
    write_file(dir / "anim.webp", animated_webp());
    write_file(dir / "tall.png", testing::make_png(test_pattern(1, 17000)));
    const std::string a = (dir / "a.png").string(), out = (dir / "out.jpg").string();
    const std::string missing = (dir / "missing.jpg").string();
    const std::string tiff = (dir / "pages.tif").string(), anim = (dir / "anim.webp").string();
    // The picture is 1 x 17000 and becomes 17000 x 1 when turned, beyond WebP's limit of 16383 per
    // side. The expected text comes from the encoder's own check, so the limit is tested on the
    // turned size and the wording is kept in one place.
    const std::string tall_refusal = imaging::check_output_dimensions(imaging::OutputFormat::Webp, 17000, 1).error();

    struct Case {
        std::string name;
        json request;
        std::string error;
    };
    // The in-place TIFF asks for PNG, so its format differs too, yet the multi-page text is
    // expected: that check must come before the format check. The 405 degree row shows that the
    // text names the reduced angle, 405 - 360 = 45.
    const std::vector<Case> cases = {
        // The file does not exist: refused before any read is tried.
        {"source named, no overwrite", {{"input", missing}, {"output", missing}, {"format", "jpeg"}},
         "refusing to overwrite the source image"},
        {"bad background", {{"input", a}, {"output", out}, {"format", "jpeg"}, {"background", "#12"}},
         "invalid background color: #12"},
        {"unreadable", {{"input", missing}, {"output", out}, {"format", "jpeg"}},
         "cannot read " + missing + ": No such file or directory"},
        {"45 degrees", {{"input", a}, {"output", out}, {"format", "jpeg"}, {"rotate", 45}}, "unsupported rotation angle: 45"},
        {"405 degrees", {{"input", a}, {"output", out}, {"format", "jpeg"}, {"rotate", 405}},
         "unsupported rotation angle: 45"},
        {"turned too wide for WebP", {{"input", (dir / "tall.png").string()}, {"output", out}, {"format", "webp"}, {"rotate", 90}},
         tall_refusal},
        {"in place, other format", {{"input", a}, {"output", a}, {"format", "jpeg"}, {"overwrite", true}},
         "cannot overwrite " + a + " in place: output format differs from the source"},
        {"in place, TIFF pages", {{"input", tiff}, {"output", tiff}, {"format", "png"}, {"overwrite", true}},
         "cannot overwrite " + tiff + " in place: animated or multi-page image"},
        {"in place, animation", {{"input", anim}, {"output", anim}, {"format", "webp"}, {"overwrite", true}},
         "cannot overwrite " + anim + " in place: animated or multi-page image"},
    };
    // Compared again after the last case, so an out.jpg or a temporary file left by one of the
    // refusals is noticed.
    const std::vector<std::string> before = names_in(dir.path());
    for (const Case& c : cases) {
        const json answer = rotate_one(c.request);
        EXPECT_EQ(answer["ok"], false) << c.name;
        EXPECT_EQ(answer["error"], c.error) << c.name;
    }
    EXPECT_EQ(names_in(dir.path()), before) << "nothing written by a refusal";
}

// One failing item must not fail the batch: the answer is ok, and each item carries either an
// outcome or an error, with null for the other.
TEST(RotateImagesCommand, EmitsEveryItemAndTakesTheNextFreeName) {
    TempDir dir, root;
    fs::copy_file(fixture_path("rocket.jpg"), dir / "rocket.jpg");
    // A single byte that is no picture is enough to occupy the name and to show afterwards that it
    // was not overwritten. The output then takes the name taken-2.jpg.
    write_file(dir / "taken.jpg", Bytes{'k'});
    const json requests = json::array(
        {{{"input", (dir / "rocket.jpg").string()}, {"output", (dir / "taken.jpg").string()}, {"rotate", 90}, {"format", "jpeg"}},
         {{"input", (dir / "nope.jpg").string()}, {"output", (dir / "x.jpg").string()}, {"format", "jpeg"}}});
    const testing::InvokeChild run = testing::run_invoke_child(root.path(), "rotate_images", {{"requests", requests}});
    const json answer = run.answer();
    ASSERT_EQ(answer["ok"], true) << run.out << run.err;
    const json& items = answer["value"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["index"], 0);
    EXPECT_EQ(items[0]["outcome"]["output"], (dir / "taken-2.jpg").string());
    EXPECT_TRUE(items[0]["error"].is_null());
    EXPECT_EQ(items[1]["error"], "cannot read " + (dir / "nope.jpg").string() + ": No such file or directory");
    EXPECT_TRUE(items[1]["outcome"].is_null());
    EXPECT_EQ(read_file(dir / "taken.jpg"), Bytes{'k'});

    // Progress is stored by its index, so the order in which the events arrive does not matter. An
    // index outside the batch throws from at(), and a repeated one leaves a null slot that differs
    // from the answer.
    std::vector<json> progress(2);
    size_t seen = 0;
    for (const auto& [name, payload] : run.events())
        if (name == "morvane://rotate-progress") progress.at(payload["index"].get<size_t>()) = payload, ++seen;
    EXPECT_EQ(seen, 2u);
    // Each event carries the complete item, equal to the one in the final answer, including
    // measured values such as the elapsed time.
    EXPECT_EQ(json(progress), items);
}

}  // namespace
}  // namespace morvane::rotate
