// The system clipboard: an RGBA picture, a list of files (text/uri-list, plus the GNOME form so
// file managers paste them), or plain text. Callable from any thread: the work runs on the main thread, and a
// caller already on the main thread runs it directly, so it never waits for itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "imaging/clipboard/clipboard_target.hpp"
#include "platform/main_queue.hpp"

namespace morvane::platform {

/// GtkClipboard (the CLIPBOARD selection). Construct on the main thread; from another thread a call
/// waits until the main loop has run it, so the main loop must be running and not waiting for that
/// caller.
class GtkClipboardSink final : public imaging::ClipboardTarget {
public:
    explicit GtkClipboardSink(MainThreadQueue& queue);
    std::expected<void, std::string> put_image_rgba(uint32_t width, uint32_t height,
                                                    std::span<const uint8_t> rgba) override;
    std::expected<void, std::string> put_files(std::span<const std::filesystem::path> files) override;
    /// UTF-8 text as plain text (the SVG copy); text that is not UTF-8 is refused.
    std::expected<void, std::string> put_text(std::string_view text);

private:
    std::expected<void, std::string> on_main(std::function<std::expected<void, std::string>()> work);

    MainThreadQueue& queue_;
    std::thread::id main_thread_;
};

}  // namespace morvane::platform
