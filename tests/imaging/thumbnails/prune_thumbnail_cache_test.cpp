// Pruning of the preview folder with modification times set by the test: the oldest go first,
// equal times in listing order, only regular files count, and nothing ever fails.
#include "imaging/thumbnails/thumbnails.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

// A file whose modification time is `seconds` + `nanoseconds` after 1970.
void make_file_at(const fs::path& path, int64_t seconds, long nanoseconds = 0) {
    testing::write_file(path, testing::Bytes{1, 2, 3});
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(PruneThumbnailCache, DeletesTheOldestBeyondTheLimit) {
    testing::TempDir dir;
    // 650 files created in shuffled order, so neither names nor creation order give the age.
    std::vector<int> ages(650);
    std::iota(ages.begin(), ages.end(), 0);
    std::shuffle(ages.begin(), ages.end(), std::mt19937(7));
    for (const int age : ages) make_file_at(dir / ("f" + std::to_string(age) + ".jpg"), 1'600'000'000 + age);
    // Two files a nanosecond apart, at the cut: the later one stays.
    make_file_at(dir / "early.png", 1'600'000'000 + 50, 1);
    make_file_at(dir / "late.png", 1'600'000'000 + 50, 2);

    prune_thumbnail_cache(dir.path(), 600);

    // The 52 oldest: f0..f50, then early.png (f50 < early < late < f51).
    const std::set<std::string> kept = names_in(dir.path());
    EXPECT_EQ(kept.size(), 600u);
    for (int age = 0; age <= 50; ++age) EXPECT_FALSE(kept.count("f" + std::to_string(age) + ".jpg")) << age;
    EXPECT_FALSE(kept.count("early.png"));
    EXPECT_TRUE(kept.count("late.png"));
    for (int age = 51; age < 650; ++age) EXPECT_TRUE(kept.count("f" + std::to_string(age) + ".jpg")) << age;
}

TEST(PruneThumbnailCache, EqualTimesGoInListingOrder) {
    testing::TempDir dir;
    for (int i = 0; i < 10; ++i) make_file_at(dir / ("same-" + std::to_string(i)), 1'700'000'000);
    std::vector<std::string> listing;
    for (const auto& entry : fs::directory_iterator(dir.path())) listing.push_back(entry.path().filename().string());

    prune_thumbnail_cache(dir.path(), 7);

    const std::set<std::string> expected(listing.begin() + 3, listing.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(PruneThumbnailCache, OnlyRegularFilesCountAndFoldersAreNeverTouched) {
    testing::TempDir dir;
    const fs::path cache = dir / "thumbnails";
    fs::create_directories(cache / "old-folder" / "inside");
    fs::create_directories(dir / "elsewhere");
    make_file_at(cache / "a.jpg", 100);
    make_file_at(cache / "b.jpg", 200);
    make_file_at(dir / "elsewhere" / "target.jpg", 250);
    fs::create_symlink(dir / "elsewhere" / "target.jpg", cache / "link.jpg");  // a file through the link
    fs::create_symlink(dir / "nowhere", cache / "dangling-link");              // not a regular file
    make_file_at(cache / ".c.1.tmp", 300);  // a left-over temporary file counts like any other
    make_file_at(cache / "old-folder" / "inside" / "deep.jpg", 1);
    const timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache / "old-folder").c_str(), old, 0), 0);

    prune_thumbnail_cache(cache, 4);  // a, b, link, .c: nothing to do
    EXPECT_EQ(names_in(cache).size(), 6u);

    prune_thumbnail_cache(cache, 2);
    EXPECT_EQ(names_in(cache), (std::set<std::string>{"link.jpg", ".c.1.tmp", "dangling-link", "old-folder"}));

    prune_thumbnail_cache(cache, 0);
    EXPECT_EQ(names_in(cache), (std::set<std::string>{"dangling-link", "old-folder"}));
    EXPECT_TRUE(fs::is_regular_file(cache / "old-folder" / "inside" / "deep.jpg"));
    EXPECT_TRUE(fs::is_regular_file(dir / "elsewhere" / "target.jpg")) << "the link goes, not what it names";
}

TEST(PruneThumbnailCache, AMissingFolderIsLeftMissing) {
    testing::TempDir dir;
    prune_thumbnail_cache(dir / "thumbnails", 0);
    EXPECT_FALSE(fs::exists(dir / "thumbnails"));
    testing::write_file(dir / "file", testing::Bytes{1});
    prune_thumbnail_cache(dir / "file", 0);  // not a folder
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

}  // namespace
}  // namespace morvane::imaging
