// GtkClipboard behind the Clipboard interface.
#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <climits>
#include <future>
#include <memory>
#include <vector>

namespace morvane::platform {
namespace {

// Puts pictures, file lists and text on the CLIPBOARD selection. Each put_ method checks and
// copies its input on the calling thread, then hands the GTK part to on_main, which runs it
// directly or posts it to the main queue and waits for the result. Pictures and text are given to
// GTK outright, while files are offered as several targets and written by get_files only when
// another program asks for one. The numbers here tag those targets, so get_files knows which form
// to write.
enum TargetInfo : guint { kUriList = 1, kGnomeFiles = 2, kText = 3 };

// Both vectors are filled together, so index i names the same file in each: the URI for the file
// targets, the plain path for the text targets.
struct FileList {
    std::vector<std::string> uris;
    std::vector<std::string> paths;
};

void get_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* list = static_cast<const FileList*>(data);
    std::string text;
    if (info == kGnomeFiles) text = "copy";
    for (size_t i = 0; i < list->uris.size(); ++i) {
        if (info == kUriList) {
            text += list->uris[i];
            text += "\r\n";
        } else if (info == kGnomeFiles) {
            text += '\n';
            text += list->uris[i];
        } else {
            if (i > 0) text += '\n';
            text += list->paths[i];
        }
    }
    if (info == kText) {
        // GTK converts the text to whichever text target was asked for, so the three text entries
        // can share this branch.
        gtk_selection_data_set_text(selection, text.c_str(), static_cast<gint>(text.size()));
        return;
    }
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

// GTK calls this when the clipboard contents are replaced or cleared, which ends the life of the
// list handed over in put_files.
void clear_files(GtkClipboard*, gpointer data) { delete static_cast<FileList*>(data); }

}  // namespace

GtkClipboardSink::GtkClipboardSink(MainThreadQueue& queue) : queue_(queue), main_thread_(std::this_thread::get_id()) {}

std::expected<void, std::string> GtkClipboardSink::on_main(std::function<std::expected<void, std::string>()> work) {
    // Without this shortcut the main thread would block on a result that only it can produce.
    if (std::this_thread::get_id() == main_thread_) return work();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    queue_.post([work = std::move(work), done] { done->set_value(work()); });
    return result.get();
}

std::expected<void, std::string> GtkClipboardSink::put_image_rgba(uint32_t width, uint32_t height,
                                                                  std::span<const uint8_t> rgba) {
    const uint64_t stride = uint64_t(width) * 4u;
    const uint64_t bytes = stride * height;
    if (width == 0 || height == 0) return std::unexpected(std::string("clipboard image is empty"));
    // The stride test also covers wraparound in the product: a stride within INT_MAX times a
    // 32-bit height stays below 2^63. The widest row that passes is 536870911 pixels, or
    // 2147483644 bytes.
    if (stride > INT_MAX || bytes > uint64_t(INT_MAX) || width > INT_MAX || height > INT_MAX)
        return std::unexpected(std::string("clipboard image is too large"));
    if (rgba.size() < bytes) return std::unexpected(std::string("clipboard image data is shorter than its size"));
    // Copied now: the caller's buffer may be gone by the time the main loop runs.
    GBytes* pixels = g_bytes_new(rgba.data(), bytes);
    return on_main([pixels, width, height, stride]() -> std::expected<void, std::string> {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                      static_cast<int>(height), static_cast<int>(stride));
        // The pixbuf holds its own reference to the pixels, so this drops the one the task
        // carried, on the failure path as well.
        g_bytes_unref(pixels);
        if (pixbuf == nullptr) return std::unexpected(std::string("cannot make a clipboard image"));
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
        g_object_unref(pixbuf);
        return {};
    });
}

std::expected<void, std::string> GtkClipboardSink::put_files(std::span<const std::filesystem::path> files) {
    auto list = std::make_unique<FileList>();
    for (const auto& file : files) {
        std::error_code ec;
        // Resolved on the calling thread, against the working directory at the time of the call.
        // g_filename_to_uri accepts absolute paths only.
        std::filesystem::path absolute = std::filesystem::absolute(file, ec);
        if (ec) return std::unexpected("cannot copy " + file.string() + ": " + ec.message());
        std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr), g_free);
        // One file that cannot be expressed as a URI refuses the whole list, before the clipboard
        // has been touched.
        if (!uri) return std::unexpected("cannot copy " + file.string() + ": not a local path");
        list->uris.emplace_back(uri.get());
        list->paths.push_back(absolute.string());
    }
    if (list->uris.empty()) return std::unexpected(std::string("no files to copy"));
    // Released to a raw pointer because a lambda holding a unique_ptr could not be copied into
    // std::function. From here the task owns the list until GTK accepts it.
    return on_main([list = list.release()]() -> std::expected<void, std::string> {
        static const GtkTargetEntry kTargets[] = {
            {const_cast<gchar*>("text/uri-list"), 0, kUriList},
            {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeFiles},
            {const_cast<gchar*>("UTF8_STRING"), 0, kText},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText},
            {const_cast<gchar*>("text/plain"), 0, kText},
        };
        if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kTargets, G_N_ELEMENTS(kTargets),
                                         get_files, clear_files, list)) {
            // When GTK refuses, it does not call clear_files, so the list is freed here.
            delete list;
            return std::unexpected(std::string("cannot take the clipboard"));
        }
        return {};
    });
}

std::expected<void, std::string> GtkClipboardSink::put_text(std::string_view text) {
    // GTK takes the length as a gint, so a longer text could not be passed on.
    if (text.size() > size_t(INT_MAX)) return std::unexpected(std::string("clipboard text is too large"));
    // With an explicit length, validation also refuses a zero byte inside the text.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::unexpected(std::string("clipboard text is not valid UTF-8"));
    // Copied now: the caller's text may be gone by the time the main loop runs.
    return on_main([copy = std::string(text)]() -> std::expected<void, std::string> {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) return std::unexpected(std::string("no clipboard on this display"));
        gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
        return {};
    });
}

}  // namespace morvane::platform
