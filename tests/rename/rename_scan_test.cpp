// The scan and the folder listing on made folder trees: order, hidden names, recursion, link
// loops, dimensions from headers and the EXIF facts.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rename/rename_scan.hpp"
#include "rename_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::rename {
namespace {

namespace fs = std::filesystem;
using testing::ExifFields;
using testing::TempDir;
using testing::write_text;

// Runs the scan and listing jobs on real temporary folders and compares the returned entries with
// exact expectations. Each test that touches the disk builds its own tree first, so none depends
// on another. Names are compared as a sequence, which makes the order of the scan part of what is
// checked. Date parsing and the extension check are also tested directly, without files.
std::vector<std::string> names_of(const std::vector<RenameScanEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(IsRenameImageExt, TwelveExtensionsAnyAsciiCase) {
    for (const char* yes : {"a.jpg", "a.JPEG", "b.Png", "c.webp", "d.gif", "e.bmp", "f.tif", "g.TIFF", "h.heic",
                            "i.heif", "j.avif", "k.svg", "x.tar.jpg"})
        EXPECT_TRUE(is_rename_image_ext(yes)) << yes;
    // The extension needs a name before its dot and has to be the last one, so ".jpg" and
    // "a.jpg.txt" both fail.
    for (const char* no : {".jpg", "jpg", "a.jpg.txt", "a.jp", "a."}) EXPECT_FALSE(is_rename_image_ext(no)) << no;
}

TEST(ParseExifDate, NormalisesDatesAndRefusesOthers) {
    EXPECT_EQ(parse_exif_date("2021:07:04 18:30:05"), "2021-07-04 18:30:05");
    EXPECT_EQ(parse_exif_date("2021:07:04"), "2021-07-04");
    // The ISO form is accepted too: the T turns into a space and the trailing Z is dropped.
    EXPECT_EQ(parse_exif_date("2021-07-04T18:30:05Z"), "2021-07-04 18:30:05");
    EXPECT_EQ(parse_exif_date("2021/07/04 18:30:05"), std::nullopt);
    // Some files carry a date with the separators in place but blanks for digits, and that counts
    // as no date.
    EXPECT_EQ(parse_exif_date("    :  :     :  :  "), std::nullopt);
    EXPECT_EQ(parse_exif_date("2021:07"), std::nullopt);
}

TEST(RenameScan, OrderHiddenNamesRecursionAndRepeats) {
    TempDir dir;
    const auto pixel = testing::make_png(testing::test_pattern(2, 2));
    testing::write_file(dir / "a.JPG", testing::make_jpeg(testing::test_pattern(3, 2)));
    testing::write_file(dir / "B.png", pixel);
    testing::write_file(dir / ".hidden.jpg", pixel);
    write_text(dir / "notes.txt", "x");
    fs::create_directory(dir / "sub");
    testing::write_file(dir / "sub" / "c.png", pixel);
    fs::create_directory(dir / ".secret");
    // The picture inside has a plain name, so only the hidden folder can keep it out of the
    // recursive result.
    testing::write_file(dir / ".secret" / "d.png", pixel);

    const std::string folder = dir.path().string();
    // Capital B (0x42) comes before small a (0x61) in byte order. A sort that ignored case would
    // put a.JPG first.
    EXPECT_EQ(names_of(rename_scan_job(std::vector<std::string>{folder}, false)), (std::vector<std::string>{"B.png", "a.JPG"}));
    EXPECT_EQ(names_of(rename_scan_job(std::vector<std::string>{folder}, true)),
              (std::vector<std::string>{"B.png", "a.JPG", "c.png"}));
    // A file given after its folder, the folder twice, a missing path and a text file: once each.
    const auto repeated = rename_scan_job(
        std::vector<std::string>{(dir / "a.JPG").string(), folder, folder, (dir / "nope.jpg").string(),
                                 (dir / "notes.txt").string()},
        false);
    // a.JPG leads because it was given first. The folder then adds only B.png, as its own a.JPG is
    // already present.
    EXPECT_EQ(names_of(repeated), (std::vector<std::string>{"a.JPG", "B.png"}));
}

// Such a path reaches the page only as text with U+FFFD in it, which names no file when sent
// back: listed, but with the reason it cannot be renamed.
TEST(RenameScan, NamesThatAreNotUtf8AreListedAsNotRenamable) {
    TempDir dir;
    const auto pixel = testing::make_png(testing::test_pattern(2, 2));
    testing::write_file(dir / "ok.png", pixel);
    testing::write_file(dir / "caf\xe9.png", pixel);  // Latin-1, as an old archive may hold it
    fs::create_directory(dir / "old\xff");
    // The file's own name is valid here, so the reason has to come from the folder above it.
    testing::write_file(dir / "old\xff" / "inner.png", pixel);
    const auto found = rename_scan_job(std::vector<std::string>{dir.path().string()}, true);
    ASSERT_EQ(found.size(), 3u);
    // The single bad byte 0xE9 shows up as one U+FFFD and the rest of the name is kept.
    EXPECT_EQ(found[0].name, "caf\uFFFD.png");
    EXPECT_EQ(found[0].not_renamable_reason, std::optional<std::string>("file name is not valid UTF-8"));
    EXPECT_EQ(found[1].name, "ok.png");
    EXPECT_EQ(found[1].not_renamable_reason, std::nullopt);
    // inner.png follows ok.png although its bare name would sort first, so the order is not by
    // name alone.
    EXPECT_EQ(found[2].name, "inner.png");
    EXPECT_EQ(found[2].directory, dir.path().string() + "/old\uFFFD");
    EXPECT_EQ(found[2].not_renamable_reason, std::optional<std::string>("folder name is not valid UTF-8"));
    // A name that holds U+FFFD itself is valid UTF-8 and stays renamable.
    testing::write_file(dir / "\uFFFD.png", pixel);
    const auto given = rename_scan_job(std::vector<std::string>{(dir / "\uFFFD.png").string()}, false);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].not_renamable_reason, std::nullopt);
}

// Safe form: a link back to an ancestor ends the walk instead of looping.
TEST(RenameScan, FolderLinkLoopEnds) {
    TempDir dir;
    fs::create_directories(dir / "top" / "inner");
    testing::write_file(dir / "top" / "inner" / "x.png", testing::make_png(testing::test_pattern(2, 2)));
    // The link makes top/inner/loop/inner/loop and so on valid paths to the same folder. x.png
    // must still be found exactly once.
    fs::create_directory_symlink(dir / "top", dir / "top" / "inner" / "loop");
    const auto found = rename_scan_job(std::vector<std::string>{(dir / "top").string()}, true);
    EXPECT_EQ(names_of(found), std::vector<std::string>{"x.png"});
}

TEST(RenameScan, FactsFromHeadersAndExif) {
    TempDir dir;
    ExifFields rotated;
    // Orientation 6 means a quarter turn for display, so the 40 x 30 stored pixels are expected
    // back as 30 x 40.
    rotated.orientation = 6;
    // The outer blanks and the quotes inside them both have to go, leaving the bare model name.
    rotated.model = "  \"Canon EOS R5\"  ";
    rotated.date_time_original = "2021:07:04 18:30:05";
    testing::write_file(dir / "rotated.jpg", testing::exif_jpeg(40, 30, rotated));
    ExifFields blank_original;
    // A blank DateTimeOriginal must not hide the usable DateTime set next to it.
    blank_original.date_time_original = "                   ";
    blank_original.date_time = "2020:01:02 03:04:05";
    testing::write_file(dir / "fallback.jpg", testing::exif_jpeg(8, 8, blank_original));
    ExifFields slashes;
    // This date has no accepted form and there is no second one to fall back to, so the entry ends
    // up without a date.
    slashes.date_time = "2020/01/02 03:04:05";
    slashes.model = "   ";
    testing::write_file(dir / "slashes.jpg", testing::exif_jpeg(8, 8, slashes));
    // An image extension is enough to be listed. The unreadable header leaves width and height at
    // 0, while the size is still the 12 bytes of text.
    write_text(dir / "photo.jpg", "not an image");
    testing::write_file(dir / "anim.gif", testing::make_gif(testing::test_pattern(14, 25), 2));

    const auto found = rename_scan_job(std::vector<std::string>{dir.path().string()}, false);
    ASSERT_EQ(names_of(found), (std::vector<std::string>{"anim.gif", "fallback.jpg", "photo.jpg", "rotated.jpg", "slashes.jpg"}));
    const RenameScanEntry& gif = found[0];
    EXPECT_EQ(gif.width, 14u);
    EXPECT_EQ(gif.height, 25u);
    EXPECT_EQ(found[1].taken_date, "2020-01-02 03:04:05");
    EXPECT_EQ(found[1].camera_model, std::nullopt);
    const RenameScanEntry& junk = found[2];
    EXPECT_EQ(junk.width, 0u);
    EXPECT_EQ(junk.height, 0u);
    EXPECT_EQ(junk.size_bytes, 12u);
    EXPECT_EQ(junk.taken_date, std::nullopt);
    const RenameScanEntry& r = found[3];
    EXPECT_EQ(r.width, 30u);
    EXPECT_EQ(r.height, 40u);
    EXPECT_EQ(r.taken_date, "2021-07-04 18:30:05");
    EXPECT_EQ(r.camera_model, "Canon EOS R5");
    EXPECT_EQ(r.path, (dir / "rotated.jpg").string());
    EXPECT_EQ(r.directory, dir.path().string());
    // directory is the whole path, parent_folder only its last component.
    EXPECT_EQ(r.parent_folder, dir.path().filename().string());
    EXPECT_EQ(found[4].taken_date, std::nullopt);
    EXPECT_EQ(found[4].camera_model, std::nullopt);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "rotated.jpg").c_str(), &st), 0);
    // Milliseconds are cut, not rounded: 5 s and 250,999,999 ns give 5250.
    EXPECT_EQ(r.modified_ms, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

TEST(RenameScan, TimesBefore1970AreNull) {
    TempDir dir;
    testing::write_file(dir / "old.png", testing::make_png(testing::test_pattern(2, 2)));
    // Access and modification time are both set to one day before the epoch. An unsigned
    // millisecond count cannot hold that, so the field is expected to be empty rather than a
    // wrapped, huge number.
    const struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.png").c_str(), times, 0), 0);
    const auto found = rename_scan_job(std::vector<std::string>{(dir / "old.png").string()}, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].modified_ms, std::nullopt);
}

TEST(RenameListDir, OneMemberPerFolderEvenWhenMissing) {
    TempDir dir;
    write_text(dir / ".hidden", "x");
    write_text(dir / "a.jpg", "x");
    fs::create_directory(dir / "sub");
    const std::string folder = dir.path().string();
    const std::string missing = (dir / "missing").string();
    // Four arguments give two members: the empty string is skipped, the repeated folder counts
    // once, and the missing folder keeps its place with an empty list.
    const DirListing listing = rename_list_dir_job(std::vector<std::string>{folder, "", folder, missing});
    ASSERT_EQ(listing.folders.size(), 2u);
    EXPECT_EQ(listing.folders[0].first, folder);
    auto names = listing.folders[0].second;
    // The listing's own order is not part of this check, so the names are sorted first. Hidden
    // names and subfolders belong in it, unlike in the scan.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.jpg", "sub"}));
    EXPECT_EQ(listing.folders[1].first, missing);
    EXPECT_TRUE(listing.folders[1].second.empty());
}

}  // namespace
}  // namespace morvane::rename
