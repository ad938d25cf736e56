// One open cut-out image: the decoded picture, the image encoder's three outputs for it, and what
// later prompts computed from them (decoder results per prompt, selection renders, preview files).
// The picture and the embeddings are shared read-only, so a job keeps using them after it let go of
// the session's lock even if the session is replaced meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::cutout {

/// Values of one decoder logit grid: 256 rows of 256.
inline constexpr size_t kMaskCells = 256 * 256;

/// One image-encoder output: its floats, row-major, and its four dimensions as the network gave them.
struct SamTensor {
    std::vector<float> values;
    std::array<int64_t, 4> dims{};
};

/// Encoder outputs 0, 1 and 2 by position, fed to the decoder as "image_embeddings.0" to ".2".
using SamEmbeddings = std::array<SamTensor, 3>;

/// The decoder's answer to one prompt: its candidate grids, their order by area (smallest first,
/// equal areas by index) and the candidate its scores prefer.
struct PromptMasks {
    std::vector<float> logits;  ///< count() grids of kMaskCells values, in the decoder's order
    std::vector<size_t> order;
    size_t best = 0;

    size_t count() const { return logits.size() / kMaskCells; }
    std::span<const float> grid(size_t i) const { return std::span<const float>(logits).subspan(i * kMaskCells, kMaskCells); }
};

/// Decoder results by prompt key, the most recently used kept. 64 entries (about 48 MB) cover
/// undoing the screen's whole history without a decoder run.
class PromptCache {
public:
    static constexpr size_t kCapacity = 64;

    /// The entry, which becomes the most recent; null on a miss.
    std::shared_ptr<const PromptMasks> find(const std::string& key);
    /// Stores (or replaces) the entry as the most recent, dropping the least recent past the capacity.
    void insert(const std::string& key, std::shared_ptr<const PromptMasks> masks);
    size_t size() const { return entries_.size(); }
    void clear();

private:
    using Entry = std::pair<std::string, std::shared_ptr<const PromptMasks>>;
    std::list<Entry> entries_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

struct CutoutImageSession {
    std::string id;                        ///< "cutout-" + the session number
    std::filesystem::path source_path;     ///< as the load request gave it
    /// Finished selection masks by render key, oldest first, at most kRenderCacheEntries.
    std::vector<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> render_cache;
    /// The last scaled or cropped render of the picture and its geometry text: refines of one view
    /// at one size (every whole-image preview) resample the picture once.
    std::optional<std::pair<std::string, std::shared_ptr<const imaging::RgbaImage>>> last_render_image;
    std::vector<std::filesystem::path> preview_files;  ///< oldest first
    /// The newest preview of the whole image: the result pane shows it under zoomed details, so
    /// trimming never deletes it.
    std::optional<std::filesystem::path> whole_preview;
    /// The PNG copy written for a source the web view cannot show; none for the others.
    std::optional<std::filesystem::path> display_file;
    std::shared_ptr<const imaging::RgbaImage> image;
    std::shared_ptr<const SamEmbeddings> embeddings;
    PromptCache prompt_cache;

    static constexpr size_t kRenderCacheEntries = 3;
    /// Stores a mask under its key as the newest entry (replacing one of the same key).
    void remember_render(std::string key, std::shared_ptr<const std::vector<uint8_t>> mask);

    /// Records a written preview, then deletes the oldest ones beyond `keep` (never the whole-image
    /// preview in view), ignoring failures.
    void record_preview(std::filesystem::path file, bool whole_image, size_t keep);

    /// Ends the session: deletes its files (failures ignored) and lets go of everything it holds.
    void destroy();
};

}  // namespace morvane::cutout
