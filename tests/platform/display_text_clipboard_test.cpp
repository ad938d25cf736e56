// Plain text on the clipboard read back from X: UTF-8 kept byte for byte, from the main thread and
// from a worker thread while the main loop runs; text that is not UTF-8 refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "support/fixtures.hpp"
#include "support/shell_test_support.hpp"
#include "vectorize/vectorize_jobs.hpp"

namespace morvane::platform {
namespace {

// Puts text on the clipboard through the GTK sink and reads it back with GTK's own waiting call,
// so the comparison covers the clipboard and not just the sink's answer. The first test changes
// the text twice and then checks that a refused text leaves the last one in place. The second runs
// a preview job and a copy job on a worker and compares the clipboard with the SVG that the
// manager holds.
class DisplayTextClipboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run"; }
    std::string read_back() {
        std::unique_ptr<gchar, decltype(&g_free)> text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)),
                                                       g_free);
        // A missing text gets a name of its own, so that a failed comparison does not confuse it
        // with an empty one.
        return text ? std::string(text.get()) : std::string("<none>");
    }
};

TEST_F(DisplayTextClipboard, SvgTextReadsBackUnchanged) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    const std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg><!-- é ✓ --></svg>\n";
    ASSERT_TRUE(clipboard.put_text(svg));
    EXPECT_EQ(read_back(), svg);

    const std::string later = "<svg>second</svg>\n";
    auto done = std::async(std::launch::async, [&] { return clipboard.put_text(later).has_value(); });
    // The main loop has to turn here: calling get straight away would block the thread that the
    // worker's put may be waiting for.
    ASSERT_TRUE(testing::spin_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(done.get());
    EXPECT_EQ(read_back(), later);

    // The byte 0xFF occurs in no valid UTF-8 text. The space after it also ends the hex escape,
    // which would otherwise take the b of the next word as another digit.
    auto refused = clipboard.put_text(std::string("bad \xff byte"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "clipboard text is not valid UTF-8");
    EXPECT_EQ(read_back(), later) << "a refusal leaves the clipboard as it was";
}

TEST_F(DisplayTextClipboard, TheVectorizeCopyPutsThePreviewSvgOnTheClipboard) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    testing::ScratchDir dir;
    const std::filesystem::path input = dir.path() / "logo.png";
    std::filesystem::copy_file(morvane::testing::fixture_path("logo_cutout.png"), input);
    vectorize::VectorizeManager manager;
    const vectorize::VectorizePreviewRequest request{input.string(), {}};
    vectorize::TextClipboard sink = [&clipboard](std::string_view text) { return clipboard.put_text(text); };
    // The job runs on a worker thread, as the command's job does, while the main loop runs.
    auto done = std::async(std::launch::async, [&]() -> std::expected<uint64_t, std::string> {
        // Both jobs get the same request, so the copied text can be compared with this preview.
        auto preview = vectorize::vectorize_preview_job(manager, dir.path() / "preview", request);
        if (!preview) return std::unexpected(preview.error());
        return vectorize::vectorize_copy_svg_job(manager, request, sink);
    });
    ASSERT_TRUE(testing::spin_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto copied = done.get();
    ASSERT_TRUE(copied.has_value()) << copied.error();
    const std::string text = read_back();
    EXPECT_EQ(text.size(), *copied);
    EXPECT_EQ(std::optional(text), manager.current_svg());
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ")) << text.substr(0, 80);
}

}  // namespace
}  // namespace morvane::platform
