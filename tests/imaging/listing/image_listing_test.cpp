// The folder listing behind "list_images": which files, their sizes, and the name order.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/listing/image_listing.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> names(const std::vector<ImageListEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

// The extension, in either case, decides what is listed. An image whose size cannot be read still
// gets an entry, while a text file, a name without an extension and a folder do not.
TEST(ScanImageDir, ListsImagesByExtensionSortedByLowerCasedName) {
    TempDir dir;
    const Bytes png = make_png(test_pattern(5, 3));
    write_file(dir / "B.png", png);
    write_file(dir / "a.JPG", make_jpeg(test_pattern(7, 2)));
    write_file(dir / "c.txt", Bytes{'x'});
    write_file(dir / "photo.jpeg", make_png(test_pattern(9, 4)));   // really a PNG
    write_file(dir / "turned.jpg", make_jpeg_with_orientation(test_pattern(8, 6), 6));
    write_file(dir / "anim.gif", make_gif(test_pattern(11, 12), 2));
    // The signature alone: the width would start at byte 6, just past the end.
    write_file(dir / "x.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'});  // 6 bytes
    write_file(dir / "zero.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 100, 0});
    write_file(dir / "broken.webp", Bytes{'R', 'I', 'F', 'F'});
    write_file(dir / "scan.tif", make_tiff({tiff_page_from(test_pattern(2, 2), TiffPage::Kind::Rgb)}));
    write_file(dir / "noext", png);
    write_file(dir / "Émile.PNG", png);
    write_file(dir / "émile2.png", png);
    // A folder with an image extension must not show up in the list.
    std::filesystem::create_directory(dir / "pics.png");
    // A link to an image is listed under its own name, with the size read from its target.
    std::filesystem::create_symlink(dir / "B.png", dir / "link.png");

    auto list = scan_image_dir(dir.path());
    ASSERT_TRUE(list.has_value()) << list.error();
    // Comparing lower-cased names puts "a.JPG" before "B.png", though 'B' has the smaller byte
    // value. The accented names follow the ASCII ones, and "Émile.PNG" precedes "émile2.png"
    // because '.' sorts before '2'.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"a.JPG", "anim.gif", "B.png", "broken.webp", "link.png",
                                                       "photo.jpeg", "turned.jpg", "x.gif", "zero.gif", "Émile.PNG",
                                                       "émile2.png"}));
    // Returns a copy of the entry. The name has to be in the list, as the search result is
    // dereferenced directly.
    auto find = [&](const std::string& n) {
        return *std::find_if(list->begin(), list->end(), [&](const ImageListEntry& e) { return e.name == n; });
    };
    EXPECT_EQ(find("B.png"), (ImageListEntry{(dir / "B.png").string(), "B.png", png.size(), 5, 3, CompressFormat::Png}));
    // The format follows the extension while the size comes from the content: this PNG named .jpeg
    // is reported as Jpeg, yet its width of 9 is read correctly.
    EXPECT_EQ(find("photo.jpeg").format, CompressFormat::Jpeg);
    EXPECT_EQ(find("photo.jpeg").width, 9u);
    EXPECT_EQ(find("turned.jpg").width, 8u);   // stored size: orientation 6 is not applied
    EXPECT_EQ(find("turned.jpg").height, 6u);
    EXPECT_EQ(find("anim.gif").width, 11u);
    EXPECT_EQ(find("anim.gif").height, 12u);
    EXPECT_EQ(find("anim.gif").format, CompressFormat::Gif);
    // A width or height of 0 stands for a size that could not be read.
    EXPECT_EQ(find("x.gif").width, 0u);
    EXPECT_EQ(find("zero.gif").height, 0u);   // 0 x 100 in the header counts as unreadable
    EXPECT_EQ(find("broken.webp").width, 0u);
    EXPECT_EQ(find("broken.webp").format, CompressFormat::Webp);
    EXPECT_EQ(find("link.png").width, 5u);
}

// An empty folder is a success with no entries; a missing one is an error that carries the path
// and the system's reason.
TEST(ScanImageDir, EmptyAndMissingFolders) {
    TempDir dir;
    auto empty = scan_image_dir(dir.path());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const std::string missing = (dir / "nowhere").string();
    auto r = scan_image_dir(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "cannot read " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace morvane::imaging
