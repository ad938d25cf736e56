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
    // Stricter than the 0644 a new file would get under umask 022, so the match below shows that
    // the mode was copied.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        // The temporary files are not removed between rounds, so each call has to find a name that
        // the earlier ones have not used.
        auto temp = write_temp_beside(target, Bytes{uint8_t(i), 2});
        ASSERT_TRUE(temp) << temp.error();
        // A rename is atomic only within one file system, which the shared folder provides for.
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
    // The bare system text, with no path in it; a caller that wants one has to add it.
    EXPECT_EQ(replaced.error(), "Is a directory");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"target.png"}));
}

// This function does not create the folder, whereas replace_file_in_steps below tries to and
// reports CreateFolder when it cannot.
TEST(WriteTempBeside, MissingFolderIsTheSystemsError) {
    testing::TempDir dir;
    const auto temp = write_temp_beside(dir / "nope" / "a.png", Bytes{1});
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error(), "No such file or directory");
}

// Each failing step is named, so a tool can word it; whatever fails, only the files that were
// there before remain.
TEST(ReplaceFileInSteps, NamesTheStepThatFailed) {
    testing::TempDir dir;
    // Serves twice: as the name that blocks each temporary file, and as a regular file standing
    // where a folder is needed.
    testing::write_file(dir / "taken", Bytes{1});
    testing::write_file(dir / "a.png", Bytes{7});
    fs::create_directories(dir / "folder.png" / "inside");
    uint32_t tried = 0;
    // Offers the same occupied name each time and counts the calls; the second member caps the
    // attempts at five.
    const TemporaryNaming always_taken{[&] { return ++tried, std::string("taken"); }, 5};
    // The counter lives in the closure, giving .t1, .t2 and so on.
    const TemporaryNaming fresh{[n = 0]() mutable { return ".t" + std::to_string(++n); }, 5};

    auto no_name = replace_file_in_steps(dir / "a.png", Bytes{9}, always_taken);
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().step, ReplaceStep::NoFreeName);
    EXPECT_EQ(tried, 5u);

    auto folder = replace_file_in_steps(dir / "taken" / "sub" / "b.png", Bytes{9}, fresh);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().step, ReplaceStep::CreateFolder);
    EXPECT_EQ(folder.error().folder, (dir / "taken" / "sub").string());

    // Here the failure comes last: the temporary file is already written when the rename onto the
    // folder is refused, so it has to be removed again.
    auto replace = replace_file_in_steps(dir / "folder.png", Bytes{9}, fresh);
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error().step, ReplaceStep::Replace);
    EXPECT_EQ(replace.error().cause, "Is a directory");

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.png", "folder.png", "taken"}));
    EXPECT_EQ(testing::read_file(dir / "a.png"), Bytes{7});

    // The same naming now succeeds on a usable target, so the last two failures came from their
    // targets and not from the naming.
    ASSERT_TRUE(replace_file_in_steps(dir / "a.png", Bytes{9}, fresh));
    EXPECT_EQ(testing::read_file(dir / "a.png"), Bytes{9});
}

}  // namespace
}  // namespace morvane::imaging
