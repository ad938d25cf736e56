// The conversion screen's probes: the path probe's entries and errors, and the folder listing's
// filter, fallback facts and name order.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/probe.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::convert {
namespace {

namespace fs = std::filesystem;
using namespace morvane::testing;

std::vector<std::string> names(const std::vector<ConvertibleImage>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

TEST(SourceFormatOfExtension, KnownExtensionsInAnyAsciiCase) {
    // The last extension decides, so "a.jpg.txt" has no format, and neither has a name that is all
    // extension, such as ".png". Case is folded for ASCII letters, and the accented "a.tïf" does
    // not pass for "tif". Its literal is split in two because a hex escape would otherwise take
    // the following "f" as another digit.
    const std::pair<const char*, std::optional<SourceFormat>> cases[] = {
        {"a.jpg", SourceFormat::Jpeg}, {"a.JPEG", SourceFormat::Jpeg}, {"a.Png", SourceFormat::Png},
        {"a.webp", SourceFormat::Webp}, {"a.HEIC", SourceFormat::Heic}, {"a.heif", SourceFormat::Heic},
        {"a.tif", SourceFormat::Tiff},  {"a.TIFF", SourceFormat::Tiff}, {"a.gif", std::nullopt},
        {"jpg", std::nullopt},          {".png", std::nullopt},         {"a.", std::nullopt},
        {"a.jpg.txt", std::nullopt},    {"a.t\xC3\xAF" "f", std::nullopt},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(source_format_of_extension(name), format) << name;
}

TEST(ProbeImagesJob, OneEntryPerPathInOrder) {
    TempDir dir;
    // Written twice, as alpha.png and as misnamed.webp, so the second has PNG content under a WebP
    // name.
    const Bytes rgba = make_png(test_pattern(30, 20, true));
    write_file(dir / "alpha.png", rgba);
    write_file(dir / "turned.jpg", make_jpeg_with_orientation(test_pattern(16, 12), 6));
    using Kind = TiffPage::Kind;
    // Two pages, of which the first is made 16-bit. The entry is expected to show 2 pages and a
    // depth of 16.
    const Bytes tiff = make_tiff({tiff_page_from(test_pattern(9, 7), Kind::Rgb, 16), tiff_page_from(test_pattern(9, 7), Kind::Rgb)});
    write_file(dir / "scan.TIF", tiff);
    write_file(dir / "broken.jpg", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    write_file(dir / "notes.txt", Bytes{'h', 'i'});
    write_file(dir / "misnamed.webp", rgba);
    // alpha.png appears first and last, to show that repeats are neither merged nor dropped.
    const std::vector<std::string> paths = {
        (dir / "alpha.png").string(),  (dir / "turned.jpg").string(), (dir / "scan.TIF").string(),
        (dir / "broken.jpg").string(), (dir / "notes.txt").string(),  (dir / "missing.png").string(),
        (dir / "misnamed.webp").string(), (dir / "alpha.png").string(),
    };
    const auto entries = probe_images_job(paths);
    ASSERT_EQ(entries.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(entries[i].path, paths[i]);

    EXPECT_EQ(entries[0], (ProbedImage{paths[0], "alpha.png", rgba.size(), 30, 20, SourceFormat::Png, 1, 8, true, std::nullopt}));
    // Stored as 16x12 with a quarter turn in its orientation, so the probe must swap the sides.
    EXPECT_EQ(entries[1].width, 12u) << "upright";
    EXPECT_EQ(entries[1].height, 16u);
    EXPECT_FALSE(entries[1].has_alpha);
    EXPECT_EQ(entries[2], (ProbedImage{paths[2], "scan.TIF", tiff.size(), 9, 7, SourceFormat::Tiff, 2, 16, false, std::nullopt}));

    // Not an image: the probe's message, the format its extension claims, zero facts.
    const std::string broken_error = imaging::probe_image_file(paths[3]).error();
    // The size is still known, 12 bytes, because the file could be read. Pages and depth are 0
    // here, unlike the folder listing, which falls back to 1 page and 8 bits.
    EXPECT_EQ(entries[3], (ProbedImage{paths[3], "broken.jpg", 12, 0, 0, SourceFormat::Jpeg, 0, 0, false, broken_error}));
    // The content is no picture and .txt stands for no format, so there is nothing to fall back
    // on.
    EXPECT_EQ(entries[4].format, std::nullopt);
    EXPECT_TRUE(entries[4].error.has_value());
    EXPECT_EQ(entries[4].size_bytes, 2u);
    // A file that cannot be read gets no format even though its name ends in .png. The fallback to
    // the extension applies to files that exist.
    EXPECT_EQ(entries[5], (ProbedImage{paths[5], "missing.png", 0, 0, 0, std::nullopt, 0, 0, false,
                                       "cannot read " + paths[5] + ": No such file or directory"}));
    EXPECT_EQ(entries[6].format, SourceFormat::Png) << "the content decides";
    EXPECT_EQ(entries[7], entries[0]) << "a repeated path is probed again";
}

TEST(ProbeImagesJob, NameIsTheWholePathWithoutAFileName) {
    TempDir dir;
    // The trailing slash leaves the path without a last component, so the name falls back to the
    // whole path.
    const std::string folder = dir.path().string() + "/";
    const auto entries = probe_images_job(std::vector<std::string>{folder, ""});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, folder);
    EXPECT_TRUE(entries[0].error.has_value());
    EXPECT_EQ(entries[0].format, std::nullopt);
    EXPECT_EQ(entries[1].name, "");
    // An empty path is probed like any other and fails as a missing file, with nothing between
    // "read" and the colon.
    EXPECT_EQ(entries[1].error, "cannot read : No such file or directory");
}

TEST(ListConvertibleImagesJob, FilesWithAFormatExtensionSortedByLowerCasedName) {
    TempDir dir;
    const Bytes png = make_png(test_pattern(5, 3));
    const Bytes jpeg = make_jpeg(test_pattern(7, 2));
    write_file(dir / "b.PNG", png);
    write_file(dir / "A.jpg", jpeg);
    write_file(dir / "notes.txt", Bytes{'x'});
    // A valid picture, but .gif is not among the convertible extensions, so it must be left out.
    write_file(dir / "anim.gif", make_gif(test_pattern(4, 4), 2));
    write_file(dir / "broken.jpg", Bytes{'x', 'y'});
    write_file(dir / "Émile.tiff", make_tiff({tiff_page_from(test_pattern(3, 3), TiffPage::Kind::Rgba)}));
    write_file(dir / "a.heic", Bytes{'?'});
    // A folder with a matching name is not a file and must not be listed.
    fs::create_directory(dir / "c.png");
    // The first link leads to a real file and is listed under its own name. The second leads
    // nowhere and is skipped without failing the whole listing.
    fs::create_symlink(dir / "b.PNG", dir / "link.webp");
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");

    auto list = list_convertible_images_job(dir.path());
    ASSERT_TRUE(list.has_value()) << list.error();
    // Lower-casing puts "A.jpg" after "a.heic" and before "b.PNG". "b.PNG" precedes "broken.jpg"
    // because a dot sorts before "r", and "Émile.tiff" comes last because its first UTF-8 byte is
    // above all ASCII letters.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"a.heic", "A.jpg", "b.PNG", "broken.jpg", "link.webp", "Émile.tiff"}));
    // Returns a copy of the entry. The name has to be in the list, since the iterator is
    // dereferenced directly.
    auto find = [&](const std::string& n) {
        return *std::find_if(list->begin(), list->end(), [&](const ConvertibleImage& e) { return e.name == n; });
    };
    EXPECT_EQ(find("A.jpg"), (ConvertibleImage{(dir / "A.jpg").string(), "A.jpg", jpeg.size(), 7, 2, SourceFormat::Jpeg, 1, 8, false}));
    // A file that fails the probe stays in the list with its true size, zero dimensions, the
    // format of its extension, 1 page and 8 bits.
    EXPECT_EQ(find("broken.jpg"), (ConvertibleImage{(dir / "broken.jpg").string(), "broken.jpg", 2, 0, 0, SourceFormat::Jpeg, 1, 8, false}));
    EXPECT_EQ(find("a.heic").format, SourceFormat::Heic);
    EXPECT_EQ(find("link.webp").format, SourceFormat::Png) << "followed, and the content decides";
    // The size is that of the file the link points to.
    EXPECT_EQ(find("link.webp").size_bytes, png.size());
    EXPECT_TRUE(find("Émile.tiff").has_alpha);
}

TEST(ListConvertibleImagesJob, EqualKeysKeepTheListingOrder) {
    TempDir dir;
    write_file(dir / "x.png", make_png(test_pattern(2, 2)));
    // On a case-sensitive file system this is a second file, and both names have the sort key
    // "x.png".
    write_file(dir / "X.png", make_png(test_pattern(2, 2)));
    auto list = list_convertible_images_job(dir.path());
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> listing;
    // The order in which a folder is read is not fixed, so the expected order is taken from the
    // folder itself. The match holds when the sort is stable and leaves equal keys as they were
    // read.
    for (const auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path().filename().string());
    EXPECT_EQ(names(*list), listing);
}

TEST(ListConvertibleImagesJob, EmptyAndUnreadableFolders) {
    TempDir dir;
    auto empty = list_convertible_images_job(dir.path());
    // A folder without pictures is a success with an empty list, unlike one that cannot be opened.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(list_convertible_images_job(dir / "nope").error(),
              "cannot read " + (dir / "nope").string() + ": No such file or directory");
    write_file(dir / "file.png", Bytes{1});
    // An ordinary file passed as the folder is an error, even when its own name has a convertible
    // extension.
    EXPECT_EQ(list_convertible_images_job(dir / "file.png").error(),
              "cannot read " + (dir / "file.png").string() + ": Not a directory");
}

}  // namespace
}  // namespace morvane::convert
