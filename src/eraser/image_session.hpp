// One open eraser image: the loaded picture (never changed), the edited one, and the edit history
// that moves between them. The edited picture is shared read-only with jobs that encode it outside
// the session's lock; a change while such a reader holds it goes to a fresh copy, so no reader
// ever sees pixels move.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/helpers/geometry_helpers.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::eraser {

/// Undo entries kept; older ones are forgotten.
inline constexpr size_t kMaxUndoEntries = 30;

/// One changed rectangle: its RGBA bytes before and after, row by row.
struct EraserEditBlock {
    imaging::PixelRect rect;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

/// One undo or redo step. An erase keeps a block per window (its windows never overlap), so two
/// far-apart spots cost two windows rather than the rectangle spanning both; a reset keeps the box
/// of the pixels it changed.
struct EraserEdit {
    std::vector<EraserEditBlock> blocks;
    int64_t edit_delta = 0;  ///< +1 for an erase, minus the count it cleared for a reset
};

/// The RGBA bytes of `rect`, row by row; the rectangle must lie inside the image.
std::vector<uint8_t> crop_rgba_bytes(const imaging::RgbaImage& image, imaging::PixelRect rect);
/// Writes rect-sized RGBA bytes into the image at `rect`.
void paste_rgba_bytes(imaging::RgbaImage& image, imaging::PixelRect rect, std::span<const uint8_t> bytes);

struct EraserImageSession {
    std::string id;  ///< "eraser-" + the session number
    std::filesystem::path source_path;
    std::shared_ptr<const imaging::RgbaImage> loaded;
    std::shared_ptr<imaging::RgbaImage> working;
    std::deque<EraserEdit> undo;  ///< oldest first
    std::vector<EraserEdit> redo;  ///< the most recently undone last
    std::optional<std::filesystem::path> preview_path;
    uint64_t edit_count = 0;
    uint64_t preview_seq = 0;
    /// Moved by every commit, undo, redo and reset: an erase whose network ran on an older state
    /// must not commit over it.
    uint64_t generation = 0;
    /// Every alpha byte is 255 (the edits never change alpha, so this holds for the whole session).
    bool opaque = true;
    /// The PNG copy written for a source the web view cannot show.
    std::optional<std::filesystem::path> display_file;
    uint32_t width = 0;
    uint32_t height = 0;

    /// The edited picture as readers outside the lock share it.
    std::shared_ptr<const imaging::RgbaImage> snapshot() const { return working; }
    /// The edited picture for a change under the lock: copied first when a reader still holds it.
    imaging::RgbaImage& writable_working();

    /// Appends the entry, forgets the oldest beyond kMaxUndoEntries and clears `redo`.
    void push_undo(EraserEdit edit);
    /// Writes the blocks' before (or after) bytes into the edited picture.
    void apply(const EraserEdit& edit, bool after);
    /// Deletes the preview file, if any (failure ignored), and forgets it.
    void drop_preview();
    /// Ends the session: deletes its files (failures ignored) and lets go of the pictures and history.
    void destroy();
};

}  // namespace morvane::eraser
