// The manager's cases: the batch slot, the cut-out cache (its two keys, recency, the 16 entries and
// the byte budget, the previews it deletes) and the preview list, with poisoned locks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "white_bg/white_bg_manager.hpp"

namespace morvane::white_bg {
namespace {

namespace fs = std::filesystem;
using Time = fs::file_time_type;

// Drives one manager per test through its batch slot, its cache of prepared cut-outs and its list
// of preview files. This helper builds a cache entry whose image costs side * side * 4 bytes, so
// side 2 is 16 bytes, 10 is 400 and 20 is 1600; the budget test rests on those sums. Lookups must
// repeat the input, modification time and autoCutout given here. The cached_inputs list runs from
// least to most recently used, which is how the tests observe recency and eviction.
PreparedCutout entry(const std::string& input, bool auto_cutout = true, std::optional<Time> modified = Time{},
                     uint32_t side = 2, std::optional<fs::path> preview = std::nullopt) {
    PreparedCutout e;
    e.input = input;
    e.modified = modified;
    e.auto_cutout = auto_cutout;
    e.cutout = std::make_shared<const imaging::RgbaImage>(
        imaging::RgbaImage{side, side, std::vector<uint8_t>(imaging::RgbaImage::byte_size(side, side), 255)});
    e.preview = std::move(preview);
    return e;
}

// Creates a real file, so a test can see whether the manager deleted it. The stream is a temporary
// and closes before the path is returned.
fs::path touch(const fs::path& file) {
    std::ofstream(file) << "png";
    return file;
}

TEST(WhiteBgManagerBatch, OneBatchAtATimeAndItsCancel) {
    WhiteBgManager manager;
    // With no batch running, cancel succeeds and answers false; it is not an error.
    EXPECT_EQ(manager.cancel(), false);
    auto first = manager.begin_batch();
    ASSERT_TRUE(first);
    auto second = manager.begin_batch();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A white-background batch is already running");
    EXPECT_EQ(manager.cancel(), true);
    EXPECT_TRUE(imaging::cancel_requested(first->flag()));
    // Copied out first, because end_batch takes the batch by move and first must not be read
    // afterwards.
    const imaging::CancelFlag old = first->flag();
    manager.end_batch(std::move(*first));
    EXPECT_TRUE(imaging::cancel_requested(old));  // a set flag stays set
    auto third = manager.begin_batch();
    ASSERT_TRUE(third);
    // The new batch has a flag of its own, so the earlier cancel does not carry over to it.
    EXPECT_FALSE(imaging::cancel_requested(third->flag()));

    // The three arguments poison the batch slot, the preview list and the cache, in that order.
    // Here both batch calls report the lock as an error, unlike the preview and cache calls
    // further down, which carry on quietly.
    manager.poison_for_testing(true, false, false);
    EXPECT_EQ(manager.cancel().error(), "white-bg manager lock poisoned");
    EXPECT_EQ(manager.begin_batch().error(), "white-bg manager lock poisoned");
}

TEST(WhiteBgManagerCache, KeysRecencyAndReplacement) {
    WhiteBgManager manager;
    const Time t1 = Time{} + std::chrono::seconds(1), t2 = Time{} + std::chrono::seconds(2);
    manager.store_prepared(entry("/p/a.png", true, t1));
    manager.store_prepared(entry("/p/a.png", false, t1));  // the other autoCutout co-exists
    manager.store_prepared(entry("/p/b.png", true, std::nullopt));
    EXPECT_EQ(manager.cached_inputs().size(), 3u);

    EXPECT_TRUE(manager.lookup_prepared("/p//a.png", t1, true));  // compared component by component
    EXPECT_FALSE(manager.lookup_prepared("/p/a.png", t2, true));
    // A missing time is a value to match, not a wildcard: it misses an entry stored with a time,
    // and a time misses an entry stored without one.
    EXPECT_FALSE(manager.lookup_prepared("/p/a.png", std::nullopt, true));
    EXPECT_TRUE(manager.lookup_prepared("/p/b.png", std::nullopt, true));
    EXPECT_FALSE(manager.lookup_prepared("/p/b.png", t1, true));
    // The hit on a.png with autoCutout moved it behind b.png, then the hit on b.png moved that to
    // the back, leaving a.png without autoCutout, a.png with it, then b.png.
    EXPECT_EQ(manager.cached_inputs(), (std::vector<fs::path>{"/p/a.png", "/p/a.png", "/p/b.png"}));

    // Prepared again after the file changed: the stale entry of the same (input, autoCutout) goes.
    manager.store_prepared(entry("/p/a.png", true, t2));
    EXPECT_FALSE(manager.lookup_prepared("/p/a.png", t1, true));
    EXPECT_TRUE(manager.lookup_prepared("/p/a.png", t2, true));
    // The entry without autoCutout keeps its old time, since a store replaces only the entry with
    // the same input and autoCutout.
    EXPECT_TRUE(manager.lookup_prepared("/p/a.png", t1, false));
    EXPECT_EQ(manager.cached_inputs().size(), 3u);

    manager.clear_cache();
    EXPECT_TRUE(manager.cached_inputs().empty());
}

TEST(WhiteBgManagerCache, SeventeenthEvictsTheLeastRecentlyUsedAndItsPreview) {
    morvane::testing::TempDir dir;
    WhiteBgManager manager;
    // Fills the cache exactly to its entry limit, each entry with a preview file on disk. At 16
    // bytes per image, the count is what evicts here.
    for (int i = 1; i <= 16; ++i) {
        const std::string name = "img" + std::to_string(i);
        manager.store_prepared(entry("/p/" + name, true, Time{}, 2, touch(dir / (name + ".png"))));
    }
    ASSERT_TRUE(manager.lookup_prepared("/p/img1", Time{}, true));  // touching 1 makes 2 the oldest
    manager.store_prepared(entry("/p/img17", true, Time{}, 2, touch(dir / "img17.png")));
    const auto inputs = manager.cached_inputs();
    ASSERT_EQ(inputs.size(), 16u);
    // After the lookup the order is 2 to 16, then 1. The seventeenth store drops 2 and leaves 3 to
    // 16, 1 and 17, which is 16 entries.
    EXPECT_EQ(inputs.front(), "/p/img3");
    EXPECT_EQ(inputs.back(), "/p/img17");
    EXPECT_FALSE(manager.lookup_prepared("/p/img2", Time{}, true));
    // Eviction deletes the preview file along with the entry.
    EXPECT_FALSE(fs::exists(dir / "img2.png"));
    EXPECT_TRUE(fs::exists(dir / "img1.png"));
}

TEST(WhiteBgManagerCache, ByteBudgetEvictsOldestButKeepsTheNewest) {
    EXPECT_EQ(kPreparedByteBudget, uint64_t{1} << 30);
    // A budget of 1000 bytes: two 10 x 10 cut-outs (400 bytes each) fit, a third pushes the oldest out.
    WhiteBgManager manager(1000);
    manager.store_prepared(entry("/p/one", true, Time{}, 10));
    manager.store_prepared(entry("/p/two", true, Time{}, 10));
    manager.store_prepared(entry("/p/three", true, Time{}, 10));
    // Three entries make 1200 bytes, so dropping the oldest brings the total to 800.
    EXPECT_EQ(manager.cached_inputs(), (std::vector<fs::path>{"/p/two", "/p/three"}));
    // One larger than the whole budget still stays, alone, until the next one arrives.
    manager.store_prepared(entry("/p/huge", true, Time{}, 20));
    // At 1600 bytes the new entry is over budget by itself. Eviction removes the older ones and
    // stops before the entry just stored.
    EXPECT_EQ(manager.cached_inputs(), (std::vector<fs::path>{"/p/huge"}));
    manager.store_prepared(entry("/p/small", true, Time{}, 2));
    // 1600 + 16 is still over 1000, so the large entry, now the oldest, goes.
    EXPECT_EQ(manager.cached_inputs(), (std::vector<fs::path>{"/p/small"}));
    // Replacing an entry gives its bytes back.
    manager.store_prepared(entry("/p/a", true, Time{}, 10));
    manager.store_prepared(entry("/p/a", true, Time{} + std::chrono::seconds(1), 10));
    // The second store has the same input and autoCutout with a later time, so it takes the first
    // one's place and the total stays at 16 + 400 bytes.
    EXPECT_EQ(manager.cached_inputs(), (std::vector<fs::path>{"/p/small", "/p/a"}));
}

TEST(WhiteBgManagerPreviews, ClearDeletesFilesAndKeepsTheCutouts) {
    morvane::testing::TempDir dir;
    WhiteBgManager manager;
    // The second path is never created, so clearing has to cope with a file that is already gone.
    const fs::path kept = touch(dir / "a.png"), gone = dir / "already-deleted.png";
    manager.record_preview_file(kept);
    manager.record_preview_file(gone);
    // The same file is both in the preview list and attached to a cache entry; clearing has to
    // deal with both.
    manager.store_prepared(entry("/p/a", true, Time{}, 2, kept));
    manager.clear_previews();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(manager.preview_files().empty());
    auto hit = manager.lookup_prepared("/p/a", Time{}, true);
    ASSERT_TRUE(hit);
    // The entry forgets the deleted file's path but keeps its pixels, so the cut-out can still be
    // reused.
    EXPECT_FALSE(hit->preview);
    EXPECT_TRUE(hit->cutout);
}

TEST(WhiteBgManagerPreviews, PoisonedHalvesAreSkipped) {
    morvane::testing::TempDir dir;
    WhiteBgManager manager;
    const fs::path file = touch(dir / "a.png");
    manager.record_preview_file(file);
    manager.store_prepared(entry("/p/a", true, Time{}, 2, file));
    manager.poison_for_testing(false, true, false);
    manager.record_preview_file(dir / "b.png");  // discarded
    manager.clear_previews();                    // the cache half still runs
    // The file survives because deletion works from the preview list, whose lock is poisoned.
    EXPECT_TRUE(fs::exists(file));
    // The cache entry has still lost its preview path.
    EXPECT_FALSE(manager.lookup_prepared("/p/a", Time{}, true)->preview);

    manager.poison_for_testing(false, false, true);
    // This entry was found a moment ago, so the miss comes from the poisoned lock. Lookup reports
    // a miss, not an error.
    EXPECT_FALSE(manager.lookup_prepared("/p/a", Time{}, true));
    manager.store_prepared(entry("/p/b"));
    manager.clear_cache();
    // Store and clear return quietly, and the listing comes back empty.
    EXPECT_TRUE(manager.cached_inputs().empty());
}

}  // namespace
}  // namespace morvane::white_bg
