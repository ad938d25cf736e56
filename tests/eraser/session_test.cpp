// Opening, naming, closing and evicting eraser sessions: ids, the load's checks and warnings, the
// display copy of sources the page cannot show, the session check's texts, close by id, idle
// eviction on a test clock and unloading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "eraser/edit_jobs.hpp"
#include "eraser/eraser_manager.hpp"
#include "eraser/load_job.hpp"
#include "eraser_fixture.hpp"

namespace morvane::eraser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string error_of(const auto& result) { return result ? std::string("(succeeded)") : result.error(); }

// One dot of radius 6 as the whole edit, at a position given in image pixels.
EraserApplyRequest erase_at(const std::string& id, float x, float y) { return {id, {dot(x, y, 6)}}; }

// Opens nothing in advance, so the first load of each test gets eraser-1.
class EraserLoad : public EraserSessionTest {};

// One session is open at a time and the counter keeps rising, so an id held from before a reload
// can never match the new picture.
TEST_F(EraserLoad, SessionsAreNumberedAndAReplacedOneExpires) {
    const std::string first = load(flat_image(64, 48));
    const std::string second = load(flat_image(64, 48), "other.png");
    EXPECT_EQ(first, "eraser-1");
    EXPECT_EQ(second, "eraser-2");
    EXPECT_EQ(error_of(eraser_undo_job(manager, previews(), first)), "AI Eraser session expired");
    EXPECT_EQ(error_of(eraser_reset_job(manager, first)), "AI Eraser session expired");
    // Apply words the expiry differently from undo and reset: it also asks for a reload.
    EXPECT_EQ(error_of(eraser_apply_job(manager, kLamaFill, previews(), erase_at(first, 5, 5))),
              "AI Eraser session expired; please reload the image");
    // Nothing has been erased in this session, so an undo with no edit to take back still counts
    // as a success.
    EXPECT_TRUE(eraser_undo_job(manager, previews(), second));
}

TEST_F(EraserLoad, TheReplyDescribesTheFileAndItsWarnings) {
    const imaging::RgbaImage page = testing::test_pattern(40, 30);
    // Two pages of 16 bits each cause one warning apiece, and the checks below fix their order:
    // page count first, then bit depth.
    testing::write_file(dir / "two.tif",
                        testing::make_tiff({testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb, 16),
                                            testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb, 16)}));
    auto loaded = eraser_load_job(manager, (dir / "two.tif").string(), previews());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->path, (dir / "two.tif").string());
    EXPECT_EQ(loaded->width, 40u);
    EXPECT_EQ(loaded->height, 30u);
    EXPECT_EQ(loaded->source_format, imaging::SourceFormat::Tiff);
    EXPECT_EQ(loaded->bytes_in, fs::file_size(dir / "two.tif"));
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(loaded->warnings.size(), 2u);
    EXPECT_EQ(loaded->warnings[0].code, imaging::ConversionWarningCode::MultiPage);
    EXPECT_EQ(loaded->warnings[0].detail, "2 pages");
    EXPECT_EQ(loaded->warnings[1].code, imaging::ConversionWarningCode::BitDepth);
    EXPECT_EQ(loaded->warnings[1].detail, "16-bit");
    // The web view shows no TIFF: the picture goes beside the previews, and with the session.
    const fs::path display = previews() / (loaded->session_id + "-source.png");
    EXPECT_EQ(loaded->display_path, display.string());
    EXPECT_TRUE(fs::exists(display));
    // No id means whichever session is open. The display copy belongs to the session, so closing
    // must delete it.
    manager.close_session(std::nullopt);
    EXPECT_FALSE(fs::exists(display));

    // A PNG needs no copy, and no cache folder either.
    testing::write_file(dir / "p.png", testing::make_png(page));
    auto png = eraser_load_job(manager, (dir / "p.png").string(), std::unexpected("cannot resolve app cache dir: x"));
    ASSERT_TRUE(png) << png.error();
    EXPECT_FALSE(png->display_path);
    EXPECT_TRUE(png->warnings.empty());
    // The same failed folder lookup does stop a TIFF, which needs the display copy, and its text
    // comes back unchanged.
    EXPECT_EQ(error_of(eraser_load_job(manager, (dir / "two.tif").string(), std::unexpected("cannot resolve app cache dir: x"))),
              "cannot resolve app cache dir: x");
}

TEST_F(EraserLoad, AFailedLoadLeavesTheOpenSessionUsable) {
    const std::string id = load(flat_image(64, 48));
    const fs::path missing = dir / "missing.png";
    // Fails at reading the file, with the system's own reason at the end; the junk file below can
    // be read but not decoded. Neither failure may replace the open session.
    EXPECT_EQ(error_of(eraser_load_job(manager, missing.string(), previews())),
              "cannot read " + missing.string() + ": No such file or directory");
    testing::write_file(dir / "junk.png", {1, 2, 3, 4});
    EXPECT_FALSE(eraser_load_job(manager, (dir / "junk.png").string(), previews()));
    // Would answer with an error if a failed load had closed the session or used its place.
    EXPECT_TRUE(eraser_reset_job(manager, id));
}

TEST_F(EraserLoad, CloseTakesTheNamedOrAnySessionWithItsPreview) {
    const std::string id = load(flat_image(64, 48));
    auto erased = eraser_apply_job(manager, kLamaFill, previews(), erase_at(id, 20, 20));
    ASSERT_TRUE(erased) << erased.error();
    ASSERT_TRUE(erased->preview_path);
    // An id that is not the open one closes nothing, so a late close from an earlier picture
    // cannot take the current one. The preview and the reset below both confirm it.
    manager.close_session("eraser-99");
    EXPECT_TRUE(fs::exists(*erased->preview_path));
    // The reset itself can be undone, and that is what brings a preview back for the close further
    // down.
    EXPECT_TRUE(eraser_reset_job(manager, id));
    auto undone = eraser_undo_job(manager, previews(), id);  // the preview is back
    ASSERT_TRUE(undone && undone->preview_path);
    const fs::path preview = *undone->preview_path;
    manager.close_session(id);
    EXPECT_FALSE(fs::exists(preview));
    // With nothing open the text differs from the expired one, which is given when another session
    // is open.
    EXPECT_EQ(error_of(eraser_reset_job(manager, id)), "no active AI Eraser image session");
    manager.close_session(std::nullopt);  // nothing open: nothing happens
}

TEST_F(EraserLoad, APoisonedSessionLockAnswersItsText) {
    const std::string id = load(flat_image(64, 48));
    manager.poison_image_session_for_testing();
    EXPECT_EQ(error_of(eraser_reset_job(manager, id)), "eraser image session lock poisoned");
    EXPECT_EQ(error_of(eraser_apply_job(manager, kLamaFill, previews(), erase_at(id, 5, 5))),
              "eraser image session lock poisoned");
    // photo.png was written by the load above and is readable, so the failure comes from the lock
    // and not from the file.
    EXPECT_EQ(error_of(eraser_load_job(manager, (dir / "photo.png").string(), previews())),
              "eraser image session lock poisoned");
    // Close and eviction have no error text to give: with the lock poisoned, close returns quietly
    // and evict_idle answers false.
    manager.close_session(std::nullopt);
    EXPECT_FALSE(manager.evict_idle(0s));
}

// A manager on a clock the test moves, counting the network sessions its builder makes.
struct ClockedManager {
    // Starts well past zero, so a test can also move the clock backwards. The manager's clock
    // reads this member through the captured this, so the struct has to stay where it was built.
    EraserManager::Clock::time_point now = EraserManager::Clock::time_point{} + 1000h;
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    // Declared last because members are initialised in order and the builder copies builds. The
    // count goes up before the session is created, so a build that fails is counted too.
    EraserManager manager{[this] { return now; },
                          [builds = builds](const OrtEnv& env, const fs::path& model) {
                              ++*builds;
                              return create_eraser_onnx_session(env, model);
                          }};
};

TEST(EraserEviction, OnlyAnIdleNetworkWithNoImageOpenGoes) {
    testing::TempDir dir;
    ClockedManager m;
    EXPECT_FALSE(m.manager.evict_idle(kEraserIdleLimit)) << "nothing ran yet";
    testing::write_file(dir / "a.png", testing::make_png(flat_image(64, 48)));
    auto loaded = eraser_load_job(m.manager, (dir / "a.png").string(), dir / "p");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(eraser_apply_job(m.manager, kLamaFill, dir / "p", erase_at(loaded->session_id, 9, 9)));
    // Far beyond the limit, so the open image is the only thing holding the network back.
    m.now += 10h;
    EXPECT_FALSE(m.manager.evict_idle(kEraserIdleLimit)) << "an image is open";
    m.manager.close_session(std::nullopt);
    // Back to the moment of the erase, so idle time is measured from there: 299 s is too short and
    // one more second reaches the limit of 300 s. The close happened at 10 h on this clock; had it
    // counted as a use, the eviction below would not follow.
    m.now -= 10h;
    m.now += 299s;
    EXPECT_FALSE(m.manager.evict_idle(kEraserIdleLimit));
    m.now += 1s;
    EXPECT_TRUE(m.manager.evict_idle(kEraserIdleLimit)) << "exactly the limit evicts";
    EXPECT_EQ(m.manager.model_slot().cached(), nullptr);
    EXPECT_FALSE(m.manager.evict_idle(kEraserIdleLimit)) << "nothing left";
}

TEST(EraserEviction, UnloadKeepsTheImageAndTheNextEraseBuildsAgain) {
    testing::TempDir dir;
    ClockedManager m;
    testing::write_file(dir / "a.png", testing::make_png(flat_image(64, 48)));
    auto loaded = eraser_load_job(m.manager, (dir / "a.png").string(), dir / "p");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(eraser_apply_job(m.manager, kLamaFill, dir / "p", erase_at(loaded->session_id, 9, 9)));
    // A second erase on the same model file reuses the cached network, hence one build for two
    // edits.
    ASSERT_TRUE(eraser_apply_job(m.manager, kLamaFill, dir / "p", erase_at(loaded->session_id, 30, 9)));
    EXPECT_EQ(*m.builds, 1);
    m.manager.unload_model();
    EXPECT_EQ(m.manager.model_slot().cached(), nullptr);
    auto again = eraser_apply_job(m.manager, kLamaFill, dir / "p", erase_at(loaded->session_id, 9, 30));
    ASSERT_TRUE(again) << again.error();
    // The two edits made before the unload are still counted, so only the network was dropped and
    // not the picture or its history.
    EXPECT_EQ(again->edit_count, 3u);
    EXPECT_EQ(*m.builds, 2);
    // The unload forgot the last use; the erase just now set it again.
    m.manager.close_session(std::nullopt);
    m.now += kEraserIdleLimit;
    // Eviction needs a recorded last use, so success here shows that the third erase recorded one
    // after the unload.
    EXPECT_TRUE(m.manager.evict_idle(kEraserIdleLimit));
}

}  // namespace
}  // namespace morvane::eraser
