// The temporary file behind every in-place replacement: hidden, unique, in the target's folder,
// carrying the target's mode, and gone again when the replacement fails.
#include "imaging/output/replace_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

TEST(WriteTempBeside, HiddenUniqueAndWithTheTargetsMode) {
    testing::TempDir dir;
    const fs::path target = dir / "photo.jpg";
    testing::write_file(target, Bytes{1});
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        auto temp = write_temp_beside(target, Bytes{uint8_t(i), 2});
        ASSERT_TRUE(temp) << temp.error();
        EXPECT_EQ(temp->parent_path(), target.parent_path());
        EXPECT_TRUE(temp->filename().string().starts_with(".")) << *temp;
        EXPECT_EQ(testing::read_file(*temp), (Bytes{uint8_t(i), 2}));
        struct stat st{};
        ASSERT_EQ(::stat(temp->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        seen.insert(*temp);
    }
    EXPECT_EQ(seen.size(), 20u) << "every call gets its own name";
    EXPECT_EQ(testing::read_file(target), Bytes{1}) << "the target itself is not touched";
}

TEST(ReplaceFileContents, FailedRenameRemovesTheTemporaryFile) {
    testing::TempDir dir;
    fs::create_directories(dir / "target.png" / "inside");  // a non-empty folder cannot be renamed over
    const auto replaced = replace_file_contents(dir / "target.png", Bytes{1, 2, 3});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Is a directory");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"target.png"}));
}

TEST(WriteTempBeside, MissingFolderIsTheSystemsError) {
    testing::TempDir dir;
    const auto temp = write_temp_beside(dir / "nope" / "a.png", Bytes{1});
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error(), "No such file or directory");
}

}  // namespace
}  // namespace morvane::imaging
