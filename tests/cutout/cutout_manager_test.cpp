/*
 * Checks the state behind the cut-out commands without running a network: CutoutManager with its
 * model slots and single open image, the PromptCache, and the trimming of preview files.
 * ManagerFixture gives the manager a clock that moves by hand and a builder that counts, so reuse,
 * rebuilding and idle eviction can be told apart exactly. Model sessions and the open image have
 * separate lifetimes: eviction and unloading drop the first, closing drops the second, and an open
 * image holds eviction back. The last tests work on PromptCache and CutoutImageSession directly,
 * with no manager.
 */
#include "cutout/cutout_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace morvane::cutout {
namespace {

using namespace std::chrono_literals;
using Clock = CutoutManager::Clock;

// The tests load this model but never run it, so any valid file would serve all three slots.
const std::filesystem::path kAnyModel = std::filesystem::path(MORVANE_TEST_MODELS_DIR) / "segmentation_channel_sum.onnx";

// A manager on a clock the test moves, counting the sessions its builder makes.
struct ManagerFixture {
    // Time stands still until a test adds to it, which lets the idle limit be checked to the
    // second.
    Clock::time_point now = Clock::time_point{} + 1000h;
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    // The clock reads `now` through `this`, so the fixture must stay where it was built and not be
    // copied or moved. `builds` has to be declared above the manager, since the builder copies it
    // during construction.
    CutoutManager manager{[this] { return now; },
                          [builds = builds](const OrtEnv& env, const std::filesystem::path& model) {
                              // Counted before the build is tried, so a failed build counts too.
                              ++*builds;
                              return create_cutout_onnx_session(env, model);
                          }};

    // Asks the slot for a session, which builds one or reuses the cached one, and returns its
    // provider. A failed load comes back as the error text without the callback's result.
    std::expected<std::string, std::string> use(inference::ModelSlot& slot, const std::filesystem::path& model) {
        return slot.with_session(model, [](const inference::CachedModelSession& s) -> std::expected<std::string, std::string> {
            return s.provider;
        });
    }
    void open_session(const std::string& id, std::vector<std::filesystem::path> previews = {}) {
        manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
            CutoutImageSession session;
            session.id = id;
            // Two pixels by one, four bytes each: the 8 bytes of 255 are one opaque white row.
            session.image = std::make_shared<const imaging::RgbaImage>(imaging::RgbaImage{2, 1, std::vector<uint8_t>(8, 255)});
            session.preview_files = std::move(previews);
            open = std::move(session);
        });
    }
    // Copies the id out, because the reference to the open session is only good inside the
    // callback that holds the lock.
    std::optional<std::string> open_id() {
        std::optional<std::string> id;
        manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
            if (open) id = open->id;
        });
        return id;
    }
};

TEST(CutoutManager, SessionNumbersStartAtOneAndAreShared) {
    CutoutManager manager;
    EXPECT_EQ(manager.next_number(), 1u);
    EXPECT_EQ(manager.next_number(), 2u);
    EXPECT_EQ(manager.refine_generation().load(), 0u);
}

TEST(CutoutManager, SlotsRebuildOnlyWhenTheModelFileChanges) {
    testing::TempDir dir;
    const std::filesystem::path model = dir / "decoder.onnx";
    std::filesystem::copy_file(kAnyModel, model);
    ManagerFixture f;
    // The first use builds and the second finds the file unchanged, which leaves the count at one.
    ASSERT_EQ(f.use(f.manager.decoder_session(), model).value_or("failed"), "CPU");
    ASSERT_TRUE(f.use(f.manager.decoder_session(), model));
    EXPECT_EQ(*f.builds, 1);
    const auto first = f.manager.decoder_session().cached();

    // Only the time changes here, not the content, and that alone must cause a rebuild. Setting it
    // 10 seconds ahead avoids depending on how finely the file system records times.
    std::filesystem::last_write_time(model, std::filesystem::last_write_time(model) + 10s);
    ASSERT_TRUE(f.use(f.manager.decoder_session(), model));
    EXPECT_EQ(*f.builds, 2);
    EXPECT_NE(f.manager.decoder_session().cached(), first);

    // A broken replacement fails with the loader's text and keeps the session that was there.
    const auto working = f.manager.decoder_session().cached();
    // The temporary stream closes at the end of this statement, so its write cannot overwrite the
    // time set on the next line.
    std::ofstream(model, std::ios::trunc) << "not a model";
    std::filesystem::last_write_time(model, std::filesystem::last_write_time(model) + 20s);
    auto broken = f.use(f.manager.decoder_session(), model);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("cannot load AI model " + model.string() + ": ")) << broken.error();
    EXPECT_EQ(f.manager.decoder_session().cached(), working);
    // The three slots are independent.
    EXPECT_EQ(f.manager.encoder_session().cached(), nullptr);
}

TEST(CutoutManager, IdleEvictionWaitsForNoImageAndTheFullLimit) {
    ManagerFixture f;
    ASSERT_TRUE(f.use(f.manager.encoder_session(), kAnyModel));
    ASSERT_TRUE(f.use(f.manager.matting_session(), kAnyModel));
    // Using a slot does not start the idle clock by itself; without a touch or a close there is no
    // time to measure from.
    EXPECT_FALSE(f.manager.evict_idle(kCutoutIdleLimit)) << "never used: no last use";

    f.open_session("cutout-1");
    f.manager.touch();
    f.now += 10h;
    EXPECT_FALSE(f.manager.evict_idle(kCutoutIdleLimit)) << "an open image keeps the sessions";

    f.manager.close_session(std::nullopt);
    // Closing restarts the idle time. Counted from touch(), ten hours plus the limit less one
    // second would be well past the limit, yet nothing is evicted.
    f.now += kCutoutIdleLimit - 1s;
    EXPECT_FALSE(f.manager.evict_idle(kCutoutIdleLimit));
    f.now += 1s;
    EXPECT_TRUE(f.manager.evict_idle(kCutoutIdleLimit)) << "exactly the limit evicts";
    EXPECT_EQ(f.manager.encoder_session().cached(), nullptr);
    EXPECT_EQ(f.manager.matting_session().cached(), nullptr);
    f.now += 1h;
    EXPECT_FALSE(f.manager.evict_idle(kCutoutIdleLimit)) << "nothing left, last use forgotten";

    // Idle with nothing loaded: false, and the last use stays for a later eviction.
    f.manager.touch();
    // One hour is past the limit, so only the empty slots hold eviction back. The decoder built
    // next is evicted at once, without another touch, because that last use was kept.
    f.now += 1h;
    EXPECT_FALSE(f.manager.evict_idle(kCutoutIdleLimit));
    ASSERT_TRUE(f.use(f.manager.decoder_session(), kAnyModel));
    EXPECT_TRUE(f.manager.evict_idle(kCutoutIdleLimit));
}

TEST(CutoutManager, CloseNamesTheOpenSessionOrNoneAndDeletesItsFiles) {
    testing::TempDir dir;
    const std::filesystem::path kept = dir / "cutout-1-2.png";
    std::ofstream(kept) << "x";
    ManagerFixture f;
    // One preview exists and the other is already missing; closing has to cope with both.
    f.open_session("cutout-1", {kept, dir / "already-gone.png"});
    f.manager.close_session("cutout-9");
    EXPECT_EQ(f.open_id(), "cutout-1");
    EXPECT_TRUE(std::filesystem::exists(kept));
    f.manager.close_session("Cutout-1");
    EXPECT_EQ(f.open_id(), "cutout-1") << "ids compare byte for byte";
    // No id means whichever session is open, and this time the file goes too.
    f.manager.close_session(std::nullopt);
    EXPECT_EQ(f.open_id(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(kept));
    f.open_session("cutout-2");
    f.manager.close_session("cutout-2");
    EXPECT_EQ(f.open_id(), std::nullopt);
}

TEST(CutoutManager, UnloadKeepsTheOpenImage) {
    ManagerFixture f;
    f.open_session("cutout-1");
    ASSERT_TRUE(f.use(f.manager.decoder_session(), kAnyModel));
    f.manager.unload_model();
    EXPECT_EQ(f.manager.decoder_session().cached(), nullptr);
    EXPECT_EQ(f.open_id(), "cutout-1");
    ASSERT_TRUE(f.use(f.manager.decoder_session(), kAnyModel)) << "the next use rebuilds";
    // One build before the unload and one after it: the image survived, the model session did not.
    EXPECT_EQ(*f.builds, 2);
}

TEST(CutoutManager, SessionLookupTexts) {
    ManagerFixture f;
    EXPECT_EQ(view_session(f.manager, "cutout-1").error(), "cutout session not found or expired");
    f.open_session("cutout-1");
    auto view = view_session(f.manager, "cutout-1");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width, 2u);
    EXPECT_EQ(view_session(f.manager, "cutout-2").error(), "cutout session not found or expired");

    // From here even the right id gets the lock's own error, not the "not found" text.
    f.manager.poison_image_session_for_testing();
    EXPECT_EQ(view_session(f.manager, "cutout-1").error(), "cutout image session lock poisoned");
    // The steps that never report skip the abandoned lock.
    f.manager.close_session(std::nullopt);
    // No touch() is made in this test, so the last use that eviction measures from was left by one
    // of the calls above.
    ASSERT_TRUE(f.use(f.manager.decoder_session(), kAnyModel));
    f.now += 1h;
    EXPECT_TRUE(f.manager.evict_idle(kCutoutIdleLimit)) << "an abandoned image lock counts as no image open";
}

TEST(CutoutManager, MissingModelNamesThePath) {
    ManagerFixture f;
    auto missing = f.use(f.manager.encoder_session(), "/nonexistent/encoder.onnx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot load AI model /nonexistent/encoder.onnx: No such file or directory");
}

TEST(PromptCache, KeepsTheMostRecentlyUsed) {
    PromptCache cache;
    auto entry = std::make_shared<const PromptMasks>();
    // k0 goes in first and is the oldest once the cache is full. The lookup below moves it to the
    // front, which makes k1 the next to go.
    for (size_t i = 0; i < PromptCache::kCapacity; ++i) cache.insert("k" + std::to_string(i), entry);
    EXPECT_NE(cache.find("k0"), nullptr);  // now the most recent
    cache.insert("new", entry);
    EXPECT_EQ(cache.size(), PromptCache::kCapacity);
    EXPECT_NE(cache.find("k0"), nullptr);
    EXPECT_EQ(cache.find("k1"), nullptr) << "the least recently used went";
    auto other = std::make_shared<const PromptMasks>();
    // Inserting under a key that exists replaces its entry and evicts nothing.
    cache.insert("k0", other);
    EXPECT_EQ(cache.find("k0"), other);
    EXPECT_EQ(cache.size(), PromptCache::kCapacity);
}

}  // namespace
}  // namespace morvane::cutout

namespace morvane::cutout {
namespace {

// The rule is the newest six files plus the newest whole-image preview if it is older than those.
// In the third case p2 to p7 are the newest six and p0 is kept as the whole image, so only p1
// goes. In the fourth p6 is the newest whole image and already among the six, so p0 goes.
TEST(RecordPreview, KeepsTheNewestSixAndTheWholeImageInView) {
    struct Case {
        const char* what;
        std::vector<bool> whole;  // one entry per preview, oldest first
        std::vector<int> kept;    // indices of the files left
    };
    const Case cases[] = {
        {"seven whole-image previews: the seventh deletes the first", {1, 1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}},
        {"six details keep the whole image in view", {1, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6}},
        {"a seventh detail deletes the oldest detail", {1, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 3, 4, 5, 6, 7}},
        {"a newer whole image frees the older one", {1, 0, 0, 0, 0, 0, 1}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        CutoutImageSession session;
        std::vector<std::filesystem::path> files;
        for (size_t i = 0; i < c.whole.size(); ++i) {
            files.push_back(dir / ("p" + std::to_string(i) + ".png"));
            // The file is written and closed before it is recorded, since recording is the step
            // that deletes older files.
            std::ofstream(files.back()) << "x";
            session.record_preview(files.back(), c.whole[i], 6);
        }
        std::vector<int> kept;
        for (size_t i = 0; i < files.size(); ++i) {
            if (std::filesystem::exists(files[i])) kept.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(kept, c.kept) << c.what;
        // The session's list must shrink along with the files, or closing would work through stale
        // paths.
        EXPECT_EQ(session.preview_files.size(), c.kept.size()) << c.what;
    }
}

}  // namespace
}  // namespace morvane::cutout
