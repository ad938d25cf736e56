// Erase, undo, redo and reset on real sessions with the stand-in network: the state record, the
// preview files and their names, the history limit, what a reset keeps, previews that fail, work
// that overlaps on one session, and how little an entry stores.
#include "eraser/edit_jobs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eraser/image_session.hpp"
#include "eraser_fixture.hpp"
#include "imaging/image_loader.hpp"

namespace morvane::eraser {
namespace {

namespace fs = std::filesystem;
using imaging::PixelRect;

// Drives the apply, undo, redo and reset jobs on a live EraserManager, then compares the returned
// state, the preview folder, and the pixels and history held by the session. EraserEdits loads a
// 600x400 pattern before a test runs, and its helpers wrap one job each: a failed job is reported
// but yields a default state, so the test can go on. Tests that expect a refusal call the job
// directly and read the text with error_of. Overlap is staged through the manager's before-commit
// hook, which runs another edit inside an erase that is still pending.
std::string error_of(const auto& result) { return result ? std::string("(succeeded)") : result.error(); }

class EraserEdits : public EraserSessionTest {
protected:
    // The helpers address the session by this id, so a test that loads a second picture must store
    // the new id here before using them again.
    std::string id;
    imaging::RgbaImage original = testing::test_pattern(600, 400);

    void SetUp() override { id = load(original); }

    // Sends one stroke of one point. After a failure the returned record has edit count 0 and no
    // preview path, so it can still be read without touching an error as a value.
    EraserStateResult erase(float x, float y, float r = 8) {
        auto state = eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, {dot(x, y, r)}});
        EXPECT_TRUE(state) << (state ? "" : state.error());
        return state.value_or(EraserStateResult{});
    }
    EraserStateResult undo(const fs::path& folder = {}) {
        auto state = eraser_undo_job(manager, folder.empty() ? previews() : folder, id);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        return state.value_or(EraserStateResult{});
    }
    EraserStateResult redo() {
        auto state = eraser_redo_job(manager, previews(), id);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        return state.value_or(EraserStateResult{});
    }
    EraserStateResult reset() {
        auto state = eraser_reset_job(manager, id);
        EXPECT_TRUE(state) << (state ? "" : state.error());
        return state.value_or(EraserStateResult{});
    }
    std::vector<std::string> preview_files() {
        std::vector<std::string> names;
        // The folder may not exist yet, and directory_iterator throws on a missing folder, so
        // absence counts as no previews.
        if (fs::is_directory(previews()))
            for (const auto& entry : fs::directory_iterator(previews())) names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting lets the lists be compared whole.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A folder that cannot be made: its parent is a file.
    fs::path blocked_folder() {
        // A path below a regular file cannot become a directory whatever the user's rights, so the
        // refusal also happens when the tests run as root.
        testing::write_file(dir / "plain", {1});
        return dir / "plain" / "previews";
    }
};

TEST_F(EraserEdits, AnEraseFillsThePaintAndWritesItsPreview) {
    const EraserStateResult state = erase(300, 200);
    EXPECT_EQ(state.preview_path, (previews() / (id + "-1.png")).string());
    EXPECT_EQ(state.width, 600u);
    EXPECT_EQ(state.height, 400u);
    EXPECT_EQ(state.edit_count, 1u);
    EXPECT_TRUE(state.can_undo);
    EXPECT_FALSE(state.can_redo);
    EXPECT_EQ(state.provider, "CPU");
    EXPECT_EQ(state.regions_processed, 1u);
    const imaging::RgbaImage now = working();
    // Pixel (300, 200), the middle of the dot: (200 * 600 + 300) * 4 = 481200 is its red byte. The
    // colour checked is the test network's fill, with one step of slack for rounding.
    const uint8_t* centre = &now.pixels[(200 * 600 + 300) * 4];
    EXPECT_NEAR(centre[0], 64, 1);
    EXPECT_NEAR(centre[1], 128, 1);
    EXPECT_NEAR(centre[2], 191, 1);
    EXPECT_EQ(now.pixels[0], original.pixels[0]);
    // The preview shows the edited picture, without alpha for an opaque one (colour type 2).
    const testing::Bytes png = testing::read_file(*state.preview_path);
    // Byte 25 of a PNG is the colour type: 8 bytes of signature, 8 of chunk length and name, 4 of
    // width, 4 of height and 1 of bit depth come before it.
    EXPECT_EQ(png[25], 2);
    auto decoded = imaging::load_image_rgba(png, false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image, now);
}

TEST_F(EraserEdits, NothingPaintedChangesNothingAndWritesNothing) {
    erase(300, 200);
    const auto files = preview_files();
    // Three ways to paint nothing: no strokes, an unmark with no paint under it, and a dot whose
    // radius of 10 reaches no further than -490, well outside the picture. The job still succeeds
    // and reports the state left by the first erase.
    for (const std::vector<EraserStroke>& strokes :
         {std::vector<EraserStroke>{}, std::vector<EraserStroke>{{EraserStrokeMode::Unmark, 30, {{10, 10}}}},
          std::vector<EraserStroke>{dot(-500, -500, 10)}}) {
        auto state = eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, strokes});
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->regions_processed, 0u);
        EXPECT_FALSE(state->provider);
        EXPECT_EQ(state->edit_count, 1u);
        EXPECT_EQ(state->preview_path, (previews() / (id + "-1.png")).string());
    }
    // Equal names also show that no preview number was spent.
    EXPECT_EQ(preview_files(), files);
}

TEST_F(EraserEdits, PreviewsAreNumberedAndOnlyTheNewestStays) {
    erase(100, 100);
    EXPECT_EQ(preview_files(), (std::vector<std::string>{id + "-1.png"}));
    erase(400, 300);
    EXPECT_EQ(preview_files(), (std::vector<std::string>{id + "-2.png"}));
    // The number counts previews written, not edits: this undo leaves one edit but writes file 3.
    EXPECT_EQ(undo().preview_path, (previews() / (id + "-3.png")).string());
    // Down to no edits: no preview at all; redo writes the next number.
    const EraserStateResult none = undo();
    EXPECT_FALSE(none.preview_path);
    EXPECT_EQ(none.edit_count, 0u);
    EXPECT_TRUE(preview_files().empty());
    EXPECT_EQ(working(), original) << "undone to no edits is the loaded picture";
    // The undo to no edits wrote no file and so took no number, which is why 4 follows 3.
    EXPECT_EQ(redo().preview_path, (previews() / (id + "-4.png")).string());
    EXPECT_EQ(preview_files(), (std::vector<std::string>{id + "-4.png"}));
}

TEST_F(EraserEdits, TheHistoryKeepsThirtySteps) {
    // Dots of radius 3 stand 18 pixels apart, from x = 20 to 542 on row 100; the 31st starts a
    // second row at y = 300. It pushes the oldest step out of the history, so thirty undos end at
    // one edit instead of none.
    for (int i = 0; i < 31; ++i) erase(20 + 18 * (i % 30), 100 + 200 * (i / 30), 3);
    EraserStateResult state;
    for (int i = 0; i < 30; ++i) state = undo();
    EXPECT_FALSE(state.can_undo);
    EXPECT_EQ(state.edit_count, 1u);
    EXPECT_TRUE(state.can_redo);
    // An undo with nothing left only writes a fresh preview.
    const EraserStateResult again = undo();
    EXPECT_EQ(again.edit_count, 1u);
    // 31 erases and 30 undos wrote 61 previews, since no undo here went down to zero edits.
    EXPECT_EQ(again.preview_path, (previews() / (id + "-62.png")).string());
    // A new erase forgets what was undone.
    redo();
    // One redo out of thirty leaves 29 steps waiting, so this erase has something to clear.
    const EraserStateResult after = erase(300, 300);
    EXPECT_FALSE(after.can_redo);
}

TEST_F(EraserEdits, AResetIsOneUndoStep) {
    erase(100, 100);
    erase(300, 200);
    erase(500, 300);
    const imaging::RgbaImage edited = working();
    const fs::path preview = previews() / (id + "-3.png");
    ASSERT_TRUE(fs::exists(preview));
    const EraserStateResult state = reset();
    EXPECT_EQ(state.edit_count, 0u);
    EXPECT_FALSE(state.preview_path);
    EXPECT_TRUE(state.can_undo);
    EXPECT_FALSE(fs::exists(preview));
    EXPECT_EQ(working(), original);
    const EraserStateResult back = undo();
    // One undo brings back the three erases together, and its preview takes number 4 because the
    // reset wrote none.
    EXPECT_EQ(back.edit_count, 3u);
    EXPECT_EQ(back.preview_path, (previews() / (id + "-4.png")).string());
    EXPECT_EQ(working(), edited);
    // The reset kept only the box of the pixels it changed, once each way.
    inspect([&](EraserImageSession& s) {
        // The undo moved the reset's entry to the redo list, where it keeps the delta of its
        // forward direction: -3, from three edits to none.
        ASSERT_EQ(s.redo.size(), 1u);
        ASSERT_EQ(s.redo[0].blocks.size(), 1u);
        const PixelRect box = s.redo[0].blocks[0].rect;
        // Widened to 64 bits before multiplying, so a large box could not wrap round and pass as a
        // small one.
        EXPECT_LT(uint64_t{box.width} * box.height, 600u * 400u);
        EXPECT_EQ(s.redo[0].edit_delta, -3);
    });
}

TEST_F(EraserEdits, AResetWithNoEditsKeepsRedoAndOnlyDropsThePreview) {
    erase(100, 100);
    undo();
    const EraserStateResult state = reset();
    // A reset that changes no pixels adds no history step, so the undone erase can still be
    // redone.
    EXPECT_TRUE(state.can_redo);
    EXPECT_FALSE(state.can_undo);
    EXPECT_EQ(state.edit_count, 0u);
    EXPECT_EQ(redo().edit_count, 1u);
}

TEST_F(EraserEdits, EraseUndoEraseClearsRedo) {
    erase(100, 100);
    EXPECT_TRUE(undo().can_redo);
    EXPECT_FALSE(erase(200, 200).can_redo);
}

TEST_F(EraserEdits, AFailedPreviewChangesNothing) {
    erase(100, 100);
    erase(300, 200);
    const imaging::RgbaImage before = working();
    const fs::path blocked = blocked_folder();
    auto erased = eraser_apply_job(manager, kLamaFill, blocked, EraserApplyRequest{id, {dot(500, 300, 8)}});
    ASSERT_FALSE(erased);
    EXPECT_TRUE(erased.error().starts_with("cannot create preview dir " + blocked.string() + ": ")) << erased.error();
    auto undone = eraser_undo_job(manager, blocked, id);
    // Erase and undo fail with the same text because both stop at creating the folder.
    EXPECT_EQ(error_of(undone), erased.error());
    auto redone = eraser_redo_job(manager, blocked, id);
    // There is nothing to redo here, yet the job still fails on the folder.
    EXPECT_FALSE(redone);
    EXPECT_EQ(working(), before);
    inspect([&](EraserImageSession& s) {
        EXPECT_EQ(s.edit_count, 2u);
        EXPECT_EQ(s.undo.size(), 2u);
        EXPECT_TRUE(s.redo.empty());
        EXPECT_EQ(s.preview_path, previews() / (id + "-2.png"));
        // A failed preview spends no number: the next one written would be 3.
        EXPECT_EQ(s.preview_seq, 2u);
    });
    EXPECT_TRUE(fs::exists(previews() / (id + "-2.png")));
    // A redo that fails after an undo leaves the undo done.
    undo();
    EXPECT_FALSE(eraser_redo_job(manager, blocked, id));
    inspect([&](EraserImageSession& s) {
        EXPECT_EQ(s.edit_count, 1u);
        // The entry stays on the redo list, so the redo can be tried again with a usable folder.
        EXPECT_EQ(s.redo.size(), 1u);
    });
}

TEST_F(EraserEdits, TranslucentPicturesGetAnRgbaPreview) {
    imaging::RgbaImage see_through = testing::test_pattern(64, 64, true);
    // Loading replaces the session opened by SetUp, so the id has to follow.
    id = load(see_through, "alpha.png");
    const EraserStateResult state = erase(32, 32);
    ASSERT_TRUE(state.preview_path);
    EXPECT_EQ(testing::read_file(*state.preview_path)[25], 6);
}

// Work that overlaps on one session: the later commit would drop the other's pixels and steps.
TEST_F(EraserEdits, AnEraseOverlappedByAnotherEditIsRefusedAndTheOtherStays) {
    erase(100, 100);
    struct Case {
        const char* name;
        // Runs when the outer erase has its result but has not committed it.
        std::function<void()> meanwhile;
        // The edit count the other edit leaves behind. Cases start from one edit: undo and reset
        // give 0, a second erase gives 2.
        uint64_t count;
    };
    const std::vector<Case> cases = {
        {"undo", [&] { undo(); }, 0},
        {"reset", [&] { reset(); }, 0},
        {"redo", [&] { redo(); }, 1},
        {"erase", [&] { erase(500, 300); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Redo needs an undone step, so this case starts from zero edits and ends at 1.
        if (std::string(c.name) == "redo") undo();
        const uint64_t before = working().pixels.size();
        bool once = true;
        manager.set_before_commit_for_testing([&] {
            // The nested erase reaches the same hook. The flag lets the first call through and
            // turns later ones away, or the erases would nest without end.
            if (!std::exchange(once, false)) return;
            c.meanwhile();
        });
        imaging::RgbaImage expected;
        auto erased = eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, {dot(300, 200, 8)}});
        // The hook refers to locals of this loop pass and would also fire in the erase below, so
        // it must be cleared first.
        manager.set_before_commit_for_testing({});
        EXPECT_EQ(error_of(erased), "AI Eraser session changed while erasing");
        inspect([&](EraserImageSession& s) { EXPECT_EQ(s.edit_count, c.count); });
        EXPECT_EQ(working().pixels.size(), before);
        const imaging::RgbaImage now = working();
        EXPECT_EQ(now.pixels[(200 * 600 + 300) * 4], original.pixels[(200 * 600 + 300) * 4]) << "the refused erase left no pixels";
        // Back to one edit for the next case; the new erase also drops any redo step the case
        // left.
        reset();
        erase(100, 100);
    }
}

TEST_F(EraserEdits, ALoadOrCloseDuringAnEraseDiscardsIt) {
    manager.set_before_commit_for_testing([&] { load(original, "second.png"); });
    // The commit compares sessions, not just whether one is open: the hook's load has put eraser-2
    // in place of the one being erased.
    EXPECT_EQ(error_of(eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, {dot(300, 200, 8)}})),
              "AI Eraser session changed while erasing");
    manager.set_before_commit_for_testing({});
    inspect([&](EraserImageSession& s) {
        EXPECT_EQ(s.id, "eraser-2");
        EXPECT_EQ(s.edit_count, 0u);
    });
    id = "eraser-2";
    manager.set_before_commit_for_testing([&] { manager.close_session(std::nullopt); });
    // With the session closed there is nothing to compare with, hence the other text.
    EXPECT_EQ(error_of(eraser_apply_job(manager, kLamaFill, previews(), EraserApplyRequest{id, {dot(300, 200, 8)}})),
              "no active AI Eraser image session");
    manager.set_before_commit_for_testing({});
    EXPECT_TRUE(preview_files().empty());
}

TEST(EraserHistoryMemory, TwoFarSpotsStoreTwoWindowBlocks) {
    testing::TempDir dir;
    EraserManager manager;
    // The flat colour differs from the network's fill, so filled pixels count as changed when the
    // reset looks for its box.
    testing::write_file(dir / "big.png", testing::make_png(flat_image(4000, 3000, 90, 120, 150)));
    auto loaded = eraser_load_job(manager, (dir / "big.png").string(), dir / "p");
    ASSERT_TRUE(loaded) << loaded.error();
    auto state = eraser_apply_job(manager, kLamaFill, dir / "p",
                                  EraserApplyRequest{loaded->session_id, {dot(300, 300, 10), dot(3700, 2700, 10)}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->regions_processed, 2u);
    ASSERT_TRUE(manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        ASSERT_TRUE(open);
        ASSERT_EQ(open->undo.size(), 1u);
        const EraserEdit& edit = open->undo.back();
        ASSERT_EQ(edit.blocks.size(), 2u);
        for (const EraserEditBlock& block : edit.blocks) {
            EXPECT_EQ(block.rect.width, 512u);
            EXPECT_EQ(block.rect.height, 512u);
            // 512 * 512 * 4 is 1,048,576 bytes, so two blocks with both directions take about 4
            // MB; one full copy of the picture would take 48 MB.
            EXPECT_EQ(block.before.size(), 512u * 512u * 4u);
            EXPECT_EQ(block.after.size(), 512u * 512u * 4u);
        }
    }));
    // A reset of those two spots keeps the box of its changed pixels only.
    ASSERT_TRUE(eraser_reset_job(manager, loaded->session_id));
    ASSERT_TRUE(manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        const EraserEdit& edit = open->undo.back();
        // The reset stores one box around both spots, roughly 3400 by 2400 pixels, where the erase
        // stored two separate windows.
        ASSERT_EQ(edit.blocks.size(), 1u);
        EXPECT_LT(edit.blocks[0].rect.width, 4000u);
        EXPECT_LT(edit.blocks[0].rect.height, 3000u);
    }));
}

}  // namespace
}  // namespace morvane::eraser
