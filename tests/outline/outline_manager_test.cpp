// The prepared-image cache (capacity, byte budget, age on a hit, replacement), the preview clean-up
// with and without paths, the model deletion's clean-up and the batch slot.
#include "outline/outline_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace morvane::outline {
namespace {

namespace fs = std::filesystem;

// Drives the outline manager directly, without decoding or rendering an image. Entries carry a
// key, a work size and two tiny preview files, which is enough to observe eviction, replacement
// and clean-up. Two records are kept apart: the cached entries, and the list of preview files
// given to record_preview_files. Most of the clean-up tests turn on which of the two a call
// touches. The batch slot is tested separately at the end and needs no files.
class OutlineCache : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;

    /// An entry for `name` with two real preview files and a work canvas of `side`².
    PreparedOutline entry(const std::string& name, bool auto_cutout = true, uint32_t side = 10,
                          uint8_t smoothness = 35) {
        PreparedOutline e;
        e.key.input = dir / name;
        e.key.auto_cutout = auto_cutout;
        e.key.smoothness_percent = smoothness;
        e.work_width = e.work_height = side;
        // The counter lives across calls, so two entries made for the same input have equal keys
        // but different preview files. The replacement test depends on that. It is raised once per
        // entry, and both files carry the same number.
        static int serial = 0;
        e.fg_preview_path = dir / (name + "-" + std::to_string(++serial) + "-fg.png");
        e.sdf_preview_path = dir / (name + "-" + std::to_string(serial) + "-sdf.png");
        std::ofstream(*e.fg_preview_path) << "fg";
        std::ofstream(*e.sdf_preview_path) << "sdf";
        return e;
    }
    static OutlineCacheKey key_of(const PreparedOutline& e) { return e.key; }
    // Needs both optional paths to be set, and is true only while both files exist.
    static bool has_files(const PreparedOutline& e) {
        return fs::exists(*e.fg_preview_path) && fs::exists(*e.sdf_preview_path);
    }
    // The order is that of the cache, oldest first, so the tests can check which entry was evicted
    // as well as how many remain.
    static std::vector<std::string> names(OutlineManager& manager) {
        std::vector<std::string> out;
        for (const auto& e : manager.cached_entries()) out.push_back(e.key.input.filename().string());
        return out;
    }
};

TEST_F(OutlineCache, KeysMatchOnPathComponentsTimeAndMaskSettings) {
    // The doubled and the trailing slash name the same file and must give one key. A plain
    // comparison of std::filesystem paths would treat the trailing slash as an additional empty
    // element.
    OutlineCacheKey a{"/photos//cat.png", std::nullopt, true, true, 35};
    OutlineCacheKey b{"/photos/cat.png/", std::nullopt, true, true, 35};
    EXPECT_TRUE(same_key(a, b));
    // Each change spoils one field, so each must be enough to miss. The unary plus turns the
    // lambdas into function pointers, giving the list a single element type. The time case sets a
    // default time where there was none, and a present time differs from an absent one whatever
    // its value.
    for (auto change : {+[](OutlineCacheKey& k) { k.auto_cutout = false; }, +[](OutlineCacheKey& k) { k.denoise = false; },
                        +[](OutlineCacheKey& k) { k.smoothness_percent = 36; },
                        +[](OutlineCacheKey& k) { k.modified_time = fs::file_time_type{}; },
                        +[](OutlineCacheKey& k) { k.input = "/photos/dog.png"; }}) {
        OutlineCacheKey c = b;
        change(c);
        EXPECT_FALSE(same_key(a, c));
    }
    // Smoothness is compared in whole percents: 0.351 and 0.354 both become 35 and share an entry.
    // Values outside 0 to 1 are clamped, so -2 gives 0 and 7 gives 100.
    EXPECT_EQ(smoothness_percent(0.351f), smoothness_percent(0.354f));
    EXPECT_EQ(smoothness_percent(0.35f), 35);
    EXPECT_EQ(smoothness_percent(0.36f), 36);
    EXPECT_EQ(smoothness_percent(-2.0f), 0);
    EXPECT_EQ(smoothness_percent(7.0f), 100);
}

TEST_F(OutlineCache, SeventeenthEntryEvictsTheOldestWithItsPreviewsAndAHitRefreshesAge) {
    OutlineManager manager;
    std::vector<PreparedOutline> entries;
    for (int i = 0; i < 17; ++i) entries.push_back(entry("img" + std::to_string(i)));
    manager.store_prepared(entries[0]);
    manager.store_prepared(entries[1]);
    ASSERT_TRUE(manager.lookup_prepared(key_of(entries[0])));  // 0 becomes the newest
    // After these 14 the cache is full at 16, with the order 1, 0, 2 to 15. Entry 1 is now the
    // oldest because the lookup moved entry 0 behind it, so storing entry 16 pushes out 1.
    for (int i = 2; i < 16; ++i) manager.store_prepared(entries[i]);
    EXPECT_EQ(manager.cached_entries().size(), 16u);
    manager.store_prepared(entries[16]);
    EXPECT_EQ(manager.cached_entries().size(), 16u);
    EXPECT_FALSE(manager.lookup_prepared(key_of(entries[1])));
    EXPECT_FALSE(has_files(entries[1])) << "the evicted entry's previews are deleted";
    EXPECT_TRUE(manager.lookup_prepared(key_of(entries[0])));
    EXPECT_TRUE(has_files(entries[0]));
}

TEST_F(OutlineCache, ReplacementKeepsTheOldPreviewsListedUntilAFullClear) {
    OutlineManager manager;
    // Same key, different preview files. The second store replaces the first entry instead of
    // adding one.
    PreparedOutline first = entry("a.png"), second = entry("a.png");
    for (const auto& e : {first, second}) {
        const fs::path files[] = {*e.fg_preview_path, *e.sdf_preview_path};
        manager.record_preview_files(files);
        manager.store_prepared(e);
    }
    ASSERT_EQ(manager.cached_entries().size(), 1u);
    EXPECT_EQ(manager.cached_entries()[0].fg_preview_path, second.fg_preview_path);
    EXPECT_TRUE(has_files(first)) << "a replaced entry's files are not deleted at once";
    // No path list means a full clear. It deletes the recorded files as well as the entries, which
    // is how the replaced entry's previews finally go.
    manager.clear_previews(std::nullopt);
    EXPECT_FALSE(has_files(first));
    EXPECT_FALSE(has_files(second));
    EXPECT_TRUE(manager.cached_entries().empty());
    EXPECT_TRUE(manager.preview_files().empty());
}

TEST_F(OutlineCache, ClearingByPathDropsEveryMaskSettingOfThoseInputsOnly) {
    OutlineManager manager;
    PreparedOutline a1 = entry("a.png", true), a2 = entry("a.png", false, 10, 50), b = entry("b.png");
    for (const auto& e : {a1, a2, b}) manager.store_prepared(e);
    const fs::path listed[] = {*b.fg_preview_path};
    manager.record_preview_files(listed);
    // Two spellings of one input. Both of its entries go although their cutout and smoothness
    // differ, because clearing by path looks at the input alone.
    manager.clear_previews(std::vector<std::string>{(dir / "x/../a.png").string(), (dir / "a.png").string()});
    EXPECT_EQ(names(manager), std::vector<std::string>{"b.png"});
    EXPECT_FALSE(has_files(a1));
    EXPECT_FALSE(has_files(a2));
    EXPECT_TRUE(has_files(b));
    EXPECT_EQ(manager.preview_files().size(), 1u) << "the preview list is left alone";
    // An empty list names no input and clears nothing, unlike an absent list, which clears
    // everything.
    manager.clear_previews(std::vector<std::string>{});
    EXPECT_EQ(names(manager), std::vector<std::string>{"b.png"});
}

TEST_F(OutlineCache, ModelDeletionDropsOnlyTheAutomaticCutouts) {
    OutlineManager manager;
    PreparedOutline model = entry("m.png", true), own = entry("o.png", false);
    manager.store_prepared(model);
    manager.store_prepared(own);
    // Only entries whose key has the automatic cutout on are dropped. Those made from the
    // picture's own alpha don't depend on a model and stay valid.
    manager.clear_prepared();
    EXPECT_EQ(names(manager), std::vector<std::string>{"o.png"});
    EXPECT_FALSE(has_files(model));
    EXPECT_TRUE(has_files(own));
}

TEST_F(OutlineCache, ByteBudgetEvictsOldestButKeepsTheNewest) {
    // 9 bytes per work pixel (RGBA, distance float, soft-mask byte): 10² = 900 bytes an entry.
    OutlineManager manager(2500);
    PreparedOutline a = entry("a.png"), b = entry("b.png"), c = entry("c.png"), big = entry("big.png", true, 100);
    manager.store_prepared(a);
    manager.store_prepared(b);
    EXPECT_EQ(names(manager), (std::vector<std::string>{"a.png", "b.png"}));
    // Two entries take 1800 of the 2500 bytes. A third would make 2700, so the oldest goes and the
    // total returns to 1800.
    manager.store_prepared(c);
    EXPECT_EQ(names(manager), (std::vector<std::string>{"b.png", "c.png"}));
    EXPECT_FALSE(has_files(a));
    // At 90,000 bytes this entry exceeds the budget alone. The others are evicted, but the newest
    // is kept even so.
    manager.store_prepared(big);
    EXPECT_EQ(names(manager), std::vector<std::string>{"big.png"});
    // No planes are allocated: the size follows from the dimensions, 4000 × 3000 × 9 bytes.
    PreparedOutline photo;
    photo.work_width = 4000;
    photo.work_height = 3000;
    EXPECT_EQ(photo.cached_bytes(), 108'000'000u);
}

TEST_F(OutlineCache, PoisonedCacheMissesAndDiscardsWhileClearingStillDeletesListedFiles) {
    OutlineManager manager;
    PreparedOutline a = entry("a.png");
    const fs::path files[] = {*a.fg_preview_path, *a.sdf_preview_path};
    manager.record_preview_files(files);
    manager.store_prepared(a);
    // The third flag makes the cache unusable. Lookups then miss and stores are dropped without an
    // error, while the preview list still works and lets the full clear delete the files recorded
    // earlier.
    manager.poison_for_testing(false, false, true);
    EXPECT_FALSE(manager.lookup_prepared(key_of(a)));
    manager.store_prepared(entry("b.png"));
    manager.clear_prepared();
    manager.clear_previews(std::nullopt);
    EXPECT_FALSE(has_files(a));
}

TEST(OutlineBatchSlot, OneBatchAtATimeCancelAndPoisonedTexts) {
    OutlineManager manager;
    // The result has three states: false when no batch is running, true when a running one was
    // told to stop, and an error when the lock is poisoned.
    EXPECT_EQ(manager.cancel(), false);
    {
        // The guard holds the slot for as long as it lives. The block ends its life, which is what
        // allows the next begin_batch to succeed.
        auto guard = manager.begin_batch();
        ASSERT_TRUE(guard);
        EXPECT_FALSE(imaging::cancel_requested(guard->flag()));
        auto second = manager.begin_batch();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "A subject outline batch is already running");
        EXPECT_EQ(manager.cancel(), true);
        EXPECT_TRUE(imaging::cancel_requested(guard->flag()));
    }
    auto again = manager.begin_batch();
    ASSERT_TRUE(again);
    // The earlier batch was cancelled, but a new one starts with a clear flag.
    EXPECT_FALSE(imaging::cancel_requested(again->flag()));
    manager.poison_for_testing(false, true, false);
    EXPECT_EQ(manager.cancel().error(), "outline manager lock poisoned");
    EXPECT_EQ(manager.begin_batch().error(), "outline manager lock poisoned");
}

}  // namespace
}  // namespace morvane::outline
