// The managed state of the vectorize tool: the current SVG preview (its file, its text and the
// input and options it was traced from). Previews record in the order they started: a preview that
// finishes after a newer one has recorded is not recorded, so the file the screen shows and the
// text that Copy takes always belong to the newest preview, and path and text change together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "vectorize/records.hpp"

namespace morvane::vectorize {

class VectorizeManager {
public:
    VectorizeManager() = default;
    VectorizeManager(const VectorizeManager&) = delete;
    VectorizeManager& operator=(const VectorizeManager&) = delete;

    /// The number of a preview that starts now; later starts get larger numbers.
    uint64_t begin_preview();

    struct Preview {
        std::filesystem::path file;
        std::string svg;
        VectorizePreviewRequest request;  ///< what the text was traced from
    };

    /// Makes `preview` current unless a preview that started later (or a clear after this one
    /// started) came first. The replaced preview's file, or this preview's own file when it is
    /// not recorded, is deleted (a failed deletion is ignored). True when recorded.
    bool record_preview(uint64_t number, Preview preview);

    /// The current preview's text, if any.
    std::optional<std::string> current_svg() const;
    /// The current preview's text when it was traced from exactly this request.
    std::optional<std::string> current_svg_for(const VectorizePreviewRequest& request) const;
    /// The current preview's file, if any.
    std::optional<std::filesystem::path> current_file() const;

    /// Forgets the current preview and deletes its file; previews already running when it is
    /// called are not recorded when they finish. Never fails.
    void clear_preview();

private:
    mutable std::mutex mutex_;
    uint64_t started_ = 0;   ///< numbers handed out
    uint64_t floor_ = 0;     ///< previews numbered at or below this are not recorded
    std::optional<Preview> current_;
};

}  // namespace morvane::vectorize
