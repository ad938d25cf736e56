// The stitch copy with the real GTK clipboard: the command composes the canvas, the clipboard
// then holds a picture of the canvas size, and the scratch PNG is gone whatever the copy did.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_harness.hpp"
#include "imaging/clipboard/clipboard_copy.hpp"
#include "platform/clipboard.hpp"
#include "support/fixtures.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends the stitch command through an application harness and replaces the shell's clipboard hook
// to see what the command hands over. The first test forwards the hook to the real GTK clipboard
// and reads the picture back; the second answers with an error instead, then uses a harness with
// an empty environment. Both build their request from one payload of two slots, and the scratch
// folder is searched afterwards through the path that the hook recorded.
class DisplayStitchClipboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run"; }

    /// Runs the command while the main loop turns (the clipboard is put from the main thread).
    app::CommandReply call(app::testing::Harness& harness, const json& payload) {
        // The command is started without waiting for it, because a copy that needs the main thread
        // could not finish while this thread blocked on the future. The zero wait only asks
        // whether the answer is there; the loop turns between the questions.
        auto answer = harness.start("stitch_copy_clipboard", payload);
        EXPECT_TRUE(testing::spin_until(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)));
        return answer.get().reply;
    }

    // The width 210 is 100 + 10 + 100: the slots start at 0 and 110 and leave columns 100 to 109
    // to the background.
    json copy_payload(const fs::path& photo) const {
        return {{"request",
                 {{"canvasWidth", 210},
                  {"canvasHeight", 100},
                  {"background", "#123456"},
                  {"slots",
                   {{{"input", photo.string()}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}},
                    {{"input", photo.string()}, {"x", 110}, {"y", 0}, {"width", 100}, {"height", 100},
                     {"fit", "contain"}, {"radius", 20}}}}}}};
    }

    static bool scratch_has_png(const fs::path& folder) {
        std::error_code ignored;
        // With the error code overload a folder that does not exist gives an empty walk and so
        // false, not an exception. Where the folder itself matters, the caller has to check it
        // separately.
        for (const auto& entry : fs::directory_iterator(folder, ignored))
            if (entry.path().filename().string().starts_with("stitch-")) return true;
        return false;
    }
};

TEST_F(DisplayStitchClipboard, TheClipboardHoldsTheCanvasAndNoScratchFileIsLeft) {
    testing::ScratchDir dir;
    app::testing::Harness harness(app::command_table(),
                                  app::testing::fixed_environment({{"XDG_CACHE_HOME", (dir / "cache").string()}}));
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    std::vector<fs::path> copied;
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) {
        copied.emplace_back(path);
        return imaging::copy_file_to_clipboard(fs::path(path), clipboard);
    };
    const fs::path photo = morvane::testing::fixture_path("rocket.jpg");

    const app::CommandReply reply = call(harness, copy_payload(photo));
    ASSERT_TRUE(reply.ok) << reply.text;
    const json result = json::parse(reply.text);
    EXPECT_EQ(result["width"], 210);
    EXPECT_EQ(result["height"], 100);
    EXPECT_EQ(result["slotCount"], 2);
    EXPECT_TRUE(result["elapsedMs"].is_number_unsigned());

    GdkPixbuf* image = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 210);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 100);
    // This is a pixel of row 0, so no row stride is needed, and column 105 lies in the middle of
    // the gap. The channel count is asked for because a pixbuf may have three or four.
    const guchar* gap = gdk_pixbuf_read_pixels(image) + 105 * gdk_pixbuf_get_n_channels(image);
    EXPECT_EQ(gap[0], 0x12) << "the gap between the slots shows the background";
    EXPECT_EQ(gap[2], 0x56);
    // The clipboard read returned a reference that the caller owns.
    g_object_unref(image);

    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].parent_path(), dir / "cache" / "app.morvane.desktop" / "stitch-clipboard");
    EXPECT_TRUE(fs::is_directory(copied[0].parent_path())) << "the scratch folder itself stays";
    EXPECT_FALSE(scratch_has_png(copied[0].parent_path()));
}

TEST_F(DisplayStitchClipboard, AFailedCopyStillDeletesThePngAndAnUnknownCacheComposesNothing) {
    testing::ScratchDir dir;
    app::testing::Harness harness(app::command_table(),
                                  app::testing::fixed_environment({{"XDG_CACHE_HOME", (dir / "cache").string()}}));
    fs::path seen;
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) -> std::expected<void, std::string> {
        seen = fs::path(path);
        EXPECT_TRUE(fs::exists(seen)) << "the PNG exists while it is copied";
        return std::unexpected(std::string("cannot copy image to clipboard: no owner"));
    };
    const app::CommandReply failed = call(harness, copy_payload(morvane::testing::fixture_path("coffee.png")));
    // The reply carries the hook's error text unchanged.
    EXPECT_EQ(failed, app::CommandReply::failure("cannot copy image to clipboard: no owner"));
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(scratch_has_png(seen.parent_path()));

    // No cache folder can be named: the answer comes before any slot is read (the slot's file
    // does not even exist).
    app::testing::Harness homeless(app::command_table(), app::testing::fixed_environment({}));
    // Stays false only if the command gives up before it reaches the copy.
    bool called = false;
    homeless.state.shell.copy_file_to_clipboard = [&](std::string_view) -> std::expected<void, std::string> {
        called = true;
        return {};
    };
    json payload = copy_payload(dir / "absent.jpg");
    EXPECT_EQ(call(homeless, payload), app::CommandReply::failure("cannot resolve app cache dir: unknown path"));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace morvane::platform
