// Where cleaned files land: in place through a temporary file (mode bits, links, the names taken),
// or saved as new beside the wanted name, never over an existing file or the source.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "clean_fixtures.hpp"
#include "exif_cleaner/clean.hpp"
#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/place_output.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// Checks where a cleaned photo ends up on disk and what is left around it. The earlier tests run
// exif_clean_file on a photo in a fresh temporary folder, then look at the result, the files'
// bytes or mode bits and the names in the folder, so that a stray temporary file shows. The last
// two call place_clean_output directly with a few made-up bytes, since placing depends on the
// request and the two formats. Tests that change the working folder put it back before their first
// ASSERT, whose early return would otherwise leave it changed for later tests.
uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Sorted, because directory_iterator gives entries in no set order and the tests compare whole
// lists. It does not descend, so a subfolder counts as one name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// In place takes two things together: the output names the input, and overwrite is on.
// SaveAsNewRefusesTheSourceItself leaves the second unset and is refused.
ExifCleanRequest in_place(const fs::path& file) {
    ExifCleanRequest r;
    r.input = file.string();
    r.output = file.string();
    r.overwrite = true;
    return r;
}

// The result reports the link's path while the new bytes go to the file behind it. A plain rename
// over the link would replace the link with a file and leave the target with its GPS.
TEST(CleanPlacement, InPlaceKeepsModeAndWritesThroughALink) {
    TempDir dir;
    fs::create_directories(dir / "photos");
    const fs::path target = dir / "photos" / "photo.jpg";
    write_file(target, phone_jpeg());
    // Tighter than the usual 0644, so a replacement made with default mode bits would show.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const fs::path link = dir / "link.jpg";
    fs::create_symlink(target, link);

    auto r = exif_clean_file(in_place(link));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->overwritten);
    EXPECT_EQ(r->output, link.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(mode_of(target), 0600u);
    auto after = exif_inspect_file(target.string());
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(after->has_gps);
    EXPECT_FALSE(after->has_removable_all);
    EXPECT_EQ(fs::file_size(target), r->bytes_out);
    // No temporary file is left in either folder.
    EXPECT_EQ(names_in(dir / "photos"), std::vector<std::string>{"photo.jpg"});
    // Both folders are listed, since a temporary file could have been made beside the link or
    // beside its target.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.jpg", "photos"}));
}

TEST(CleanPlacement, SavedAsNewNeverReplacesAndStaysPrivate) {
    TempDir dir;
    const fs::path source = dir / "photo.jpg";
    write_file(source, phone_jpeg());
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    const Bytes before = read_file(source);
    const fs::path wanted = dir / "clean.jpg";
    write_file(wanted, Bytes{'o', 'l', 'd'});

    // With overwrite on, an output that is not the source is still never replaced.
    for (const bool overwrite : {false, true}) {
        ExifCleanRequest request;
        request.input = source.string();
        request.output = wanted.string();
        request.overwrite = overwrite;
        auto r = exif_clean_file(request);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->overwritten);
        // clean.jpg is taken, so the first round gets clean-2.jpg. That file stays, so the second
        // round, with overwrite on, gets clean-3.jpg.
        EXPECT_EQ(r->output, (dir / (overwrite ? "clean-3.jpg" : "clean-2.jpg")).string());
        // The new file carries the source's 0600, so a private photo does not become readable to
        // others through its cleaned copy.
        EXPECT_EQ(mode_of(r->output), 0600u);
    }
    EXPECT_EQ(read_file(wanted), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(read_file(source), before);
}

TEST(CleanPlacement, SaveAsNewRefusesTheSourceItself) {
    TempDir dir;
    const fs::path source = dir / "photo.jpg";
    write_file(source, phone_jpeg());
    const Bytes before = read_file(source);
    ExifCleanRequest request;
    request.input = source.string();
    // The extra "." makes the text differ from the input while naming the same file, so comparing
    // the two strings would not be enough to refuse it.
    request.output = (dir / "." / "photo.jpg").string();
    auto r = exif_clean_file(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing to overwrite the source file in save-as-new mode");
    EXPECT_EQ(read_file(source), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(CleanPlacement, ThousandTakenTemporaryNamesLeaveTheSourceAlone) {
    TempDir dir;
    const fs::path source = dir / "photo.jpg";
    write_file(source, phone_jpeg());
    const Bytes before = read_file(source);
    const uint64_t first = peek_exif_clean_temporary_counter();
    // Takes every name the next run can try: kCleanTemporaryAttempts numbers in a row from the
    // counter's present value.
    for (uint64_t n = first; n < first + kCleanTemporaryAttempts; ++n) write_file(dir / exif_clean_temporary_name(n), {});
    auto r = exif_clean_file(in_place(source));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot allocate a temporary file to overwrite " + source.string());
    EXPECT_EQ(read_file(source), before);
    // Each failed attempt uses up its number, so the counter now stands just past the taken block
    // and the next run starts on a free name.
    EXPECT_EQ(peek_exif_clean_temporary_counter(), first + kCleanTemporaryAttempts);
    EXPECT_EQ(exif_clean_temporary_name(7), ".morvane-exif-tmp-" + std::to_string(::getpid()) + "-7");

    // The next name is free again.
    auto again = exif_clean_file(in_place(source));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->overwritten);
    // The blocking files are all still there, plus photo.jpg; the second run's own temporary file
    // is gone.
    EXPECT_EQ(names_in(dir.path()).size(), kCleanTemporaryAttempts + 1);
}

TEST(CleanPlacement, BareFileNameIsReplacedInTheCurrentFolder) {
    TempDir dir;
    write_file(dir / "photo.jpg", phone_jpeg());
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    // A bare name has an empty parent path, so the folder for the temporary file has to be taken
    // as the working folder.
    auto r = exif_clean_file(in_place("photo.jpg"));
    fs::current_path(previous);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->overwritten);
    EXPECT_EQ(r->output, "photo.jpg");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(CleanPlacement, ChangedFormatTakesItsExtension) {
    struct Case {
        std::string wanted;
        imaging::SourceFormat written;
        std::string expected;
    };
    // A changed format swaps the extension (.heic to .jpg) or adds one where there is none (scan
    // to scan.png). TIFF written from TIFF keeps the .tif it was given.
    const Case cases[] = {{"out/photo.heic", imaging::SourceFormat::Jpeg, "out/photo.jpg"},
                          {"out/scan", imaging::SourceFormat::Png, "out/scan.png"},
                          {"out/scan.tif", imaging::SourceFormat::Tiff, "out/scan.tif"}};
    for (const Case& c : cases) {
        TempDir dir;
        ExifCleanRequest request;
        request.input = (dir / "source").string();
        request.output = (dir / c.wanted).string();
        const imaging::SourceFormat source =
            c.written == imaging::SourceFormat::Tiff ? imaging::SourceFormat::Tiff : imaging::SourceFormat::Heic;
        auto placed = place_clean_output(request, source, c.written, Bytes{1, 2, 3}, 0644);
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(placed->output, (dir / c.expected).string());
        EXPECT_FALSE(placed->overwritten);
    }
}

// With a format change an empty name would take the new extension and become a hidden ".jpg" in
// the working folder.
TEST(CleanPlacement, AnEmptyOutputIsRefusedWhateverFormatIsWritten) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    ExifCleanRequest request;
    request.input = (dir / "photo.heic").string();
    request.output = "";
    auto changed =
        place_clean_output(request, imaging::SourceFormat::Heic, imaging::SourceFormat::Jpeg, Bytes{1}, 0644);
    // Here the formats are equal and no extension is due, so the refusal must not hang on the
    // format change.
    auto same = place_clean_output(request, imaging::SourceFormat::Png, imaging::SourceFormat::Png, Bytes{1}, 0644);
    fs::current_path(previous);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "output path is empty");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error(), "output path is empty");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvane::exif_cleaner
