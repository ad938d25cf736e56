/*
 * Moves RGBA rectangles in and out of the edited picture and keeps the history that steps through
 * them. apply takes its target from writable_working, so it never writes into a picture a reader
 * still shares, while push_undo only records an edit. Neither touches the counters or the
 * generation, which stay with the caller.
 */
#include "eraser/image_session.hpp"

#include <atomic>
#include <cstring>
#include <system_error>
#include <utility>

namespace morvane::eraser {

std::vector<uint8_t> crop_rgba_bytes(const imaging::RgbaImage& image, imaging::PixelRect rect) {
    const size_t row_bytes = size_t{rect.width} * 4;
    std::vector<uint8_t> out(row_bytes * rect.height);
    // With a picture 10 wide and a rectangle at x 2, y 1, the first row starts at byte (1 * 10 +
    // 2) * 4 = 48.
    for (uint32_t y = 0; y < rect.height; ++y) {
        std::memcpy(out.data() + size_t{y} * row_bytes,
                    image.pixels.data() + (size_t{rect.y + y} * image.width + rect.x) * 4, row_bytes);
    }
    return out;
}

void paste_rgba_bytes(imaging::RgbaImage& image, imaging::PixelRect rect, std::span<const uint8_t> bytes) {
    const size_t row_bytes = size_t{rect.width} * 4;
    for (uint32_t y = 0; y < rect.height; ++y) {
        std::memcpy(image.pixels.data() + (size_t{rect.y + y} * image.width + rect.x) * 4,
                    bytes.data() + size_t{y} * row_bytes, row_bytes);
    }
}

imaging::RgbaImage& EraserImageSession::writable_working() {
    // Readers take their share only under the session's lock, which the caller holds: a count of
    // one means nobody else can be reading.
    if (working.use_count() > 1) working = std::make_shared<imaging::RgbaImage>(*working);
    // use_count orders nothing by itself; the fence makes a finished reader's last reads come
    // before the writes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *working;
}

void EraserImageSession::push_undo(EraserEdit edit) {
    undo.push_back(std::move(edit));
    while (undo.size() > kMaxUndoEntries) undo.pop_front();
    redo.clear();
}

void EraserImageSession::apply(const EraserEdit& edit, bool after) {
    // Returning here spares a shared picture a needless copy.
    if (edit.blocks.empty()) return;
    imaging::RgbaImage& image = writable_working();
    for (const EraserEditBlock& block : edit.blocks) paste_rgba_bytes(image, block.rect, after ? block.after : block.before);
}

void EraserImageSession::drop_preview() {
    if (!preview_path) return;
    std::error_code ignored;
    std::filesystem::remove(*preview_path, ignored);
    preview_path.reset();
}

void EraserImageSession::destroy() {
    drop_preview();
    if (display_file) {
        std::error_code ignored;
        std::filesystem::remove(*display_file, ignored);
        display_file.reset();
    }
    undo.clear();
    redo.clear();
    loaded.reset();
    working.reset();
}

}  // namespace morvane::eraser
