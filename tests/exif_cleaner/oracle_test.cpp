// Our raw EXIF tags against exiv2's list (tag, directory, type, count) and our GPS degrees against
// exiftool's, on the well-formed fixtures. Both readers come from scripts/setup.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "exif_cleaner/inspect.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/exif_locator.hpp"
#include "inspect_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

namespace fs = std::filesystem;
using imaging::exif::FieldContext;
using namespace test;

// Reads the child's standard output until fread returns 0; unique_ptr closes the pipe with pclose
// on each return path. The exit status is dropped, so callers see a failed command as empty or
// unparsable text.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (const size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

// The shell's "command -v" prints something when it finds the tool and nothing otherwise, so empty
// output means the tool is missing.
bool have(const char* tool) { return !run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// The index is the TIFF type code: 2 gives "Ascii", 5 gives "Rational". The spelling has to match
// exiv2's, since rows are compared as text; codes from 14 up give "?".
std::string type_name(uint16_t type) {
    static const char* names[] = {"?", "Byte", "Ascii", "Short", "Long", "Rational", "SByte", "Undefined",
                                  "SShort", "SLong", "SRational", "Float", "Double", "Ifd"};
    return type < 14 ? names[type] : "?";
}

// Maps a field's context to exiv2's group name. TIFF directories go by index: 0 is "Image", 1 is
// "Thumbnail", 2 becomes "Image2".
std::string group_of(const imaging::exif::ExifField& f) {
    switch (f.context) {
        case FieldContext::Exif: return "Photo";
        case FieldContext::Gps: return "GPSInfo";
        case FieldContext::Interop: return "Iop";
        case FieldContext::Tiff: return f.directory == 0 ? "Image" : f.directory == 1 ? "Thumbnail" : "Image" + std::to_string(f.directory);
    }
    return "?";
}

// Builds rows in the shape exiv2_rows produces. A field with tag 0xA420, type 2 and count 5 in the
// Exif directory becomes "0xa420 Photo Ascii 5".
std::vector<std::string> ours(const fs::path& file) {
    const Bytes bytes = morvane::testing::read_file(file);
    std::optional<imaging::exif::ExifFields> fields;
    if (auto block = imaging::exif::find_exif_block(bytes)) {
        fields = imaging::exif::read_exif_fields(*block);
    } else {
        fields = imaging::exif::read_exif_fields(bytes);  // a TIFF file's own directories
    }
    std::vector<std::string> rows;
    // Unreadable fields give no rows, which the caller sees as a mismatch because it has already
    // required exiv2's list to be non-empty.
    if (!fields) return rows;
    for (const auto& f : fields->fields) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04x", f.tag);
        rows.push_back(std::string(tag) + " " + group_of(f) + " " + type_name(f.type) + " " + std::to_string(f.count));
    }
    // Both lists are sorted, so the order in which the two readers walk directories does not
    // matter, while a duplicated or missing tag still shows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> exiv2_rows(const fs::path& file) {
    std::istringstream in(run("exiv2 -q -pv '" + file.string() + "' 2>/dev/null"));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag, group, name, type, count;
        // A line with fewer than five words is skipped. The name is read just to reach the type
        // and count behind it, and the value that follows is ignored.
        if (!(words >> tag >> group >> name >> type >> count)) continue;
        rows.push_back(tag + " " + group + " " + type + " " + count);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct Fixture {
    std::string name;
    Bytes bytes;
};

// The same phone metadata in little-endian JPEG, big-endian JPEG and WebP, so both byte orders and
// two containers go through the readers.
std::vector<Fixture> fixtures() {
    const Bytes rocket = morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg"));
    const Bytes thumb = morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12));
    ExifSpec interop = phone_exif_spec(thumb, true);
    interop.ifd0.push_back(ascii_field(0x0131, "Editor 2"));
    // Type 2 is ASCII and the count of 5 includes the closing NUL. Five bytes do not fit a
    // directory entry's 4-byte value field, so the text is stored out of line.
    interop.exif.push_back({0xA420, 2, 5, {'a', 'b', 'c', 'd', 0}});
    return {
        {"phone-le.jpg", insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(phone_exif_spec(thumb)))}})},
        {"phone-be.jpg", insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(interop))}})},
        {"phone.webp", [] {
             morvane::testing::WebpFixture webp;
             webp.exif = build_exif(phone_exif_spec({}));
             return morvane::testing::make_webp(morvane::testing::test_pattern(16, 16), webp);
         }()},
    };
}

TEST(Oracles, RawTagsMatchExiv2) {
    if (!have("exiv2")) GTEST_SKIP() << "exiv2 is not installed (scripts/setup installs it)";
    morvane::testing::TempDir dir;
    // The TIFF fixture takes the other branch in ours(), where the whole file is read as the
    // directory block.
    std::vector<fs::path> files{morvane::testing::fixture_path("multipage_rgb.tif")};
    for (const Fixture& f : fixtures()) {
        files.push_back(dir / f.name);
        morvane::testing::write_file(files.back(), f.bytes);
    }
    for (const fs::path& file : files) {
        const auto expected = exiv2_rows(file);
        // Without this check, two readers that both found nothing would compare equal and the test
        // would pass.
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_EQ(ours(file), expected) << file;
    }
}

TEST(Oracles, GpsDegreesMatchExiftool) {
    if (!have("exiftool")) GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    morvane::testing::TempDir dir;
    ExifSpec south;
    // South and west must come out negative: 33 + 52/60 + 7.68/3600 gives -33.8688, and 70 +
    // 39.59/60 + 0 gives about -70.659833. The second has its fraction in the minutes.
    south.gps = {ascii_field(0x0001, "S"), rational_field(false, 0x0002, {{33, 1}, {52, 1}, {768, 100}}),
                 ascii_field(0x0003, "W"), rational_field(false, 0x0004, {{70, 1}, {3959, 100}, {0, 1}})};
    std::vector<Fixture> cases = fixtures();
    cases.push_back({"south.jpg", insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)),
                                                        {{0xE1, exif_payload(build_exif(south))}})});
    for (const Fixture& f : cases) {
        const fs::path file = dir / f.name;
        morvane::testing::write_file(file, f.bytes);
        // The -n switch makes exiftool print signed decimal numbers. Passing false turns off parse
        // exceptions, so bad output becomes a discarded value that the is_array check below
        // rejects.
        const auto answer = nlohmann::json::parse(
            run("exiftool -n -json -Composite:GPSLatitude -Composite:GPSLongitude '" + file.string() + "'"), nullptr, false);
        ASSERT_TRUE(answer.is_array()) << f.name;
        const auto report = exif_inspect_file(file.string());
        ASSERT_TRUE(report && report->gps) << f.name;
        // The tolerance of 1e-9 degrees allows for rounding in the printed decimals while still
        // catching an error in the degree, minute and second arithmetic.
        EXPECT_NEAR(report->gps->latitude, answer[0]["GPSLatitude"].get<double>(), 1e-9) << f.name;
        EXPECT_NEAR(report->gps->longitude, answer[0]["GPSLongitude"].get<double>(), 1e-9) << f.name;
    }
}

}  // namespace
}  // namespace morvane::exif_cleaner
