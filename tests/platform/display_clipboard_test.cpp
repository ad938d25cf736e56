// The clipboard read back from X: a picture and a file list, put from the main thread and from a
// worker thread while the main loop runs, and the copy_image command, which decodes on the
// blocking pool.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/app_harness.hpp"
#include "imaging/clipboard/clipboard_copy.hpp"
#include "platform/clipboard.hpp"
#include "support/fixtures.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

// Puts pictures and files on the clipboard through GtkClipboardSink and reads them back with GTK's
// waiting calls, which run the main loop until the content arrives. The tests themselves run on
// the main thread, so when a put comes from another thread they must keep the loop turning until
// it has finished. SetUp ends a test early if GTK finds no display. What a waiting call returns
// belongs to the test, which releases it with the matching GLib or GTK function.
class DisplayClipboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run"; }
    GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
};

// Brings any 8-bit RGB or RGBA pixbuf to packed RGBA for comparison. Rows may be padded, so the
// stride and not the width gives the row start: with 3 channels and a stride of 8, pixel (1, 1)
// begins at 1 * 8 + 1 * 3 = 11. A missing alpha channel is filled with 255.
std::vector<uint8_t> pixels_of(GdkPixbuf* pixbuf) {
    std::vector<uint8_t> out;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) out.push_back(c < channels ? data[y * stride + x * channels + c] : 255);
    return out;
}

TEST_F(DisplayClipboard, APictureFromTheMainThreadReadsBack) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    // All four pixels are opaque, so the comparison holds even if the picture comes back without
    // alpha.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255};
    ASSERT_TRUE(clipboard.put_image_rgba(2, 2, rgba));
    GdkPixbuf* image = gtk_clipboard_wait_for_image(board());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 2);
    EXPECT_EQ(pixels_of(image), rgba);
    g_object_unref(image);
}

TEST_F(DisplayClipboard, AWorkerThreadWaitsForTheMainLoopInsteadOfDeadlocking) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    const std::vector<uint8_t> rgba(4 * 3 * 1, 200);
    auto done = std::async(std::launch::async, [&] { return clipboard.put_image_rgba(3, 1, rgba).has_value(); });
    // Polling with a zero timeout lets the main loop run between checks. Calling get() at once
    // would block the thread that the worker is waiting for.
    ASSERT_TRUE(testing::spin_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(done.get());
    GdkPixbuf* image = gtk_clipboard_wait_for_image(board());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 3);
    g_object_unref(image);
}

TEST_F(DisplayClipboard, CopyImageDecodesAwayFromTheMainThreadAndThePictureReadsBack) {
    testing::ScratchDir dir;
    const std::filesystem::path photo = dir / "photo.png";
    morvane::testing::write_file(photo, morvane::testing::make_png(morvane::testing::test_pattern(7, 5)));
    app::testing::Harness harness;
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    // Remains the default id, which matches no running thread, until the hook runs; the 7 × 5
    // picture read back below shows that the hook did its work.
    std::thread::id decoded_on;
    // The hook records its thread and then does the real copy, so the command is tested down to
    // the clipboard.
    harness.state.shell.copy_file_to_clipboard = [&](std::string_view path) {
        decoded_on = std::this_thread::get_id();
        return imaging::copy_file_to_clipboard(std::filesystem::path(path), clipboard);
    };

    auto answer = harness.start("copy_image", {{"path", photo.string()}});
    ASSERT_TRUE(testing::spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get().reply, app::CommandReply::null());
    EXPECT_NE(decoded_on, std::this_thread::get_id());
    GdkPixbuf* image = gtk_clipboard_wait_for_image(board());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 7);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 5);
    g_object_unref(image);
}

TEST_F(DisplayClipboard, AFileListReadsBackAsUrisPathsAndTheFileManagerForm) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    testing::ScratchDir dir;
    testing::write_text(dir / "a b.gif", "GIF89a");
    testing::write_text(dir / "c.png", "png");
    const std::vector<std::filesystem::path> files = {dir / "a b.gif", dir / "c.png"};
    ASSERT_TRUE(clipboard.put_files(files));
    gchar** uris = gtk_clipboard_wait_for_uris(board());
    ASSERT_NE(uris, nullptr);
    const std::string base = "file://" + dir.path().string();
    ASSERT_EQ(g_strv_length(uris), 2u);
    // The URI form escapes the space as "%20", while the text form below holds plain paths joined
    // by a newline, with none at the end.
    EXPECT_EQ(std::string(uris[0]), base + "/a%20b.gif");
    EXPECT_EQ(std::string(uris[1]), base + "/c.png");
    g_strfreev(uris);
    gchar* text = gtk_clipboard_wait_for_text(board());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), (dir / "a b.gif").string() + "\n" + (dir / "c.png").string());
    g_free(text);
    GtkSelectionData* gnome = gtk_clipboard_wait_for_contents(board(), gdk_atom_intern("x-special/gnome-copied-files", FALSE));
    ASSERT_NE(gnome, nullptr);
    // The selection data comes with a length, so the string is built from both and does not depend
    // on a terminating zero.
    std::string copied(reinterpret_cast<const char*>(gtk_selection_data_get_data(gnome)),
                       size_t(gtk_selection_data_get_length(gnome)));
    // The first line names the operation, and the URIs follow one to a line.
    EXPECT_EQ(copied, "copy\n" + base + "/a%20b.gif\n" + base + "/c.png");
    gtk_selection_data_free(gnome);
}

TEST_F(DisplayClipboard, RefusesPicturesThatDoNotFit) {
    MainThreadQueue queue;
    GtkClipboardSink clipboard(queue);
    // Four bytes are exactly one RGBA pixel, so a 2 × 1 picture, which needs eight, is too short.
    const std::vector<uint8_t> four(4, 0);
    EXPECT_EQ(clipboard.put_image_rgba(0, 1, four).error(), "clipboard image is empty");
    EXPECT_EQ(clipboard.put_image_rgba(2, 1, four).error(), "clipboard image data is shorter than its size");
    // 70000 × 70000 × 4 is 19.6 billion bytes, beyond 32 bits. The buffer is too short here as
    // well, so this error shows that the size limit is tested before the length.
    EXPECT_EQ(clipboard.put_image_rgba(70000, 70000, four).error(), "clipboard image is too large");
    EXPECT_EQ(clipboard.put_files({}).error(), "no files to copy");
}

}  // namespace
}  // namespace morvane::platform
