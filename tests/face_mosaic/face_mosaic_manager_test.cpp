// The manager's detection cache (what makes a key, what a hit returns, least-recently-used order at
// 256 entries, nothing kept from a failure), its detect-batch slot (a newer batch takes over and a
// guard clears only its own flag) and idle eviction of the session against a hand-moved clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "face_mosaic/face_fixture.hpp"
#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "support/temp_dir.hpp"

namespace morvane::face_mosaic {
namespace {

using namespace std::chrono_literals;
using testing::PassCall;
using testing::RecordingPasses;
using testing::TempDir;

using PassAnswer = std::expected<std::vector<FaceCandidate>, std::string>;

/// A small grey PNG.
std::filesystem::path write_png(const std::filesystem::path& path, uint32_t width = 40, uint32_t height = 30) {
    testing::write_file(path, testing::make_png(testing::solid(width, height, 120, 120, 120)));
    return path;
}

/// Every pass finds one face.
PassAnswer one_face(const PassCall&, const imaging::RgbImage&) {
    return std::vector<FaceCandidate>{testing::candidate(4, 5, 20, 20, 0.75)};
}

// Gives each test a fresh directory, recorder and manager. The order of the members matters: the
// runner keeps a pointer to passes_, so passes_ must be built before manager_ and destroyed after
// it.
class FaceMosaicCache : public ::testing::Test {
protected:
    TempDir dir_;
    RecordingPasses passes_{one_face};
    FaceMosaicManager manager_{{.pass = passes_.runner()}};

    // Uses EXPECT because ASSERT macros only work in functions returning void. A failed detection
    // is therefore recorded and a default one returned, so the caller's own checks still run and
    // may fail as well.
    FaceDetection detect(const std::filesystem::path& path, std::optional<bool> high_recall = false) {
        auto found = detect_faces(manager_, path, high_recall);
        EXPECT_TRUE(found.has_value()) << found.error();
        return found ? *found : FaceDetection{};
    }
};

TEST_F(FaceMosaicCache, AHitKeepsTheFirstElapsedTimeAndSaysCached) {
    RecordingPasses slow([](const PassCall& call, const imaging::RgbImage& image) {
        std::this_thread::sleep_for(30ms);
        return one_face(call, image);
    });
    // The recorder is declared before the manager that borrows it, as in the fixture. Its 30 ms
    // pause gives the first detection an elapsed time that a cache lookup would hardly reach by
    // itself.
    FaceMosaicManager manager({.pass = slow.runner()});
    const auto path = write_png(dir_ / "a.png");

    auto first = detect_faces(manager, path, false);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_GE(first->elapsed_ms, 30u);
    EXPECT_EQ(first->path, path.string());
    EXPECT_EQ(first->width, 40u);
    EXPECT_EQ(first->height, 30u);
    ASSERT_EQ(first->faces.size(), 1u);
    EXPECT_EQ(first->faces[0].id, "face-0");

    auto second = detect_faces(manager, path, false);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_TRUE(second->cached);
    // The elapsed time is stored with the faces, so a hit reports what the detection once cost,
    // not the time of the lookup. The single recorded pass shows that no second detection ran.
    EXPECT_EQ(second->elapsed_ms, first->elapsed_ms);
    EXPECT_EQ(second->faces, first->faces);
    EXPECT_EQ(slow.count(), 1u);
}

TEST_F(FaceMosaicCache, SizesAreThoseOfTheUprightPicture) {
    const auto path = dir_ / "turned.jpg";
    // Orientation 6 means a quarter turn, so the stored 40 x 20 picture is reported as 20 x 40.
    testing::write_file(path, testing::make_jpeg_with_orientation(testing::solid(40, 20, 200, 100, 50), 6));
    const FaceDetection found = detect(path);
    EXPECT_EQ(found.width, 20u);
    EXPECT_EQ(found.height, 40u);
}

TEST_F(FaceMosaicCache, ARewrittenFileIsDetectedAfresh) {
    const auto path = write_png(dir_ / "a.png");
    detect(path);
    const auto written = std::filesystem::last_write_time(path);

    // Touched: a new modification time, the same bytes.
    std::filesystem::last_write_time(path, written + 1s);
    // The modification time is part of the key, so touching the file is enough for a miss even
    // though its bytes are unchanged. The repeat below hits under the new time.
    EXPECT_FALSE(detect(path).cached);
    EXPECT_EQ(passes_.count(), 2u);
    EXPECT_TRUE(detect(path).cached);

    // Rewritten within the clock's granularity: the same time, another size.
    const auto size = std::filesystem::file_size(path);
    write_png(path, 400, 30);
    // If both files happened to have the same size, the steps below would prove nothing, so the
    // test stops here.
    ASSERT_NE(std::filesystem::file_size(path), size);
    // Puts back the time the cached entry was stored under. Path and time now both match, and only
    // the size can tell the rewritten file from the old one.
    std::filesystem::last_write_time(path, written + 1s);
    const FaceDetection rewritten = detect(path);
    EXPECT_FALSE(rewritten.cached);
    EXPECT_EQ(rewritten.width, 400u);
    EXPECT_EQ(passes_.count(), 3u);
    EXPECT_TRUE(detect(path).cached);
}

// An absent flag is kept apart from an explicit false, so neither is answered with the other's
// result. One file therefore takes three entries and three passes.
TEST_F(FaceMosaicCache, AbsentFalseAndTrueHighRecallAreThreeKeys) {
    const auto path = write_png(dir_ / "a.png");
    const std::optional<bool> flags[] = {std::nullopt, false, true};
    for (const auto flag : flags) EXPECT_FALSE(detect(path, flag).cached);
    EXPECT_EQ(passes_.count(), 3u);
    EXPECT_EQ(manager_.cached_detection_count(), 3u);
    for (const auto flag : flags) EXPECT_TRUE(detect(path, flag).cached);
    EXPECT_EQ(passes_.count(), 3u);
}

TEST_F(FaceMosaicCache, TheLeastRecentlyUsedGoesAt257) {
    std::vector<std::filesystem::path> files;
    // The loop runs to 256 inclusive and makes 257 files, one more than the cache holds. Their
    // contents are identical, so the entries can differ only by path and modification time.
    for (int i = 0; i <= 256; ++i) files.push_back(write_png(dir_ / ("f" + std::to_string(i) + ".png"), 4, 4));

    for (const auto& file : files) detect(file);
    EXPECT_EQ(manager_.cached_detection_count(), kDetectionCacheCapacity);
    // This miss stores files[0] again and so pushes out files[1], by then the oldest. files[256]
    // is among the newest entries and still hits below.
    EXPECT_FALSE(detect(files[0]).cached) << "the first one, never reused, was dropped";
    EXPECT_TRUE(detect(files[256]).cached);
}

TEST_F(FaceMosaicCache, ReuseProtectsAnEntry) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i <= 256; ++i) files.push_back(write_png(dir_ / ("f" + std::to_string(i) + ".png"), 4, 4));

    // Fills the cache to exactly 256 entries without dropping any, which leaves files[0] as the
    // oldest.
    for (int i = 0; i < 256; ++i) detect(files[i]);
    // A hit makes its entry the most recently used. Without that, the next new key would push out
    // files[0] instead of files[1].
    EXPECT_TRUE(detect(files[0]).cached);
    detect(files[256]);  // the 257th key pushes out the least recently used: files[1]
    EXPECT_TRUE(detect(files[0]).cached);
    EXPECT_FALSE(detect(files[1]).cached);
}

TEST_F(FaceMosaicCache, FailuresAreReportedAndNothingIsCached) {
    const auto missing = dir_ / "missing.png";
    const auto folder = dir_ / "folder.png";
    std::filesystem::create_directory(folder);
    const auto garbage = dir_ / "garbage.png";
    testing::write_file(garbage, testing::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});

    struct Case {
        std::filesystem::path path;
        std::string expected;  ///< the whole text, or its start when `prefix_only`
        bool prefix_only;
    };
    const Case cases[] = {
        {missing, "cannot read " + missing.string() + ": No such file or directory", false},
        {folder, "cannot read " + folder.string() + ": Is a directory", false},
        {garbage, "", true},  // the loader's own text
    };
    for (const Case& c : cases) {
        // The second attempt would show a remembered failure: it has to go through the same steps
        // and give the same error again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto found = detect_faces(manager_, c.path, false);
            ASSERT_FALSE(found.has_value()) << c.path;
            if (c.prefix_only) {
                EXPECT_FALSE(found.error().empty());
            } else {
                EXPECT_EQ(found.error(), c.expected);
            }
        }
    }
    // These three inputs fail before the detector is reached, so no pass is recorded. The manager
    // below covers a failure inside the pass itself.
    EXPECT_EQ(passes_.count(), 0u);
    EXPECT_EQ(manager_.cached_detection_count(), 0u);

    RecordingPasses failing([](const PassCall&, const imaging::RgbImage&) -> PassAnswer {
        return std::unexpected("YuNet inference failed: no");
    });
    FaceMosaicManager manager({.pass = failing.runner()});
    const auto path = write_png(dir_ / "a.png");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = detect_faces(manager, path, false);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), "YuNet inference failed: no");
    }
    // Two passes for two attempts: the failed result was not kept, and the second call really ran
    // the detector again.
    EXPECT_EQ(failing.count(), 2u);
    EXPECT_EQ(manager.cached_detection_count(), 0u);
}

TEST_F(FaceMosaicCache, TheCacheIsNotHeldWhileDetecting) {
    // Both detections of one key must be inside their passes at the same time; the later store wins.
    std::atomic<int> inside{0};
    // Each pass waits until the other has arrived. This works because the recorder releases its
    // own lock before it calls the answer.
    RecordingPasses meeting([&](const PassCall& call, const imaging::RgbImage& image) {
        ++inside;
        // The deadline turns a manager that runs detections one at a time into a failed check
        // instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return one_face(call, image);
    });
    FaceMosaicManager manager({.pass = meeting.runner()});
    const auto path = write_png(dir_ / "a.png");
    std::thread other([&] { EXPECT_TRUE(detect_faces(manager, path, true).has_value()); });
    EXPECT_TRUE(detect_faces(manager, path, true).has_value());
    other.join();
    // Had the second call been held back until the first was stored, it would have found the
    // result in the cache, run no pass and left the count at 1.
    EXPECT_EQ(inside.load(), 2) << "the second detection waited for the first";
    // Both calls stored under the same key, so the later store replaces the earlier one and does
    // not add an entry.
    EXPECT_EQ(manager.cached_detection_count(), 1u);
    EXPECT_TRUE(detect_faces(manager, path, true)->cached);
}

TEST(FaceMosaicBatches, ANewBatchCancelsTheRunningOneAndKeepsItsOwnSlot) {
    FaceMosaicManager manager;
    EXPECT_EQ(manager.cancel_detect(), (std::expected<bool, std::string>(false))) << "no batch: nothing to cancel";

    auto first = manager.begin_detect_batch();
    ASSERT_TRUE(first.has_value()) << first.error();
    // The flag is copied out of the guard so that it can still be read after the guard has been
    // moved away and destroyed.
    const imaging::CancelFlag first_flag = first->flag();
    EXPECT_FALSE(first_flag->load());

    auto second = manager.begin_detect_batch();
    ASSERT_TRUE(second.has_value()) << second.error();
    const imaging::CancelFlag second_flag = second->flag();
    // Starting a batch does not wait for the running one. It only sets the older flag, and the
    // older guard may live on for a while, as it does here.
    EXPECT_TRUE(first_flag->load()) << "the running batch is told to stop";
    EXPECT_FALSE(second_flag->load());
    EXPECT_NE(first_flag, second_flag);

    { auto ended = std::move(*first); }  // the first batch ends after the second began
    // If a guard emptied the slot without checking whose batch it holds, the end of the first
    // would unregister the second and this call would return false.
    EXPECT_EQ(manager.cancel_detect(), (std::expected<bool, std::string>(true))) << "the second stays registered";
    EXPECT_TRUE(second_flag->load());

    // Moving a guard does not end its batch; the moved-from one ends nothing.
    auto moved = std::move(*second);
    { auto emptied = std::move(*second); }
    // True means that a batch is registered, not that its flag has changed: the flag was already
    // set by the call above. Cancelling leaves the slot occupied until the guard ends.
    EXPECT_EQ(manager.cancel_detect(), (std::expected<bool, std::string>(true)));
    { auto ended = std::move(moved); }
    // The guard that took over the batch has now been destroyed, which frees the slot. The guards
    // emptied by moves are still alive and must do nothing when they go at the end of the test.
    EXPECT_EQ(manager.cancel_detect(), (std::expected<bool, std::string>(false)));
}

TEST(FaceMosaicEviction, TheSessionGoesAfterTheIdleTimeUnlessABatchRuns) {
    testing::ManualClock clock;
    // A model source is given instead of a pass runner, because a real session is needed for
    // eviction to have something to drop. The clock is declared first since the manager calls back
    // into it.
    FaceMosaicManager manager({.model = testing::bright_cells_model(), .clock = clock.as_clock()});
    const imaging::RgbaImage image = testing::solid(64, 64, 255, 255, 255);
    // Even an idle limit of zero reports nothing evicted while no session exists; the result says
    // whether a session was really dropped.
    EXPECT_FALSE(manager.evict_idle(0s)) << "no session yet";

    ASSERT_TRUE(detect_faces_in_image(manager, image, false).has_value());
    clock.advance(299s);
    EXPECT_FALSE(manager.evict_idle(300s));
    clock.advance(1s);
    // The limit is inclusive: at 299 s the session stays, and at exactly 300 s it goes.
    EXPECT_TRUE(manager.evict_idle(300s));
    EXPECT_FALSE(manager.evict_idle(300s)) << "already dropped";

    // The next detection makes it again; a registered batch keeps it however old.
    ASSERT_TRUE(detect_faces_in_image(manager, image, false).has_value());
    clock.advance(1000s);
    {
        auto batch = manager.begin_detect_batch();
        ASSERT_TRUE(batch.has_value());
        EXPECT_FALSE(manager.evict_idle(300s));
    }
    // The clock has not moved since the check inside the block, so the end of the batch is what
    // allows the eviction. It also shows that ending a batch does not restart the idle time.
    EXPECT_TRUE(manager.evict_idle(300s));
}

}  // namespace
}  // namespace morvane::face_mosaic
