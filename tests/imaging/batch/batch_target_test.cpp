// Batch targets: which spellings of a path are one file (existing or not yet), and how a batch's
// items are chained by their targets.
#include "imaging/batch/batch_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;

TEST(BatchTargetKey, SpellingsOfOneFileShareAKeyAndOtherFilesDoNot) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.jpg") << "a";
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_directory_symlink(dir / "sub", dir / "sublink");
    fs::create_hard_link(dir / "a.jpg", dir / "hard.jpg");
    const fs::path relative = fs::relative(dir / "a.jpg", fs::current_path());

    struct Case {
        const char* name;
        fs::path a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"dot component", dir / "a.jpg", dir / "./a.jpg", true},
        {"parent component", dir / "a.jpg", dir / "sub/../a.jpg", true},
        {"doubled separator", dir / "a.jpg", dir.path().string() + "//a.jpg", true},
        {"relative to the working folder", dir / "a.jpg", relative, true},
        {"a link to the file", dir / "a.jpg", dir / "link.jpg", true},
        // A replacement renames over one name: the other name of a hard link keeps the old content.
        {"a hard link is a file of its own", dir / "a.jpg", dir / "hard.jpg", false},
        {"not yet written, two spellings", dir / "new/x.png", dir / "new/./x.png", true},
        {"not yet written, through a linked folder", dir / "sub/x.png", dir / "sublink/x.png", true},
        {"another name", dir / "a.jpg", dir / "b.jpg", false},
        {"names differ in case", dir / "a.jpg", dir / "A.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = batch_target_key(c.a), b = batch_target_key(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a == *b, c.same) << *a << " / " << *b;
        EXPECT_TRUE(fs::path(*a).is_absolute()) << *a;
    }
    EXPECT_FALSE(batch_target_key(""));
    EXPECT_FALSE(batch_target_key(fs::path(std::string("a\0b.jpg", 7))));
}

TEST(BatchTargetPlan, ChainsItemsOfOneTargetAndTellsWhichNextOneMayReplace) {
    TempDir dir;
    const auto x = dir / "x.jpg", y = dir / "y.jpg";
    // 0: a -> x (overwrite); 1: b -> y; 2: x in place; 3: c -> x without overwrite; 4: d -> x
    // (overwrite); 5: no target; 6: e -> y (overwrite).
    const std::vector<std::optional<BatchTarget>> targets = {
        BatchTarget{x, true}, BatchTarget{y, false}, BatchTarget{x, true},   BatchTarget{dir / "./x.jpg", false},
        BatchTarget{x, true}, std::nullopt,          BatchTarget{y, true}};
    const std::vector<std::string> inputs = {"a.jpg", "b.jpg", x.string(), "c.jpg", "d.jpg", "f.jpg", "e.jpg"};
    const BatchTargetPlan plan = plan_batch_targets(targets.size(), targets, inputs);
    constexpr std::size_t none = BatchTargetPlan::kNone;
    EXPECT_EQ(plan.previous, (std::vector<std::size_t>{none, none, 0, 2, 3, none, 1}));
    EXPECT_EQ(plan.next, (std::vector<std::size_t>{2, 6, 3, 4, none, none, none}));
    // Item 2 builds on what 0 wrote; 3 takes a free name; 4 and 6 may replace 3's and 1's output.
    EXPECT_EQ(plan.next_may_replace, (std::vector<bool>{false, true, false, true, false, false, false}));
    EXPECT_FALSE(plan.keys[5]);
    EXPECT_EQ(plan.keys[0], plan.keys[3]);

    const BatchTargetPlan untargeted = plan_batch_targets(3, {}, {});
    EXPECT_EQ(untargeted.previous, (std::vector<std::size_t>(3, none)));
    EXPECT_EQ(untargeted.next, (std::vector<std::size_t>(3, none)));
}

}  // namespace
}  // namespace morvane::imaging
